/*
 * Answers the source name last recorded on the calling thread, null before any.
 */
#include "error_record.h"
#include "kestcore/error.h"

const char *WLIBCErrorGetFile(void) { return kestcore::threadErrorRecord().file; }
