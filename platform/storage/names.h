// Names that reach paths of the storage layer. Every exported call checks its
// names with these before it builds or touches any path.
#pragma once

#include <string>

namespace KestStorage {

// One path component: not empty, not "." or "..", no "/", shorter than 256 bytes.
bool isComponent(const char *name);
// A share name: a component that begins with neither "." nor "@" (the
// layer's own directories, such as "@sharesnap", begin with "@").
bool isShareName(const char *name);
// The name of a share to be made (or renamed to): a share name without a
// control character, so that a name a request makes is one line wherever it
// is shown or logged.
bool isNewShareName(const char *name);
// A volume name "volumeN" (without a leading slash).
bool isVolumeName(const char *name);
// The mount point "/volumeN" of the mounted volume of that name, or "" when
// the name is no volume name or nothing is mounted there.
std::string mountedVolume(const char *name);

}  // namespace KestStorage
