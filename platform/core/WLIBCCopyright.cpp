#include <cstdio>

#include "kestcore/platform_banner.h"

void WLIBCCopyright(void) {
    std::fputs("Tidewell snapshot replication tools. Copyright (c) 2026 the Tidewell developers.\n",
               stdout);
}
