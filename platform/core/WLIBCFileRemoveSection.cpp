#include <string>
#include <vector>

#include "section_file.h"
#include "section_file_lines.h"

int WLIBCFileRemoveSection(const char *path, const char *section) {
    if (path == nullptr || section == nullptr) {
        WLIBCErrSetEx(0x0D00, "file_remove_section", __LINE__);
        return -1;
    }
    std::vector<std::string> lines;
    bool endsWithNewline = true;
    if (!SectionFile::readLines(path, lines, endsWithNewline, false)) {
        WLIBCErrSetEx(0x0900, "file_remove_section", __LINE__);
        return -1;
    }
    std::vector<std::string> out;
    bool removed = false;
    bool skipping = false;
    for (const std::string &line : lines) {
        std::string name;
        if (SectionFile::sectionName(line, name)) {
            skipping = name == section;
            removed = removed || skipping;
        }
        if (!skipping) out.push_back(line);
    }
    if (!removed) return 0;
    if (!SectionFile::replaceFile(path, out)) {
        WLIBCErrSetEx(0x0B00, "file_remove_section", __LINE__);
        return -1;
    }
    return 0;
}
