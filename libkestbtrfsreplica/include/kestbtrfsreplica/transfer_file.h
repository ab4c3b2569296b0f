// Where an export may write and an import may read its file. Who names the
// file decides what the path may reach: root's own tools on this unit name
// any path, a peer's request (which came through the web API host) only one
// reached without a link, and its export is a new file.
#pragma once

#include <string>

namespace KestBtrfsReplica {

enum class TransferFileScope {
    // Any path: an export replaces a regular file at its name, but only once
    // it is whole, and never follows a link at that name.
    AnyPath,
    // A path reached without any link (an absolute one): an export makes a
    // new file there and never replaces one; an import reads a regular file.
    NoLinks,
};

// The directory holding path, opened with O_PATH as the scope allows, and
// the file's name in it (one component: not empty, "." or ".."); -1 with
// errno set when the path names no file or its directory cannot be reached so.
int OpenTransferDir(const std::string &path, TransferFileScope scope, std::string &name);

// The regular file at path opened for reading as the scope allows (for
// NoLinks through no link at all), without waiting: a pipe or a device is
// refused at once; -1 with errno set.
int OpenTransferInput(const std::string &path, TransferFileScope scope);

// Whether the file open at fd begins as an export file does: with the
// header of an outermost record of a kind an import reads. A file cut short
// after its header passes (its import then says it is damaged).
bool StartsAsExportFile(int fd);

}  // namespace KestBtrfsReplica
