// Where an import keeps what it receives until the whole file has been read
// and its digest matched: the token's hidden receiving directory on the
// destination's volume, as a network receive uses it. Only then are the
// snapshots moved to the destination and their metadata sections written;
// after a mismatch, a stop or a failure that leaves the file unverified
// they are deleted, so nothing of a damaged file is ever seen.
#pragma once

#include <deque>
#include <string>

namespace KestBtrfsReplica {

class SnapImportExportInstance;

class ImportHold {
public:
    ImportHold() = default;
    // The directory is removed again (when empty).
    ~ImportHold();
    ImportHold(const ImportHold &) = delete;
    ImportHold &operator=(const ImportHold &) = delete;

    // Makes "<volume>/@sharesnap_receiving/<token>" for the volume that holds
    // destination, emptied of an earlier run's subvolumes. false (logged)
    // when destination lies on no volume or the directory cannot be made.
    bool open(const std::string &token, const std::string &destination);
    const std::string &dir() const { return _dir; }

    // Moves the snapshots named in names, in order, from the directory to
    // the destination and writes their held metadata sections. 0; or the
    // placement's result for the first that cannot be placed, which and
    // every later one are deleted. names keeps the placed ones.
    int place(SnapImportExportInstance &instance, std::deque<std::string> &names);
    // Deletes the snapshots named in names from the directory; names ends
    // empty.
    void discard(std::deque<std::string> &names);

private:
    void remove(const std::string &name);

    std::string _token;
    std::string _volume;
    std::string _dir;
    std::string _destination;
    // The destination is the token's receiving place itself (a replica's
    // import receives there and moves the snapshots on by itself).
    bool _inPlace = false;
};

}  // namespace KestBtrfsReplica
