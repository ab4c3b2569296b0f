// The web API "KEST.Replica.Volume": what the sending side of a volume
// replica asks of the receiving unit. No handler raises privilege; every
// parameter is read first, and a bad one is answered 3000 before any call.
#include "kestvolumereplica/replica.h"

#include <syslog.h>

#include <string>
#include <vector>

#include "kestbtrfsreplica/log_line.h"
#include "kestcore/error.h"
#include "kestvolumereplica/error_code.h"
#include "kestvolumereplica/utils.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"
#include "webapi/critical_section.h"

namespace KestVolumeReplicaWebAPI {

using KEST::APIRequest;
using KestVolumeReplica::VOLUME_REPLICA_ERR_BAD_PARAMETERS;
using KestVolumeReplica::VOLUME_REPLICA_ERR_LIST_SNAPSHOT;
using KestVolumeReplica::VolumeReplica;

// Inside this namespace the plain name Utils means this class, so the library's own has to be
// written KestVolumeReplica::Utils.
class Utils {
public:
    static bool IsNotEmpty(const std::string &text) { return KestWebAPIFrame::IsNotEmpty(text); }
};

namespace {

// The names of {"snapshots": [names]}; elements that are not strings are
// left out, and anything but an array gives none.
std::vector<std::string> snapshotNames(const Json::Value &object) {
    // Order and duplicates are kept: [5,"S9","S9"] gives S9 twice.
    std::vector<std::string> names;
    const Json::Value &list = object["snapshots"];
    // Needed because JsonCpp also iterates over an object's member values: {"a":"S1"} would
    // otherwise yield S1.
    if (!list.isArray()) return names;
    for (const Json::Value &name : list)
        if (name.isString()) names.push_back(name.asString());
    return names;
}

// The first element of theirs with the same "snap_name" and "ruuid" (as JSON
// values) as mine; elements that are not objects match nothing.
bool holdsSame(const Json::Value &theirs, const Json::Value &mine) {
    // The name alone is not enough: S1 with ruuid "u1" does not match S1 with "u2". isObject() is
    // tested before isMember(), which JsonCpp allows only on objects and null.
    if (!theirs.isArray()) return false;
    for (const Json::Value &other : theirs)
        if (other.isObject() && other.isMember("snap_name") && other.isMember("ruuid") &&
            other["snap_name"] == mine["snap_name"] && other["ruuid"] == mine["ruuid"])
            return true;
    return false;
}

// Locks or unlocks the named snapshots of the replica's volume on this node;
// the outcome is the library's to log, the answer is always a success.
void changeLocks(APIRequest *request, KEST::APIResponse *response, bool lock) {
    // Shared by lock_snap and unlock_snap, so both need "snapshots" as an object. One without a
    // usable array inside still passes and gives an empty list of names.
    auto replicaId =
        request->GetAndCheckString("replica_id", APIRequest::PARAM_REQUIRED, Utils::IsNotEmpty);
    auto snapshots = request->GetAndCheckObject("snapshots", APIRequest::PARAM_REQUIRED, nullptr);
    if (replicaId.IsInvalid() || snapshots.IsInvalid()) {
        response->SetError(VOLUME_REPLICA_ERR_BAD_PARAMETERS);
        return;
    }
    // The volume comes from the replica's record, not from the request; the caller supplies only
    // the id and the snapshot names.
    const VolumeReplica replica(replicaId.Get());
    const std::vector<std::string> names = snapshotNames(snapshots.Get());
    if (lock)
        KestVolumeReplica::Utils::lockVolumeSnaps(replica.getSrcVolume(), names);
    else
        KestVolumeReplica::Utils::unlockVolumeSnaps(replica.getSrcVolume(), names);
    response->SetSuccess();
}

}  // namespace

// Stateless handlers with the signature the table below expects. Each path through a handler sets
// the response exactly once; a new early exit has to set it too before it returns.
class ReplicaAPI {
public:
    // CreateRemoteVolume fills path, which goes back to the sender as dst_snap_path only when the
    // call returns 0. Any other return value is passed on unchanged as the error code.
    static void CreateVolume(APIRequest *request, KEST::APIResponse *response) {
        auto volume =
            request->GetAndCheckString("srcvolume", APIRequest::PARAM_REQUIRED, Utils::IsNotEmpty);
        auto volpath =
            request->GetAndCheckString("volpath", APIRequest::PARAM_OPTIONAL, Utils::IsNotEmpty);
        auto conf =
            request->GetAndCheckObject("volume_configuration", APIRequest::PARAM_OPTIONAL, nullptr);
        if (volume.IsInvalid() || volpath.IsInvalid()) {
            response->SetError(VOLUME_REPLICA_ERR_BAD_PARAMETERS);
            return;
        }
        std::string path;
        const int ret =
            KestVolumeReplica::Utils::CreateRemoteVolume(volume.Get(), conf.Get(), path);
        // Logged before the answer is set, so the WLIBC error values are read straight after the
        // call that failed.
        if (ret != 0) {
            // The name is the peer's: escaped, so that it cannot forge lines.
            KestBtrfsReplica::syslogEscaped(
                LOG_ERR, "%s:%d Failed to create remote volume(%s) [0x%04X %s:%d]", __FILE_NAME__,
                __LINE__, volume.Get().c_str(), WLIBCErrGet(), WLIBCErrorGetFile(),
                WLIBCErrorGetLine());
            response->SetError(ret);
            return;
        }
        Json::Value data(Json::objectValue);
        data["dst_snap_path"] = path;
        response->SetSuccess(data);
    }

    // Once the id is not empty the answer is a success whatever the status is; the sender has to
    // read volume_status to learn the replica's state.
    static void GetVolumeStatus(APIRequest *request, KEST::APIResponse *response) {
        auto replicaId =
            request->GetAndCheckString("replica_id", APIRequest::PARAM_REQUIRED, Utils::IsNotEmpty);
        if (replicaId.IsInvalid()) {
            response->SetError(VOLUME_REPLICA_ERR_BAD_PARAMETERS);
            return;
        }
        const VolumeReplica replica(replicaId.Get());
        Json::Value data(Json::objectValue);
        data["volume_status"] = replica.getVolumeStatus();
        response->SetSuccess(data);
    }

    // Stays compiled even when KEST_REPLICA_VOLUME_WITHOUT_LOCK_SNAP is defined; the macro removes
    // only the table row, and with it the way to call this by name.
    static void LockSnaps(APIRequest *request, KEST::APIResponse *response) {
        changeLocks(request, response, true);
    }

    // Unlike the share API's unlock_snap, which accepts a replica id alone, this one is refused
    // with 3000 when "snapshots" is missing.
    static void UnlockSnaps(APIRequest *request, KEST::APIResponse *response) {
        changeLocks(request, response, false);
    }

    // Hands the id to the library's recvPreAction and passes a non-zero result on as the error
    // code; success carries no data.
    static void RecvPreAction(APIRequest *request, KEST::APIResponse *response) {
        auto replicaId =
            request->GetAndCheckString("replica_id", APIRequest::PARAM_REQUIRED, Utils::IsNotEmpty);
        if (replicaId.IsInvalid()) {
            response->SetError(VOLUME_REPLICA_ERR_BAD_PARAMETERS);
            return;
        }
        const int ret = KestVolumeReplica::Utils::recvPreAction(replicaId.Get());
        if (ret != 0)
            response->SetError(ret);
        else
            response->SetSuccess();
    }

    // Here "snapshots" is one non-empty name in a string, not the object lock_snap takes, and
    // snapshot_meta describes that one snapshot.
    static void RecvPostAction(APIRequest *request, KEST::APIResponse *response) {
        auto replicaId =
            request->GetAndCheckString("replica_id", APIRequest::PARAM_REQUIRED, Utils::IsNotEmpty);
        auto snapshot =
            request->GetAndCheckString("snapshots", APIRequest::PARAM_REQUIRED, Utils::IsNotEmpty);
        auto meta =
            request->GetAndCheckObject("snapshot_meta", APIRequest::PARAM_REQUIRED, nullptr);
        if (replicaId.IsInvalid() || snapshot.IsInvalid() || meta.IsInvalid()) {
            response->SetError(VOLUME_REPLICA_ERR_BAD_PARAMETERS);
            return;
        }
        // The library takes lists, so the name and its metadata each go in as a list of one
        // element.
        const int ret = KestVolumeReplica::Utils::recvPostAction(replicaId.Get(), {snapshot.Get()},
                                                                 {meta.Get()});
        if (ret != 0)
            response->SetError(ret);
        else
            response->SetSuccess();
    }

    // Answers which of the sender's snapshots this unit holds too, in the order of this unit's own
    // list. With S1/u1 and S2/u2 here and S1/u1 and S2/u9 sent, the answer is ["S1"].
    static void ListSnaps(APIRequest *request, KEST::APIResponse *response) {
        auto volume = request->GetAndCheckString("volume_name", APIRequest::PARAM_REQUIRED,
                                                 Utils::IsNotEmpty);
        auto local = request->GetAndCheckObject("localsnaps", APIRequest::PARAM_REQUIRED, nullptr);
        // The name becomes a path on this unit: only "volumeN" passes.
        if (volume.IsInvalid() || local.IsInvalid() ||
            !KestVolumeReplica::Utils::isVolumeName(volume.Get())) {
            response->SetError(VOLUME_REPLICA_ERR_BAD_PARAMETERS);
            return;
        }
        Json::Value mine(Json::objectValue);
        // A failed listing is an error of its own, so that the sender cannot mistake it for having
        // no snapshot in common.
        if (!KestVolumeReplica::Utils::processListSnap(volume.Get().c_str(), mine)) {
            response->SetError(VOLUME_REPLICA_ERR_LIST_SNAPSHOT);
            return;
        }
        // If this is missing or no array, holdsSame matches nothing and the answer is the plain
        // success below.
        const Json::Value &theirs = local.Get()["snapshots"];
        Json::Value names(Json::arrayValue);
        for (const Json::Value &snap : mine["snapshots"])
            if (holdsSame(theirs, snap)) names.append(snap["snap_name"]);
        // With nothing in common the success has no "snapshots" member at all, not an empty array;
        // the sender has to take its absence as none.
        if (names.empty()) {
            response->SetSuccess();
            return;
        }
        Json::Value data(Json::objectValue);
        data["snapshots"] = names;
        response->SetSuccess(data);
    }
};

}  // namespace KestVolumeReplicaWebAPI

namespace {

using KestVolumeReplicaWebAPI::ReplicaAPI;

// GetAPITable hands out only a pointer and no count, so the null row is what marks the end. New
// rows go before it.
const APITableEntry gTable[] = {
    {"KEST.Replica.Volume", 1, "create_volume", ReplicaAPI::CreateVolume},
    {"KEST.Replica.Volume", 1, "get_volume_status", ReplicaAPI::GetVolumeStatus},
#ifndef KEST_REPLICA_VOLUME_WITHOUT_LOCK_SNAP
    {"KEST.Replica.Volume", 1, "lock_snap", ReplicaAPI::LockSnaps},
#endif
    {"KEST.Replica.Volume", 1, "unlock_snap", ReplicaAPI::UnlockSnaps},
    {"KEST.Replica.Volume", 1, "pre_recv", ReplicaAPI::RecvPreAction},
    {"KEST.Replica.Volume", 1, "post_recv", ReplicaAPI::RecvPostAction},
    {"KEST.Replica.Volume", 1, "list_snaps", ReplicaAPI::ListSnaps},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

// extern "C" keeps the symbol name unmangled, so it can be looked up by name in the loaded
// library. The table is static: the caller must not free it, and it is valid only while the
// library stays loaded.
extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
