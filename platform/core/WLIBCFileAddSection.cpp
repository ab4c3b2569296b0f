#include <cctype>
#include <string>
#include <vector>

#include "section_file.h"
#include "section_file_lines.h"

namespace {

bool hasLineBreak(const std::string &text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

bool isBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// A key must read back as itself: not empty, no "=", no blanks around it,
// and not the start of a comment or section line.
bool validKey(const std::string &key) {
    return !key.empty() && !hasLineBreak(key) && key.find('=') == std::string::npos &&
           key[0] != '[' && key[0] != ';' && key[0] != '#' && !isBlank(key.front()) &&
           !isBlank(key.back());
}

// Values lose blanks around them and one pair of enclosing quotes when read,
// so such values are written inside quotes.
std::string quotedValue(const std::string &value) {
    bool needsQuotes =
        !value.empty() && (isBlank(value.front()) || isBlank(value.back()) ||
                           (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
    return needsQuotes ? "\"" + value + "\"" : value;
}

}  // namespace

int WLIBCFileAddSection(const char *path, const char *section, WLIBSZHASH *hash, int) {
    if (path == nullptr || section == nullptr || hash == nullptr || section[0] == '\0' ||
        hasLineBreak(section)) {
        WLIBCErrSetEx(0x0D00, "file_add_section", __LINE__);
        return -1;
    }
    WLIBSZLIST *keys = WLIBCSzListAlloc(1024);
    if (keys == nullptr) {
        WLIBCErrSetEx(0x0200, "file_add_section", __LINE__);
        return -1;
    }
    std::vector<std::string> block = {"[" + std::string(section) + "]"};
    bool ok = WLIBCSzHashEnumKey(hash, &keys) >= 0;
    for (int i = 0; ok && i < keys->nItem; ++i) {
        std::string key = WLIBCSzListGet(keys, i);
        const char *value = WLIBCSzHashGetValue(hash, key.c_str());
        std::string text = value ? value : "";
        ok = validKey(key) && !hasLineBreak(text);
        block.push_back(key + "=" + quotedValue(text));
    }
    WLIBCSzListFree(keys);
    if (!ok) {
        WLIBCErrSetEx(0x0D00, "file_add_section", __LINE__);
        return -1;
    }

    const auto edit = [&](std::vector<std::string> &lines) {
        SectionFile::replaceSection(lines, section, &block);
        return true;
    };
    return SectionFile::rewriteLines(path, "file_add_section", false, edit);
}
