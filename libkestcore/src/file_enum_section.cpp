#include <ctype.h>
#include <string.h>

#include "kestcore/file.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_enum_section";

namespace {

constexpr ssize_t kMaxSectionLine = 1024;

// The name between the first "[" and the last "]" of a section line, or null
// when the line is none: it must start with "[" and end, blanks aside, in "]".
char *sectionName(char *line) {
    if (line[0] != '[') return nullptr;
    size_t len = strlen(line);
    while (len > 0 && isspace(static_cast<unsigned char>(line[len - 1]))) len--;
    if (len < 2 || line[len - 1] != ']') return nullptr;
    line[len - 1] = '\0';
    return line + 1;
}

}  // namespace

int WLIBCFileEnumSection(const char *path, PWLIBSZLIST *pList) {
    if (!path || !pList || !*pList) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::File in(fopen(path, "re"));
    if (!in) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    kestcore::LineReader reader(in.get());
    char *line;
    while ((line = reader.next()) != nullptr) {
        ssize_t len = reader.length();
        char *name = sectionName(line);
        if (!name) continue;
        if (len >= kMaxSectionLine) {
            KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
            return -1;
        }
        if (WLIBCSzListPush(pList, name) < 0) return -1;
    }
    return (*pList)->nItem;
}
