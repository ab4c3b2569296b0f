#include <ctype.h>
#include <string.h>

#include "file_lines.h"
#include "kestcore/file.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_enum_section";

namespace {

constexpr size_t kMaxSectionLine = 1024;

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
    kestcore::LinesEnd end = kestcore::forEachFileLine(path, [&](char *line, size_t len) {
        char *name = sectionName(line);
        if (!name) return kestcore::LineStep::Next;
        if (len >= kMaxSectionLine) {
            KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
            return kestcore::LineStep::Fail;
        }
        return WLIBCSzListPush(pList, name) < 0 ? kestcore::LineStep::Fail
                                                : kestcore::LineStep::Next;
    });
    if (end == kestcore::LinesEnd::OpenFailed) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    if (end == kestcore::LinesEnd::Failed) return -1;
    return (*pList)->nItem;
}
