// Inside a unit, for the receive server's tests: issues and shows receive
// tokens and starts the receive service, as the web API would, and shows
// what the platform keeps of a share's snapshots.
//   recv_test_unit_tool gen-token PATH           prints the token
//   recv_test_unit_tool token-entry TOKEN        prints the token's entry as JSON
//   recv_test_unit_tool start-service            prints startService's result
//   recv_test_unit_tool share-lock SHARE SNAP [raise]
//                       prints the receive's lock count of the snapshot,
//                       after raising it once when asked
//   recv_test_unit_tool share-meta SHARE SNAP    prints its metadata section as
//                                                JSON, or "none"
//   recv_test_unit_tool lock share|volume NAME SNAP OWNER
//                       raises OWNER's lock on a share's or a volume's snapshot
#include <json/json.h>

#include <cstdio>
#include <string>

#include "json_ext.h"
#include "kest_share.h"
#include "kest_volume_snapshot.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "kestcore/hash.h"
#include "kestcore/list.h"

namespace {

const char kOwner[] = "share_replica";

int shareLock(const char *name, const char *snap, bool raise) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name, &share) != 0) return 1;
    if (raise && KESTShareSnapSysLockIncrement(share, snap, kOwner) != 0) return 1;
    printf("%d\n", KESTShareSnapSysLockCount(share, snap, kOwner));
    KESTShareFree(share);
    return 0;
}

int shareMeta(const char *name, const char *snap) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name, &share) != 0) return 1;
    PWLIBSZHASH hash = WLIBCSzHashAlloc(1024);
    PWLIBSZLIST keys = WLIBCSzListAlloc(1024);
    if (KESTShareSnapMetaSectionGet(share, snap, &hash) != 0) {
        printf("none\n");
    } else {
        Json::Value section(Json::objectValue);
        WLIBCSzHashEnumKey(hash, &keys);
        for (int i = 0; i < keys->nItem; ++i) {
            const char *key = WLIBCSzListGet(keys, i);
            section[key] = WLIBCSzHashGetValue(hash, key);
        }
        printf("%s\n", JsonExt::toString(section).c_str());
    }
    WLIBCSzListFree(keys);
    WLIBCSzHashFree(hash);
    KESTShareFree(share);
    return 0;
}

int lock(const std::string &kind, const char *name, const char *snap, const char *owner) {
    if (kind == "volume") return KESTVolumeSnapSysLockIncrement(name, snap, owner) == 0 ? 0 : 1;
    PKESTSHARE share = nullptr;
    if (kind != "share" || KESTShareGet(name, &share) != 0) return 1;
    const int raised = KESTShareSnapSysLockIncrement(share, snap, owner);
    KESTShareFree(share);
    return raised == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace KestBtrfsReplica;
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "gen-token" && argc == 3) {
        std::string token;
        int rc = RecvToken::genRecvToken(argv[2], token);
        if (rc != 0) {
            fprintf(stderr, "genRecvToken: %d\n", rc);
            return 1;
        }
        printf("%s\n", token.c_str());
        return 0;
    }
    if (cmd == "token-entry" && argc == 3) {
        Json::Value entry;
        if (!RecvToken::getRecvTokenAttr(argv[2], entry)) return 1;
        printf("%s\n", JsonExt::toString(entry).c_str());
        return 0;
    }
    if (cmd == "start-service") {
        printf("%d\n", SnapReceiver::startService());
        return 0;
    }
    if (cmd == "share-lock" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "raise")))
        return shareLock(argv[2], argv[3], argc == 5);
    if (cmd == "share-meta" && argc == 4) return shareMeta(argv[2], argv[3]);
    if (cmd == "lock" && argc == 6) return lock(argv[2], argv[3], argv[4], argv[5]);
    fprintf(stderr,
            "usage: %s gen-token PATH | token-entry TOKEN | start-service | "
            "share-lock SHARE SNAP [raise] | share-meta SHARE SNAP | "
            "lock share|volume NAME SNAP OWNER\n",
            argv[0]);
    return 2;
}
