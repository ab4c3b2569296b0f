// Share snapshot calls of the storage layer.
#pragma once

#include <cstdio>

#include "kestcore/list.h"

// Starts the size estimate of a send of the snapshots in snaps (incremental to
// parent when given, with the clone sources in clones when given) and hands
// back in *stream the estimate's output, lines "About:<bytes>" with a running
// total, the last one being the whole size. The stream is one of the core
// library's pipes: close it with WLIBCPclose. *total is set to 0 (the size
// comes through the stream). 0, or -1 when nothing could be started.
int KESTShareSnapCalculateTotalSize(WLIBSZLIST *snaps, WLIBSZLIST *clones, const char *parent,
                                    unsigned long long *total, FILE **stream);
