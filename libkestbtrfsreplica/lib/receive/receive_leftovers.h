// What a session of a token leaves in the token's receive directory, and its
// removal: by the session's own clean-up, and by the daemon for a session
// that ended without one (a killed process runs no clean-up).
#pragma once

#include <string>

namespace KestBtrfsReplica {
namespace Receive {

// The resume copy of a token that stays: the one recorded in the token when
// it is a subvolume; else the one checkpoint in backupDir (taken, but not
// recorded yet when the session ended), which is then recorded. "" when
// there is none.
std::string resumeCopyOf(const std::string &token, const std::string &backupDir);

// Deletes every subvolume below the receive directory dir but keep (partly
// received snapshots, temporaries of checkpoints, other resume copies),
// nested ones first, with the fault-tolerant deletion, and logs each
// failure; then removes the backup directory and dir unless keep stays.
// False when something could not be removed.
bool clearReceiveDir(const std::string &volume, const std::string &dir, const std::string &keep);

// A token whose session ends without finishing it: kept unlocked when it has
// a resume copy, else removed.
void releaseToken(const std::string &token, bool resumable);

// In the daemon, after a session that presented token ended: when the token
// is still locked once no process of that session is left, its claim was
// never released: the session's clean-up is done for it. Waits for the
// session's last process.
void releaseEndedSession(const std::string &token);

}  // namespace Receive
}  // namespace KestBtrfsReplica
