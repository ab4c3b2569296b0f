// The share's snapshot metadata file of an export or an import:
// "/usr/local/kestbtrfsreplica/<share>.snapmeta", one section per snapshot.
#pragma once

#include <json/json.h>

#include <string>

namespace KestShareReplica {

std::string snapMetaFilePath(const std::string &share);
// Makes sure the file's directory exists as a private state directory (a
// symbolic link in its place is refused); 0 or 3099.
int prepareSnapMetaDir();
// Adds the section of snap: the snapshot's attributes with the members of
// meta laid over them.
bool storeSnapMetaSection(const std::string &path, const std::string &share,
                          const std::string &snap, const Json::Value &meta);
// Removes path when it is a regular file (never what a link points to).
void cleanSnapMetaFile(const std::string &path);

}  // namespace KestShareReplica
