// Subvolume and name helpers shared by the record classes.
#pragma once

#include <string>
#include <utility>

#include "exportfile/log.h"

namespace KestBtrfsReplica {

// Takes the next argument queued for a record; false (logged) when the queue
// is empty: every record of a run has its argument queued before it runs.
template <typename Queue, typename Arg>
bool takeNextArg(Queue &queue, Arg &arg) {
    if (queue.empty()) {
        SNAP_IE_LOG("Failed to BAD PARAMETERS");
        return false;
    }
    arg = std::move(queue.front());
    queue.pop_front();
    return true;
}

// Hands the next argument of one record's queue on to a nested record's.
template <typename From, typename To>
bool passNextArg(From &from, To &to) {
    typename From::value_type arg;
    if (!takeNextArg(from, arg)) return false;
    to.push_back(std::move(arg));
    return true;
}

// The base name of a path (its first 4095 characters); false when empty.
bool getSnapNameFromPath(const std::string &path, std::string &name);

// A name read from an export file may only name an entry of a directory:
// 1 to 255 bytes, no "/", not "." or "..".
bool isValidSnapName(const std::string &name);

// Whether dir/name is the snapshot with this received UUID: 1 it is; 0 the
// path does not exist; -1 something else is there (another snapshot, no
// subvolume, or a subvolume whose information cannot be read).
int checkSnapshotExistWithRuuid(const std::string &dir, const std::string &name,
                                const std::string &ruuid);

// The "ruuid" of the subvolume at path, from the snapshot library.
bool getSnapshotRuuid(const std::string &path, std::string &ruuid);

}  // namespace KestBtrfsReplica
