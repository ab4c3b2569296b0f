// The path of a DR plan's export or import file as its caller wrote it,
// checked for its form before anything is looked up.
#pragma once

#include <string>

namespace KestDR {
namespace Operation {

// path made plain: an absolute path of components other than "." and "..",
// repeated slashes read as one (the same file as without them). False when
// path names no file, with why in words naming it (a trailing slash: it
// names a directory; exporting tells whether the file is written or read).
bool PlainPlanFilePath(const std::string &path, bool exporting, std::string &plain,
                       std::string &why);

}  // namespace Operation
}  // namespace KestDR
