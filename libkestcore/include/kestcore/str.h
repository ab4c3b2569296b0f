// Splitting, trimming and the Unicode helpers behind case-insensitive order.
#pragma once

#include <unicode/umachine.h>

#include "kestcore/list.h"

#ifdef __cplusplus
extern "C" {
#endif

int WLIBCStrTok(const char *str, const char *seps, PWLIBSZLIST *pList);
char *WLIBCStrSepNonEmpty(char **cursor, const char *seps);
int WLIBCStrSep(const char *str, const char *seps, PWLIBSZLIST *pList);
int WLIBCStrSepPair(const char *text, PWLIBSZLIST *pList);
// dst null or equal to src: in place.
int WLIBCStrTrimSpace(char *src, char *dst);
int WLIBCStrTrim(char *src, char *dst, const char *set);

struct UCollator;
struct UCollator *WLIBCUnicodeOpenCollator(void);
int WLIBCUnicodeUtf8StrCaseCmp(const char *a, const char *b);
// *pBuf must come from malloc: it is grown with realloc when too small.
int WLIBCUnicodeUtf16StrUpper(const UChar *src, UChar **pBuf, int capacity);
int WLIBCUnicodeUtf8StrUpper(const char *src, char *dst, int size);

#ifdef __cplusplus
}
#endif
