// The snapshot lists of the transfer commands: paths up to a marker word,
// then "-p PARENT", then "-c" and clone sources to the end, or (where a
// metadata file is taken) "-m FILE". A word is a marker when it starts with
// the marker's two characters.
#pragma once

#include <string>
#include <vector>

namespace KestBtrfsReplicaTool {

struct SnapPathArgs {
    std::vector<std::string> snapshots;
    std::string parent;
    std::vector<std::string> clones;
    std::string metaFile;
};

// Reads words[first..]; withMetaFile makes "-m" a marker too.
SnapPathArgs parseSnapPathArgs(const std::vector<std::string> &words, size_t first,
                               bool withMetaFile);

// A port given as decimal text: 1..65535, or 0 for anything else.
int parsePort(const char *text);

}  // namespace KestBtrfsReplicaTool
