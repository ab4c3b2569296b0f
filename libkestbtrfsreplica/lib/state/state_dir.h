// Directories of the engine's state files.
#pragma once

#include <string>

namespace KestBtrfsReplica {

// true when path is a directory (symbolic links followed). It stands where
// the core library's directory test WLIBCFileCheckDir belongs, which the core
// library does not offer yet.
bool isDirectory(const std::string &path);

// Makes sure path is a directory, creating it and any missing parent with
// mode 0777 (under the umask); a directory made meanwhile by another process
// counts. One of them that lies in a directory other users may write (the
// engine's locks lie in /run/lock) is taken only as root's own directory:
// anything else there gives way to one root makes (mode 0755 then). On
// failure errno tells why and the core library's error record holds 0x3C00.
bool makeStateDirectory(const std::string &path);

// Directories whose entries are named after transfer tokens, the receive
// server's credentials ("/usr/local/kestbtrfsreplica", the token map's
// directory, the status files' lock directory, a volume's receive root), are
// made with mode 0700 so that no other user can list them, and every place
// that may create one goes through one of these two, so none is ever made
// open by another road. An existing directory is accepted as it is, but
// where other users may write its parent only root's own.
//
// Makes path alone; its parent must exist (a volume's receive root must never
// bring a missing volume's mount point into being).
bool makePrivateDirectory(const std::string &path);
// Makes path, its missing parents as makeStateDirectory does.
bool makePrivateStateDirectory(const std::string &path);

}  // namespace KestBtrfsReplica
