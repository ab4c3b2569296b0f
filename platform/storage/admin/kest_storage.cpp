// kest-storage: what the operating system's share management does, for an
// administrator of a unit (and for tests).
//
//   kest-storage share-create NAME VOLUME [--nocow] [--compression] [--comment TEXT]
//   kest-storage share-rename NAME NEWNAME
//   kest-storage share-delete NAME
//   kest-storage share-show NAME
//   kest-storage share-encryption NAME on|off       (on: key content on standard input)
//   kest-storage share-register NAME OWNER | share-unregister NAME OWNER
//   kest-storage snap-take share|volume NAME [SNAP]
//   kest-storage snap-hide share|volume NAME SNAP [--show]
//   kest-storage snap-delete share|volume NAME SNAP
//   kest-storage snap-limit share|volume NAME LIMIT
//   kest-storage volume-device VOLUME internal|sd|usb|esata
//
// VOLUME is "volumeN". Exit status 0 on success, 1 on a failure (with the
// core error on standard error), 2 for a wrong command line.
//
// share-delete and share-rename take the road of the operating system's share
// management: the share replicas' validation and the DR plans' hard check
// first (a refusal changes nothing: exit 1, with the reason and then the
// warnings), then the change and the DR and share replica hooks; a hook that
// fails after the change gives exit 3, naming the hook to run again.
// snap-delete of a snapshot that a lock holds is refused the same way,
// naming the DR plan or the owner that holds it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "json_ext.h"
#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kest_volume_snapshot.h"
#include "kestcore/error.h"
#include "road/share_road.h"
#include "road/snap_road.h"

namespace {

using Args = std::vector<std::string>;

int usage() {
    fprintf(stderr,
            "usage: kest-storage share-create NAME VOLUME [--nocow] [--compression] [--comment T]\n"
            "       kest-storage share-rename NAME NEWNAME | share-delete NAME | share-show NAME\n"
            "       kest-storage share-encryption NAME on|off (key content on standard input)\n"
            "       kest-storage share-register|share-unregister NAME OWNER\n"
            "       kest-storage snap-take share|volume NAME [SNAP]\n"
            "       kest-storage snap-hide share|volume NAME SNAP [--show]\n"
            "       kest-storage snap-delete share|volume NAME SNAP\n"
            "       kest-storage snap-limit share|volume NAME LIMIT\n"
            "       kest-storage volume-device VOLUME internal|sd|usb|esata\n");
    return 2;
}

int done(int rc, const std::string &what) {
    if (rc >= 0) return 0;
    fprintf(stderr, "kest-storage: %s failed [0x%04X %s:%d]\n", what.c_str(), WLIBCErrGet(),
            WLIBCErrorGetFile() ? WLIBCErrorGetFile() : "", WLIBCErrorGetLine());
    return 1;
}

// Runs use on the opened share name.
template <typename Use>
int onShare(const std::string &name, Use use) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name.c_str(), &share) < 0) return -1;
    const int rc = use(share);
    KESTShareFree(share);
    return rc;
}

int shareCreate(const Args &a) {
    if (a.size() < 2) return usage();
    PKESTSHARE share = nullptr;
    PKESTSHAREARGS args = KESTShareArgsAlloc();
    const std::string path = "/" + a[1] + "/" + a[0];
    int rc = args == nullptr ? -1 : KESTShareDefaultGet(a[0].c_str(), path.c_str(), &share);
    for (size_t i = 2; rc == 0 && i < a.size(); ++i) {
        if (a[i] == "--nocow")
            KESTShareArgsSetNodatacow(args, 1);
        else if (a[i] == "--compression")
            KESTShareArgsSetCompression(args, 1);
        else if (a[i] == "--comment" && i + 1 < a.size())
            snprintf(share->szComment, sizeof share->szComment, "%s", a[++i].c_str());
        else
            rc = -2;
    }
    if (rc == 0) rc = KESTShareCreate(share, args);
    KESTShareFree(share);
    KESTShareArgsFree(args);
    return rc == -2 ? usage() : done(rc, "share-create");
}

// The exit status of a change on the road, its lines on standard error.
int changed(KestStorage::ChangeResult result, const KestStorage::ChangeAsk &ask,
            const std::string &what) {
    ask.Print("kest-storage");
    if (result == KestStorage::ChangeResult::Failed) return done(-1, what);
    return ask.ExitStatus(result);
}

int shareDelete(const Args &a) {
    if (a.size() != 1) return usage();
    KestStorage::ChangeAsk ask;
    return changed(KestStorage::ShareRoad::Delete(a[0].c_str(), ask), ask, "share-delete");
}

int shareRename(const Args &a) {
    if (a.size() != 2) return usage();
    KestStorage::ChangeAsk ask;
    return changed(KestStorage::ShareRoad::Rename(a[0].c_str(), a[1].c_str(), ask), ask,
                   "share-rename");
}

Json::Value stateOf(const std::string &name, const KESTSHARE *share) {
    Json::Value out;
    out["name"] = share->szName;
    out["vol_path"] = share->szVolume;
    out["path"] = share->szPath;
    out["comment"] = share->szComment;
    out["status"] = share->status;
    out["quota"] = Json::UInt64(share->quota);
    out["cow"] = share->cow;
    out["compression"] = share->compression;
    int encryption = 0;
    KESTShareEncryptionGet(name.c_str(), &encryption);
    out["encryption"] = encryption == 1;
    out["read_only_registered"] = KESTShareAttrReadOnlyCanReg(name.c_str(), 0, nullptr) == 0;
    out["snapshot_support"] = KESTShareSnapCheckSupport(share, 0, 0) == 0;
    out["snapshots"] = Json::Value(Json::arrayValue);
    PKESTSNAPENUM list = nullptr;
    if (KESTShareSnapList(share, &list) >= 0) {
        const WLIBSZLIST *names = KESTShareSnapEnumNames(list);
        for (int i = 0; i < names->nItem; ++i) {
            Json::Value snap;
            const char *snapName = WLIBCSzListGet(names, i);
            snap["name"] = snapName;
            PWLIBSZHASH attrs = WLIBCSzHashAlloc(1024);
            if (attrs != nullptr && KESTShareSnapAttrList(share, snapName, &attrs) == 0) {
                for (const char *key : {"ruuid", "hide", "snap_size"})
                    if (const char *v = WLIBCSzHashGetValue(attrs, key)) snap[key] = v;
            }
            WLIBCSzHashFree(attrs);
            out["snapshots"].append(snap);
        }
    }
    KESTShareSnapEnumFree(list);
    return out;
}

int shareShow(const Args &a) {
    if (a.size() != 1) return usage();
    return done(onShare(a[0],
                        [&](PKESTSHARE share) {
                            printf("%s\n", JsonExt::toString(stateOf(a[0], share)).c_str());
                            return 0;
                        }),
                "share-show");
}

int shareEncryption(const Args &a) {
    if (a.size() != 2 || (a[1] != "on" && a[1] != "off")) return usage();
    if (a[1] == "off")
        return done(KESTShareEncryptionSet(a[0].c_str(), 0, nullptr), "share-encryption");
    const std::string content((std::istreambuf_iterator<char>(std::cin)),
                              std::istreambuf_iterator<char>());
    return done(KESTShareEncryptionSet(a[0].c_str(), 1, content.c_str()), "share-encryption");
}

// The snapshot commands: "share NAME ..." or "volume NAME ...".
int snapCommand(const std::string &command, const Args &a) {
    if (a.size() < 2 || (a[0] != "share" && a[0] != "volume")) return usage();
    const bool volume = a[0] == "volume";
    const char *name = a[1].c_str();
    const char *snap = a.size() > 2 ? a[2].c_str() : nullptr;
    if (command == "snap-take") {
        char taken[256] = "";
        const int rc = volume ? KESTVolumeSnapCreate(name, snap, taken, sizeof taken)
                              : onShare(a[1], [&](PKESTSHARE s) {
                                    return KESTShareSnapCreate(s, snap, taken, sizeof taken);
                                });
        if (rc == 0) printf("%s\n", taken);
        return done(rc, command);
    }
    if (snap == nullptr) return usage();
    if (command == "snap-hide") {
        const int hide = !(a.size() > 3 && a[3] == "--show");
        return done(
            volume ? KESTVolumeSnapHide(name, snap, hide)
                   : onShare(a[1], [&](PKESTSHARE s) { return KESTShareSnapHide(s, snap, hide); }),
            command);
    }
    if (command == "snap-delete") {
        KestStorage::ChangeAsk ask;
        return changed(volume ? KestStorage::SnapRoad::DeleteVolumeSnap(name, snap, ask)
                              : KestStorage::SnapRoad::DeleteShareSnap(name, snap, ask),
                       ask, command);
    }
    const int limit = atoi(snap);
    return done(volume
                    ? KESTVolumeSnapLimitSet(name, limit)
                    : onShare(a[1], [&](PKESTSHARE s) { return KESTShareSnapLimitSet(s, limit); }),
                command);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    const Args a(argv + 2, argv + argc);
    if (command == "share-create") return shareCreate(a);
    if (command == "share-delete") return shareDelete(a);
    if (command == "share-show") return shareShow(a);
    if (command == "share-encryption") return shareEncryption(a);
    if (command == "share-rename") return shareRename(a);
    if (command == "share-register" && a.size() == 2)
        return done(KESTShareAttrReadOnlyReg(a[0].c_str(), a[1].c_str(), ""), command);
    if (command == "share-unregister" && a.size() == 2)
        return done(KESTShareAttrReadOnlyUnreg(a[0].c_str(), a[1].c_str()), command);
    if (command == "volume-device" && a.size() == 2)
        return done(KESTVolumeDeviceKindSet(a[0].c_str(), a[1].c_str()), command);
    if (command == "snap-take" || command == "snap-hide" || command == "snap-delete" ||
        command == "snap-limit")
        return snapCommand(command, a);
    return usage();
}
