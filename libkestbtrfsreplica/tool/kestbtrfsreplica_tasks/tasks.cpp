/*
 * Carries out the three repairs and their usage text. The snapshot cleanup enumerates the mounted
 * volumes, picks the btrfs ones that have a receive directory, and works through each directory
 * with one name list that is handed along and reused. The other two repairs touch no directories
 * themselves: they go through the receive tokens and the replica records of the library. Failures
 * go to syslog, standard output or both, depending on the step.
 */
#include "kestbtrfsreplica_tasks/tasks.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/replica_conf.h"
#include "kestbtrfsreplica/replica_conf_updater.h"
#include "kestbtrfsreplica/snap_replica.h"
#include "kestbtrfsreplica/utils.h"
#include "kestcore/error.h"
#include "kestcore/file.h"
#include "kestcore/fs.h"
#include "kestcore/list.h"
#include "kestcore/platform_banner.h"
#include "kestcore/platform_file.h"

namespace KestBtrfsReplicaTool {

namespace {

// Put in front of __LINE__ in the syslog lines, so the numbers logged under this name refer to
// this source file.
const char kSource[] = "kestbtrfsreplica_tasks.cpp";
constexpr int kListBytes = 1024;
constexpr int kEnumDirectories = 64;

struct ListFree {
    void operator()(WLIBSZLIST *list) const { WLIBCSzListFree(list); }
};
struct VolumesFree {
    void operator()(KESTVOLINFOLIST *list) const { KESTMountVolInfoFree(list); }
};

// Removes the resume copies of the tokens under one receive directory that
// the token file knows no resume path for, then the directory itself when
// it has become empty.
void cleanReceiveDirectory(const char *mountPoint, const char *receiveDir,
                           std::unique_ptr<WLIBSZLIST, ListFree> &entries) {
    // The list still holds the names from the previous volume; left in, they would be looked up
    // and deleted against this directory too.
    WLIBCSzListRemoveAll(entries.get());
    // The enumeration gets the address of the pointer and may store another one there, so
    // ownership is given up for the call and taken back right after it, before the result is
    // tested. The early return below then still leaves the caller a list it owns.
    WLIBSZLIST *raw = entries.release();
    const int found = WLIBCFileEnumDir(receiveDir, nullptr, &raw, kEnumDirectories);
    entries.reset(raw);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum directory in %s [0x%04X %s:%d]", kSource, __LINE__,
               receiveDir, WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return;
    }
    for (int i = 0; i < entries->nItem; ++i) {
        const std::string token = WLIBCSzListGet(entries.get(), i);
        std::string resumePath;
        // Only the yes or no matters; the path found is not used. A token with a resume path keeps
        // its copy, so that the transfer can be taken up again.
        if (!KestBtrfsReplica::RecvToken::getRecvBkupPath(token, resumePath)) {
            KestBtrfsReplica::Utils::deleteBackupSnap(mountPoint, receiveDir, token);
        }
    }
    // rmdir() removes only an empty directory, so one kept copy is enough to keep it. With two
    // tokens of which one can be resumed, this prints a failure although the cleanup did its work.
    if (rmdir(receiveDir) != 0) {
        printf("Failed to rmdir:(%s), err:(%s)\n", receiveDir, strerror(errno));
    }
}

}  // namespace

// run() in main.cpp ignores this value and returns -1 after printing.
int Usage() {
    WLIBCCopyright();
    puts(
        "Usage: [OPTIONS]\nOptions are:\n"
        "--clean_recv_token_lock : clean up all recv. token locks\n"
        "--clean_recv_snap : clean up all backup recv. snap.\n"
        "--reset_plan_status : reset all plan statuss as 'normal'");
    return -255;
}

// A directory that cannot be listed is logged by the helper and the walk goes on to the next
// volume; -1 comes from a failed list allocation. A null volume list means no rounds and 0.
int BtrfsReplicaRecvSubVolClean(const KESTVOLINFOLIST *volumes) {
    std::unique_ptr<WLIBSZLIST, ListFree> entries(WLIBCSzListAlloc(kListBytes));
    if (!entries) {
        syslog(LOG_ERR, "%s:%d WLIBCSzListAlloc failed. [0x%04X %s:%d]", kSource, __LINE__,
               WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return -1;
    }
    for (const KESTVOLINFOLIST *volume = volumes; volume != nullptr; volume = volume->next) {
        if (volume->sInfo.svi_fsType != FSTYPE_BTRFS) continue;
        char receiveDir[4096];
        // A volume mounted at /volume1 gives /volume1/@sharesnap_receiving. Volumes without that
        // directory are passed over.
        snprintf(receiveDir, sizeof(receiveDir), "%s/%s", volume->sInfo.svi_mountpoint,
                 "@sharesnap_receiving");
        if (WLIBCFileCheckDir(receiveDir) != 1) continue;
        cleanReceiveDirectory(volume->sInfo.svi_mountpoint, receiveDir, entries);
    }
    return 0;
}

int ClearReceiveSnap() {
    std::unique_ptr<KESTVOLINFOLIST, VolumesFree> volumes(KESTMountVolAllEnum(0, 1, 0));
    if (BtrfsReplicaRecvSubVolClean(volumes.get()) < 0) {
        syslog(LOG_ERR, "%s:%d BtrfsReplicaRecvSubVolClean() ERROR [0x%04X %s:%d]", kSource,
               __LINE__, WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
        puts("BtrfsReplicaRecvSubVolClean ERROR");
    } else {
        puts("success to delete receive snapshots");
    }
    // 0 on both branches: a failure shows only in the printed line and in syslog.
    return 0;
}

int ClearReceiveTokenLock() {
    // Tokens nobody took up go first: a lock released below may belong to
    // a receive that still runs, whose token must stay.
    if (!KestBtrfsReplica::RecvToken::removeUnusedTokens()) {
        syslog(LOG_ERR, "%s:%d Failed to remove unused tokens", kSource, __LINE__);
        return -1;
    }
    // Reached only once the unused tokens are gone; if their removal fails, this release of the
    // locks is not attempted.
    if (!KestBtrfsReplica::RecvToken::cleanAllLock()) {
        syslog(LOG_ERR, "%s:%d Failed to clean up all tokens' lock", kSource, __LINE__);
        return -1;
    }
    return 0;
}

int ResetPlanStatus() {
    std::vector<KestBtrfsReplica::ReplicaConf> records;
    const int ret = KestBtrfsReplica::SnapReplica::List(records);
    if (ret != 0) {
        std::cout << "Failed to list replication configure, errno(" << ret << ")" << std::endl;
        return ret;
    }
    for (const KestBtrfsReplica::ReplicaConf &record : records) {
        // The status is tested as a bit mask, so a record counts as sending whatever other bits
        // are set; records without the bit are not written.
        if ((record.getPlanStatus() & KestBtrfsReplica::REPLICA_PLAN_SYNC) == 0) continue;
        // The first failed update ends the loop: earlier replicas are already normal, later ones
        // keep their mark. Another run lists the records afresh and passes over those already
        // reset.
        if (!KestBtrfsReplica::ReplicaConfUpdater::updatePlanStatus(
                record.getID(), KestBtrfsReplica::REPLICA_PLAN_NORMAL)) {
            syslog(LOG_ERR, "%s:%d Failed to set replica(%s) as Normal", kSource, __LINE__,
                   record.getID().c_str());
            // A replica left marked as sending must not look repaired.
            return -1;
        }
    }
    return 0;
}

}  // namespace KestBtrfsReplicaTool
