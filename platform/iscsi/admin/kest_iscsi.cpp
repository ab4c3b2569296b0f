// kest-iscsi: what the operating system's iSCSI manager does with LUNs, for
// an administrator of a unit (and for tests).
//
//   kest-iscsi lun-create NAME LOCATION [--type N] [--flags N] [--uuid U]
//                         [--dir D] [--base B] [--retention-id N]
//   kest-iscsi lun-delete LID
//   kest-iscsi lun-show LID
//   kest-iscsi lun-list
//   kest-iscsi lun-snap-take LID
//
// LOCATION is the btrfs volume that holds the LUN, such as "/volume1". A new
// LUN is a THIN one (type 7) with no flag unless told otherwise. lun-create
// and lun-show print the record as JSON, lun-list an array of them,
// lun-snap-take the name of the snapshot taken. Exit status 0 on success, 1 on a failure (with the
// core error on standard error), 2 for a wrong command line.
//
// lun-delete takes the road of the operating system's LUN management: the DR
// plans' hard check first (a LUN a plan protects stays: exit 1, with the
// reason), then the deletion and the DR hooks; a hook that fails after the
// deletion gives exit 3, naming the hook to run again.
#include "kest_iscsi.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json_ext.h"
#include "kestcore/error.h"
#include "lun/lun_store.h"
#include "road/lun_road.h"

namespace {

using Args = std::vector<std::string>;

int usage() {
    fprintf(stderr,
            "usage: kest-iscsi lun-create NAME LOCATION [--type N] [--flags N] [--uuid U]\n"
            "                             [--dir D] [--base B] [--retention-id N]\n"
            "       kest-iscsi lun-delete LID | lun-show LID | lun-list | lun-snap-take LID\n");
    return 2;
}

int done(int rc, const char *what) {
    if (rc >= 0) return 0;
    fprintf(stderr, "kest-iscsi: %s failed [0x%04X %s:%d]\n", what, WLIBCErrGet(),
            WLIBCErrorGetFile() ? WLIBCErrorGetFile() : "", WLIBCErrorGetLine());
    return 1;
}

// A whole decimal number within int; base 0 also takes "0x20".
bool toInt(const std::string &text, int &out, int base = 10) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const long v = strtol(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

bool setText(char *buf, size_t size, const std::string &text) {
    if (text.size() >= size) return false;
    memcpy(buf, text.c_str(), text.size() + 1);
    return true;
}

void print(const KESTISCSILUN &lun) {
    printf("%s\n", JsonExt::toString(KestISCSI::lunToJson(lun)).c_str());
}

int lunCreate(const Args &a) {
    if (a.size() < 2) return usage();
    KESTISCSILUN lun{};
    lun.type = 7;
    if (!setText(lun.szName, sizeof lun.szName, a[0]) ||
        !setText(lun.szLocation, sizeof lun.szLocation, a[1]))
        return usage();
    for (size_t i = 2; i < a.size(); ++i) {
        if (i + 1 >= a.size()) return usage();
        const std::string &opt = a[i];
        const std::string &value = a[++i];
        int flags = 0;
        bool ok = false;
        if (opt == "--type")
            ok = toInt(value, lun.type);
        else if (opt == "--flags")
            ok = toInt(value, flags, 0) && flags >= 0 && (lun.flags = flags, true);
        else if (opt == "--uuid")
            ok = setText(lun.szUuid, sizeof lun.szUuid, value);
        else if (opt == "--dir")
            ok = setText(lun.szDirName, sizeof lun.szDirName, value);
        else if (opt == "--base")
            ok = setText(lun.szBaseName, sizeof lun.szBaseName, value);
        else if (opt == "--retention-id")
            ok = toInt(value, lun.retentionId);
        if (!ok) return usage();
    }
    if (KESTiSCSILunCreate(&lun) != 0) return done(-1, "lun-create");
    print(lun);
    return 0;
}

int lunDelete(const Args &a) {
    int lid = 0;
    if (a.size() != 1 || !toInt(a[0], lid)) return usage();
    KestStorage::ChangeAsk ask;
    const KestStorage::ChangeResult result = KestISCSI::LunRoad::Delete(lid, ask);
    ask.Print("kest-iscsi");
    if (result == KestStorage::ChangeResult::Failed) return done(-1, "lun-delete");
    return ask.ExitStatus(result);
}

int lunShow(const Args &a) {
    int lid = 0;
    if (a.size() != 1 || !toInt(a[0], lid)) return usage();
    KESTISCSILUN lun{};
    if (KESTiSCSILunGetByLid(lid, 0, &lun) != 0) return done(-1, "lun-show");
    print(lun);
    return 0;
}

int lunList(const Args &a) {
    if (!a.empty()) return usage();
    PKESTISCSILUN luns = nullptr;
    int count = 0;
    if (KESTiSCSILunEnum(&luns, &count) != 0) return done(-1, "lun-list");
    Json::Value all(Json::arrayValue);
    for (int i = 0; i < count; ++i) all.append(KestISCSI::lunToJson(luns[i]));
    KESTiSCSILunListFree(luns);
    printf("%s\n", JsonExt::toString(all).c_str());
    return 0;
}

int lunSnapTake(const Args &a) {
    int lid = 0;
    if (a.size() != 1 || !toInt(a[0], lid)) return usage();
    char taken[KEST_ISCSI_NAME_SIZE] = "";
    if (KESTiSCSILunSnapCreate(lid, taken, sizeof taken) != 0) return done(-1, "lun-snap-take");
    printf("%s\n", taken);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    const Args args(argv + 2, argv + argc);
    if (command == "lun-create") return lunCreate(args);
    if (command == "lun-delete") return lunDelete(args);
    if (command == "lun-show") return lunShow(args);
    if (command == "lun-list") return lunList(args);
    if (command == "lun-snap-take") return lunSnapTake(args);
    return usage();
}
