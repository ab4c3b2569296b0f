// Argument records that the export and import record classes hand each other
// through the run state's queues.
#pragma once

#include <string>
#include <vector>

namespace KestBtrfsReplica {

struct CmdSnapshotArg {
    std::string token;
    std::vector<std::string> snapPaths;
    std::vector<std::string> cloneSrcPaths;
    std::string parentPath;
    std::string snapPath;
    std::string metaFilePath;
    std::string snapDir;
    std::string recvDir;
};

struct CmdCloneSourceArg {
    std::string snapDir;
    std::vector<std::string> cloneSrcPaths;
};

struct CmdSnapshotHeaderArg {
    std::string name;
    std::string path;
    std::string ruuid;
};

struct CmdKeyValuePairArg {
    std::string key;
    std::string value;
};

struct CmdMetaSectionFileArg {
    std::string filePath;
    std::string section;
};

struct CmdBtrfsStreamArg {
    std::string token;
    std::string snapPath;
    std::string parentPath;
    std::vector<std::string> cloneSrcPaths;
    std::string recvDir;
};

}  // namespace KestBtrfsReplica
