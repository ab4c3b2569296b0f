/*
 * Copies the pairs of one section of a file into the caller's hash and returns how many lines it
 * took, or -1 with an error set. It scans from the top and reads only the first section of that
 * name. Pairs already in the hash are not cleared first.
 */
#include <string>
#include <vector>

#include "section_file.h"
#include "section_file_lines.h"

int WLIBCFileGetSection(const char *path, const char *section, WLIBSZHASH **hash) {
    if (path == nullptr || section == nullptr || hash == nullptr || *hash == nullptr) {
        WLIBCErrSetEx(0x0D00, "file_get_section", __LINE__);
        return -1;
    }
    std::vector<std::string> lines;
    if (!SectionFile::readLines(path, lines)) {
        WLIBCErrSetEx(0x0900, "file_get_section", __LINE__);
        return -1;
    }
    bool inside = false;
    bool found = false;
    int pairs = 0;
    for (const std::string &line : lines) {
        std::string name;
        if (SectionFile::sectionName(line, name)) {
            // The next header ends the section, so a later one of the same name is not read.
            if (found) break;
            inside = name == section;
            found = inside;
            continue;
        }
        std::string key, value;
        if (inside && SectionFile::keyValue(line, key, value)) {
            if (WLIBCSzHashSetValue(hash, key.c_str(), value.c_str()) < 0) {
                WLIBCErrSetEx(0x0200, "file_get_section", __LINE__);
                return -1;
            }
            // Counts lines, not keys: a key given twice adds 2.
            ++pairs;
        }
    }
    // An empty section returns 0; only a missing one is an error.
    if (!found) {
        WLIBCErrSetEx(0x2000, "file_get_section", __LINE__);
        return -1;
    }
    return pairs;
}
