// Receive tokens: the map of tokens this unit issued for its receive
// directories, in "/usr/kest/etc/kestbtrfsreplica/btrfs_snap_replica_recv_token"
// (mode 0600: a token is the credential of the receive server), and the
// per-token receive directories "<volume>/@sharesnap_receiving/<token>".
// Tokens are UUID text; any other token is refused before use.
#pragma once

#include <json/json.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "kestbtrfsreplica/transfer_file.h"

namespace KestBtrfsReplica {

class RecvToken {
public:
    RecvToken() = delete;

    // 0 with token set (a resumable old token, a young one that nobody took
    // up, or a new one), -2 when the directory is busy, -1 on any failure. The whole decision is
    // taken under one lock of the map. A web API caller's address
    // ("REMOTE_ADDR") is recorded with the token it gets.
    static int genRecvToken(const std::string &path, std::string &token);
    // The same for a receive directory root's tool names: taken only where
    // no user but root can change what path names (TransferAccess::Place),
    // and known by the directory it then resolved to, which the token
    // records; a receive with the token takes no other (recvDirStands). -1
    // with why filled (and logged) when path is refused.
    static int genRecvToken(const std::string &path, std::string &token, TransferRefusal &why);
    // Whether token's receive directory is still the one it was issued for:
    // true for a token issued without one recorded (a replica's); else its
    // path, resolved afresh on the same rule, must reach that directory.
    // false with why in words.
    static bool recvDirStands(const std::string &token, std::string &why);
    static bool isValidToken(const std::string &token);
    static bool setTokenLocked(const std::string &token, bool locked);
    static bool getRecvPath(const std::string &token, std::string &path);
    static bool getRecvVolPath(const std::string &token, std::string &path);
    static bool setRecvBkupPath(const std::string &token, const std::string &path);
    static bool getRecvBkupPath(const std::string &token, std::string &path);
    static bool removeRecvTokenAttr(const std::string &token);
    static bool getOrCreateReceiveTmpDir(const std::string &token, std::string &dir);
    static bool removeReceiveTmpDir(const std::string &volume, const std::string &token);
    static bool removeReceiveTmpDir(const std::string &token);
    static bool cleanAllLock();
    // Removes every token that no receive holds and that keeps no resume
    // point (issued and never taken up): the maintenance tool's clean-up, so
    // that no such token keeps its directory busy until it expires.
    static bool removeUnusedTokens();
    static bool getRecvTokenAttr(const std::string &token, Json::Value &entry);
    static bool setRecvTokenAttr(const std::string &token, const std::string &key,
                                 const std::string &value);
    static bool setRecvTokenAttr(const std::string &token, const Json::Value &entry);
    // 1 with token set when an old token of path has a backup subvolume, 0
    // when none has, -1 on failure.
    static int findResumableToken(const std::string &path, std::string &token);
    static bool isRecvPathBusy(const std::string &path);

    // A token a sender may still show: when it was last handed to its
    // caller, and until when it can be shown.
    struct ExpectedToken {
        time_t handedAt;
        time_t until;
        bool operator==(const ExpectedToken &o) const {
            return handedAt == o.handedAt && until == o.until;
        }
    };
    // The callers a sender may still come from at now, by the address they
    // share room under (room::AddressKey text), each with the tokens it
    // holds that are usable now: a token issued and not taken up until it
    // expires, one that keeps a resume point for good; a token a session
    // holds (locked) is no one else's to show. Entries without a caller's
    // address count for nothing.
    static std::map<std::string, std::vector<ExpectedToken>> expectedCallers(const Json::Value &map,
                                                                             time_t now);
    // The map's file; writers replace it whole, so a reader needs no lock.
    static const char *mapPath();
};

}  // namespace KestBtrfsReplica
