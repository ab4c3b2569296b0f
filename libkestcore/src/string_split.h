// The split shared by WLIBCStrTok and WLIBCStrSep.
#pragma once

#include "kestcore/list.h"

namespace kestcore {

// Pushes the tokens of a copy of str onto the list; with skipEmpty, empty
// tokens are left out. Answers the number pushed, or the failure code of the
// error record as a negative value (-code).
int splitInto(const char *str, const char *seps, PWLIBSZLIST *pList, bool skipEmpty);

}  // namespace kestcore
