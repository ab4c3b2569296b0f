/*
 * Checks a file path by its text alone, without touching the disk. The form checks come first,
 * each refusal leaving its reason in why and plain empty; then the path is walked component by
 * component and rebuilt.
 */
#include "plan_file_path.h"

namespace KestDR {
namespace Operation {

namespace {

std::string quoted(const std::string &path) { return "\"" + path + "\""; }

}  // namespace

bool PlainPlanFilePath(const std::string &path, bool exporting, std::string &plain,
                       std::string &why) {
    const std::string file =
        exporting ? "a DR plan's export writes a file" : "a DR plan's import reads a file";
    // Cleared before path is read, so the two must not be the same string.
    plain.clear();
    if (path.empty()) {
        why = "no file path was given: " + file + " named by its absolute path";
        return false;
    }
    if (path.find('\0') != std::string::npos) {
        why = "the file path holds a NUL character: " + file + " named by its absolute path";
        return false;
    }
    if (path[0] != '/') {
        why = quoted(path) + " is no absolute path: " + file + " named from \"/\"";
        return false;
    }
    if (path.back() == '/') {
        why = quoted(path) + " ends in \"/\": it names a directory, and " + file;
        return false;
    }
    // "/a//b" splits into an empty part, "a", an empty part and "b", which gives "/a/b". The last
    // character is no slash here, so at least one component is added.
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == "..") {
            why = quoted(path) + " holds a \"" + part + "\" component: " + file +
                  " named by a plain path, without \".\" or \"..\"";
            // For "/a/../b" plain already holds "/a".
            plain.clear();
            return false;
        }
        if (!part.empty()) plain += "/" + part;
        start = end + 1;
    }
    return true;
}

}  // namespace Operation
}  // namespace KestDR
