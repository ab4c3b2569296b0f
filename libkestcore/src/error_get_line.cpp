/*
 * Answers the source line last recorded on the calling thread, 0 before any.
 */
#include "error_record.h"
#include "kestcore/error.h"

int WLIBCErrorGetLine(void) { return kestcore::threadErrorRecord().line; }
