/*
 * Answers the code last set on the calling thread, 0 before any.
 */
#include "error_record.h"
#include "kestcore/error.h"

int WLIBCErrGet(void) { return kestcore::threadErrorRecord().code; }
