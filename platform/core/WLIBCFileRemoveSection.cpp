/*
 * Removes a section by giving rewriteLines an edit that calls replaceSection with no new block.
 * Results of 0 and above all become 0.
 */
#include <string>
#include <vector>

#include "section_file.h"
#include "section_file_lines.h"

int WLIBCFileRemoveSection(const char *path, const char *section) {
    if (path == nullptr || section == nullptr) {
        WLIBCErrSetEx(0x0D00, "file_remove_section", __LINE__);
        return -1;
    }
    const auto edit = [&](std::vector<std::string> &lines) {
        return SectionFile::replaceSection(lines, section, nullptr);
    };
    return SectionFile::rewriteLines(path, "file_remove_section", true, edit) < 0 ? -1 : 0;
}
