#include <string>
#include <utility>
#include <vector>

#include "section_file.h"
#include "section_file_lines.h"

int WLIBCFileRemoveSection(const char *path, const char *section) {
    if (path == nullptr || section == nullptr) {
        WLIBCErrSetEx(0x0D00, "file_remove_section", __LINE__);
        return -1;
    }
    const auto edit = [&](std::vector<std::string> &lines) {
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
        lines = std::move(out);
        return removed;
    };
    return SectionFile::rewriteLines(path, "file_remove_section", true, edit) < 0 ? -1 : 0;
}
