// What the restore of a share needs of its read-only registrations.
#pragma once

namespace KestStorage {

// Sets or lifts the read-only flag of a share's subvolume (nothing for a
// directory share on another file system). 0 or -1.
int applyReadOnly(const char *path, bool readOnly);
// Whether any owner holds a read-only registration of the share name.
bool isRegistered(const char *name);

}  // namespace KestStorage
