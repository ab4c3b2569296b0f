/*
 * Splits a command's trailing words into snapshots, parent, and clones or a metadata file, and
 * reads port numbers. Nothing is reported as an error: missing values stay unset, and a bad port
 * gives 0.
 */
#include "common/snap_path_args.h"

#include <cerrno>
#include <cstdlib>

namespace KestBtrfsReplicaTool {

namespace {

// Matches prefixes, so a snapshot named "-parent" also ends the list.
bool startsWith(const std::string &word, const char *marker) { return word.rfind(marker, 0) == 0; }

}  // namespace

SnapPathArgs parseSnapPathArgs(const std::vector<std::string> &words, size_t first,
                               bool withMetaFile) {
    SnapPathArgs out;
    auto isMarker = [&](const std::string &w) {
        return startsWith(w, "-p") || startsWith(w, "-c") || (withMetaFile && startsWith(w, "-m"));
    };
    size_t i = first;
    while (i < words.size() && !isMarker(words[i])) out.snapshots.push_back(words[i++]);
    if (i < words.size() && startsWith(words[i], "-p")) {
        if (i + 1 < words.size()) out.parent = words[i + 1];
        // May step past the end when -p is the last word, hence the >= below.
        i += 2;
    }
    if (i >= words.size()) return out;
    if (startsWith(words[i], "-c")) {
        // Takes every remaining word, even one starting with -m.
        out.clones.assign(words.begin() + static_cast<long>(i) + 1, words.end());
    } else if (withMetaFile && startsWith(words[i], "-m") && i + 1 < words.size()) {
        out.metaFile = words[i + 1];
    }
    return out;
}

int parsePort(const char *text) {
    // strtol would accept leading spaces and signs; this refuses " 80" and "+80".
    if (text == nullptr || *text < '0' || *text > '9') return 0;
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > 65535) return 0;
    return static_cast<int>(value);
}

}  // namespace KestBtrfsReplicaTool
