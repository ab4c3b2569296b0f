// KEST.Replica.Share, version 1: the receiving side's methods that a sending
// peer calls, and the checks the operating system asks before a share's
// settings change or shares are deleted. Replica ids from a request name
// files of this unit, so they must be UUID text; an unknown id is never
// loaded. "share_configuration" may hold a share's key: it is never logged.
// "receive" gives a peer a token only for a share that a replica of its own
// receives into, and its answer names this unit's receive certificate,
// which the sender pins (without it no token is issued).
// The handlers run as the unprivileged web API account: every call that
// reads or changes shares, records or the receive service runs inside a
// privilege section.
#include "kestsharereplica/replica.h"

#include <syslog.h>

#include <memory>
#include <string>
#include <vector>

#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kest_volume.h"
#include "kestbtrfsreplica/log_line.h"
#include "kestbtrfsreplica/receive_binding.h"
#include "kestbtrfsreplica/receive_certificate.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/replica_conf.h"
#include "kestbtrfsreplica/replica_conf_updater.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "kestbtrfsreplica/utils.h"
#include "kestcore/error.h"
#include "kestsharereplica/error_code.h"
#include "kestsharereplica/utils.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"
#include "webapi/critical_section.h"

// Names from the peer reach these lines: they are escaped.
#define API_LOG(priority, format, ...)                                                  \
    KestBtrfsReplica::syslogEscaped(priority, "%s:%d " format, __FILE_NAME__, __LINE__, \
                                    ##__VA_ARGS__)
// Supplies three arguments at once: the core library's last error code, file and line. A format
// using it needs a matching "[0x%04X %s:%d]" as its last part, and its own arguments go before the
// macro.
#define API_CORE_ERR WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine()

namespace KestShareReplicaWebAPI {

using KEST::APIRequest;
using KEST::APIResponse;
using KestBtrfsReplica::ReplicaConf;
using KestShareReplica::ShareReplica;
using namespace KestShareReplica::ERR;

// Inside this namespace the plain name Utils means this class, so the helpers of the same name in
// KestShareReplica and KestBtrfsReplica have to be written with their namespace.
class Utils {
public:
    static bool IsNotEmpty(const std::string &text) { return !text.empty(); }
};

namespace {

const APIRequest::PARAM_NECESSITY kRequired = APIRequest::PARAM_REQUIRED;
const APIRequest::PARAM_NECESSITY kOptional = APIRequest::PARAM_OPTIONAL;

// The status answered for an id this unit has no record of; GetShareStatus starts from it and
// overwrites it only for a known replica.
const int kShareNone = -1;
// The one status that ShareDeleteConfirm reports under the demote warning. Any other value,
// kShareNone included, falls under the promote warning.
const int kShareDemoted = 2;
const int kRecvPort = 5566;
// Compared with WLIBCErrGet() after a failed KESTShareGet, to tell a share that does not exist
// from a lookup that failed for another reason.
const int kCoreNoShare = 0x1400;
// The two results of genRecvToken that Receive turns into errors; any other result is answered as
// an issued token.
const int kTokenBusy = -2;
const int kTokenFailed = -1;
// Codes answered by the two validate methods, in place of the ERR_ constants that the peer's
// methods use for bad parameters and a missing share.
const int kHookBadParameters = 403;
const int kHookNoShare = 402;
// A mask of plan status bits. One of them set on a replica of the share is enough for
// confirmShareSet to refuse the change.
const int kBusyPlan = KestBtrfsReplica::REPLICA_PLAN_SYNC | KestBtrfsReplica::REPLICA_PLAN_IMPORT |
                      KestBtrfsReplica::REPLICA_PLAN_EXPORT;

// Reads a string parameter with IsNotEmpty as its check, so a required name or id sent as "" comes
// back invalid and the handler needs no emptiness test of its own.
KEST::APIParameter<std::string> text(const APIRequest *request, const char *name,
                                     APIRequest::PARAM_NECESSITY necessity = kRequired) {
    return request->GetAndCheckString(name, necessity, Utils::IsNotEmpty);
}

KEST::APIParameter<Json::Value> object(const APIRequest *request, const char *name,
                                       APIRequest::PARAM_NECESSITY necessity = kRequired) {
    return request->GetAndCheckObject(name, necessity, nullptr);
}

// Validity is tested first, so the value is read only from a parameter that passed. The UUID test
// then keeps text such as "../x" from being used as an id.
bool isReplicaId(const KEST::APIParameter<std::string> &id) {
    return !id.IsInvalid() && KestBtrfsReplica::Utils::isUUIDText(id.Get());
}

// Whether this unit holds a record of that id; loading an unknown id is
// never needed and would leave state files behind.
bool isKnownReplica(const std::string &id) {
    // The UUID test stands before the lookup on purpose: && stops there, so text of another form
    // never reaches ReplicaConf::Get. Callers hold a privilege section, as the lookup reads
    // records.
    ReplicaConf conf;
    return KestBtrfsReplica::Utils::isUUIDText(id) && ReplicaConf::Get(id, conf) == 0;
}

// For a method whose helper already returns an answer code. The data goes out only with
// ERR_SUCCESS; an error sent this way carries its code alone, so errors with details call SetError
// themselves.
void answer(APIResponse *response, int code, const Json::Value &data = Json::Value()) {
    if (code == ERR_SUCCESS)
        response->SetSuccess(data);
    else
        response->SetError(code);
}

// The strings of an array; false when an element is not a string.
bool stringsOf(const Json::Value &array, std::vector<std::string> &out) {
    // On false, out may already hold the strings before the bad element: ["a", 5] returns false
    // with "a" in out. Callers must drop the list then, as ShareDeleteConfirm does by refusing the
    // request.
    if (!array.isArray()) return false;
    for (const Json::Value &item : array) {
        if (!item.isString()) return false;
        out.push_back(item.asString());
    }
    return true;
}

// The share's own replicas by id, in record order; the listing's code.
int listShareReplicas(std::vector<std::string> &ids) {
    // An object made without an id serves just to list; it stands for no replica. The callers take
    // 0 as success and anything else as a failed listing, in which case ids must not be relied on.
    const ShareReplica all;
    return all.List(ids);
}

// The first share replica whose share on this unit is share; null for none.
std::unique_ptr<ShareReplica> replicaOfShare(const std::vector<std::string> &ids,
                                             const std::string &share) {
    // Loads the replicas one after another and stops at the first match, so a share with several
    // replicas is judged by the first in record order. The ids should come from listShareReplicas,
    // so that none is unknown, and the call belongs inside a privilege section.
    for (const std::string &id : ids) {
        std::unique_ptr<ShareReplica> replica(new ShareReplica(id));
        if (replica->getSrcShare() == share) return replica;
    }
    return nullptr;
}

// Owner of a share record.
struct ShareRecord {
    // Filled through its address by KESTShareGet and freed when the record leaves scope, on every
    // return path. After a failed lookup the callers set it back to null, so that the destructor
    // frees nothing. Do not copy a record: both copies would free the same share.
    PKESTSHARE share = nullptr;
    ~ShareRecord() {
        if (share != nullptr) KESTShareFree(share);
    }
};

}  // namespace

class ReplicaAPI {
public:
    // Makes the share a peer will send into and answers the snapshot directory that
    // CreateRemoteShare reports. "srcshare" is the name of the share on this unit, as in Create.
    static void CreateShare(APIRequest *request, APIResponse *response) {
        auto name = text(request, "srcshare");
        auto volPath = text(request, "volpath", kOptional);
        auto config = object(request, "share_configuration", kOptional);
        if (name.IsInvalid() || volPath.IsInvalid()) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        std::string snapDir;
        int ret;
        {
            // The braces end the privilege section before the answer is built. What is needed
            // afterwards, here ret and snapDir, is therefore declared outside them; the other
            // handlers follow the same pattern.
            KEST_CRITICAL_SECTION(section);
            ret = KestShareReplica::Utils::CreateRemoteShare(name.Get(), volPath.Get(),
                                                             config.Get(), snapDir);
        }
        if (ret != ERR_SUCCESS) {
            API_LOG(LOG_ERR, "Failed to create remote share(%s) [0x%04X %s:%d]", name.Get().c_str(),
                    API_CORE_ERR);
            response->SetError(ret);
            return;
        }
        Json::Value data;
        data["dst_snap_path"] = snapDir;
        response->SetSuccess(data);
    }

    // An unknown id is no error here: the answer is a success with share_status -1. Even text that
    // is no UUID ends that way, because isKnownReplica turns it down before a ShareReplica is
    // built.
    static void GetShareStatus(APIRequest *request, APIResponse *response) {
        auto id = text(request, "replica_id");
        if (id.IsInvalid()) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        int status = kShareNone;
        {
            KEST_CRITICAL_SECTION(section);
            if (isKnownReplica(id.Get())) status = ShareReplica(id.Get()).getShareStatus();
        }
        Json::Value data;
        data["share_status"] = status;
        response->SetSuccess(data);
    }

    static void LockSnaps(APIRequest *request, APIResponse *response) {
        auto id = text(request, "replica_id");
        auto snapshots = object(request, "snapshots");
        if (!isReplicaId(id) || snapshots.IsInvalid()) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        std::string share;
        {
            KEST_CRITICAL_SECTION(section);
            if (isKnownReplica(id.Get())) share = ShareReplica(id.Get()).getSrcShare();
        }
        std::vector<std::string> names;
        // The parameter is an object that wraps the list under its own name, as in
        // {"snapshots":["S0","S1"]}. Elements that are not strings are passed over rather than
        // refused, so ["S0",5] yields S0 alone.
        const Json::Value &list = snapshots.Get()["snapshots"];
        if (list.isArray())
            for (const Json::Value &item : list)
                if (item.isString()) names.push_back(item.asString());
        {
            KEST_CRITICAL_SECTION(section);
            KestShareReplica::Utils::lockRecvShareSnaps(share, names);
        }
        response->SetSuccess();
    }

    static void UnlockSnaps(APIRequest *request, APIResponse *response) {
        auto id = text(request, "replica_id");
        if (!isReplicaId(id)) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        std::string share;
        std::vector<std::string> names;
        // Starts as a failure, so an id without a record takes the same road as a listing that
        // failed and is answered with ERR_SNAPSHOT_LIST. The names to unlock come from the
        // replica's own listing, not from the request.
        int listed = -1;
        {
            KEST_CRITICAL_SECTION(section);
            if (isKnownReplica(id.Get())) {
                const ShareReplica replica(id.Get());
                share = replica.getSrcShare();
                listed = replica.ListSnaps(names, false);
            }
        }
        if (listed != 0) {
            API_LOG(LOG_ERR, "Failed to list snaps, replicaID: (%s), err:(%d)", id.Get().c_str(),
                    listed);
            response->SetError(ERR_SNAPSHOT_LIST);
            return;
        }
        {
            KEST_CRITICAL_SECTION(section);
            KestShareReplica::Utils::unlockRecvShareSnaps(share, names);
        }
        response->SetSuccess();
    }

    static void RecvPreAction(APIRequest *request, APIResponse *response) {
        auto id = text(request, "replica_id");
        if (!isReplicaId(id)) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        int ret;
        {
            KEST_CRITICAL_SECTION(section);
            ret = KestShareReplica::Utils::recvPreAction(id.Get());
        }
        answer(response, ret);
    }

    static void RecvPostAction(APIRequest *request, APIResponse *response) {
        auto id = text(request, "replica_id");
        auto snapshot = text(request, "snapshots");
        auto meta = object(request, "snapshot_meta");
        if (!isReplicaId(id) || snapshot.IsInvalid() || meta.IsInvalid()) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        int ret;
        {
            KEST_CRITICAL_SECTION(section);
            // One request reports one snapshot with its metadata, while the helper takes lists;
            // each is passed as a list of one element.
            ret = KestShareReplica::Utils::recvPostAction(id.Get(), {snapshot.Get()}, {meta.Get()});
        }
        answer(response, ret);
    }

    static void ShareSetConfirm(APIRequest *request, APIResponse *response) {
        auto name = text(request, "name");
        auto shareInfo = object(request, "shareinfo");
        if (name.IsInvalid() || shareInfo.IsInvalid()) {
            response->SetError(kHookBadParameters);
            return;
        }
        const Json::Value &info = shareInfo.Get();
        // A missing key reads as null, which is no string, so an absent vol_path is refused here
        // as well as one of the wrong type.
        if (!info["vol_path"].isString()) {
            API_LOG(LOG_ERR, "Missing 'vol_path' in shareInfo object.[0x%04X %s:%d]", API_CORE_ERR);
            response->SetError(kHookBadParameters);
            return;
        }
        // A new name that is no string cannot be compared: refuse it rather
        // than let the conversion fail.
        if (!info["name"].isNull() && !info["name"].isString()) {
            response->SetError(kHookBadParameters);
            return;
        }
        const std::string newVolume = info["vol_path"].asString();
        // Without a new name this is "", which cannot equal the share's name, since text() refused
        // an empty one. Such a request therefore goes through the busy check in confirmShareSet
        // even when the volume stays the same.
        const std::string newName = info["name"].isString() ? info["name"].asString() : "";
        int ret;
        {
            KEST_CRITICAL_SECTION(section);
            ret = confirmShareSet(name.Get(), newName, newVolume);
        }
        answer(response, ret);
    }

    // Refuses a deletion by naming the shares that replicas use, grouped by warning. If "a" has a
    // replica with status 2 and "b" one with another status, the error data is
    // {"warning_replica_demote":["a"],"warning_replica_promote":["b"]}. Shares without a replica
    // are left out, and if none is left the deletion is confirmed.
    static void ShareDeleteConfirm(APIRequest *request, APIResponse *response) {
        auto names = request->GetAndCheckArray("name", kRequired, nullptr);
        std::vector<std::string> shares;
        if (names.IsInvalid() || !stringsOf(names.Get(), shares)) {
            response->SetError(kHookBadParameters);
            return;
        }
        std::vector<std::string> ids;
        Json::Value warnings(Json::objectValue);
        int listed;
        {
            KEST_CRITICAL_SECTION(section);
            listed = listShareReplicas(ids);
            // The listing's result is part of the loop condition: after a failed listing no share
            // is looked up, and the error is answered once the section has ended.
            for (size_t i = 0; listed == 0 && i < shares.size(); ++i) {
                const std::unique_ptr<ShareReplica> replica = replicaOfShare(ids, shares[i]);
                if (!replica) continue;
                const char *key = replica->getShareStatus() == kShareDemoted
                                      ? "warning_replica_demote"
                                      : "warning_replica_promote";
                warnings[key].append(shares[i]);
            }
        }
        if (listed != 0) {
            API_LOG(LOG_ERR, "Failed to list replication configure, errno %d.[0x%04X %s:%d]",
                    listed, API_CORE_ERR);
            response->SetError(ERR_SHARE_CHECK_FAILED);
            return;
        }
        if (warnings.empty()) {
            response->SetSuccess();
            return;
        }
        response->SetError(ERR_SHARE_USED_BY_REPLICAS, warnings);
    }

    // Hands out a receive token for a share's snapshot directory in a fixed order: find the share,
    // check the caller's claim to it, start the service, name the certificate, issue the token.
    // The token comes last so that a refusal in an earlier step leaves none behind.
    static void Receive(APIRequest *request, APIResponse *response) {
        auto name = text(request, "name");
        if (name.IsInvalid()) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        ShareRecord record;
        char dir[4096] = {};
        int got, dirMade = -1;
        // Stays true for a caller that does not come through the web API host, so local tools are
        // not tied to a replica. For a host client the binding check below decides.
        bool bound = true;
        {
            KEST_CRITICAL_SECTION(section);
            got = KESTShareGet(name.Get().c_str(), &record.share);
            if (got >= 0)
                dirMade = KESTShareSnapGetOrCreateSnapDir(record.share, dir, sizeof dir, 0);
            // A peer gets a token only for a share that a replica of its own
            // receives into.
            if (dirMade >= 0 && APIRequest::FromHostClient())
                bound = KestBtrfsReplica::ReceiveBinding::PeerReceivesInto(
                    APIRequest::CallerSessionKey(), dir);
            // The binding check needs the directory's path, so the path is fetched first with 0 as
            // last argument. This second call, with 1, runs only when the caller may receive, so a
            // refused peer does not get that far.
            if (dirMade >= 0 && bound)
                dirMade = KESTShareSnapGetOrCreateSnapDir(record.share, dir, sizeof dir, 1);
        }
        if (got < 0) {
            record.share = nullptr;
            if (WLIBCErrGet() == kCoreNoShare) {
                API_LOG(LOG_ERR, "Error: Share[%s] is not exists.", name.Get().c_str());
                response->SetError(ERR_SHARE_NOT_EXIST);
            } else {
                API_LOG(LOG_ERR, "Error: share[%s] get failed.[0x%04X %s:%d]", name.Get().c_str(),
                        API_CORE_ERR);
                response->SetError(ERR_UNKNOWN);
            }
            return;
        }
        if (dirMade < 0) {
            API_LOG(LOG_ERR, "Failed to get snap dir path for share[%s][0x%04X %s:%d]",
                    name.Get().c_str(), API_CORE_ERR);
            response->SetError(ERR_SHARE_SNAP_DIR);
            return;
        }
        // Another node's session, or a share that no replica of the peer receives into, gets the
        // same code as a busy token. The missing share and the missing directory are answered
        // before this test because it means nothing without a path.
        if (!bound) {
            response->SetError(ERR_RECV_TOKEN);
            return;
        }
        // Remembers a failed service start without ending the call. It matters again only if no
        // token can be made, where it replaces ERR_UNKNOWN as the more telling code.
        int failure = ERR_SUCCESS;
        int started;
        {
            KEST_CRITICAL_SECTION(section);
            started = KestBtrfsReplica::SnapReceiver::startService();
        }
        if (started != 0) {
            API_LOG(LOG_ERR, "Failed to start snap receiver, err: %d", started);
            failure = ERR_RECV_SERVER_START;
        }
        // The answer names the certificate the sender pins; without it the
        // receive is refused before a token exists.
        Json::Value data;
        bool named;
        {
            KEST_CRITICAL_SECTION(section);
            // Writes the certificate's entry straight into the answer, to which the token and port
            // are added later. On failure the error data names the certificate, so the peer's side
            // can tell this case from a service that did not start, which shares the code.
            named = KestBtrfsReplica::ReceiveCertificate::NameIn(data);
        }
        if (!named) {
            response->SetError(ERR_RECV_SERVER_START,
                               KestBtrfsReplica::ReceiveCertificate::Unreadable());
            return;
        }
        std::string token;
        int issued;
        {
            KEST_CRITICAL_SECTION(section);
            issued = KestBtrfsReplica::RecvToken::genRecvToken(dir, token);
        }
        // Busy is an expected state, for instance while a receive already holds the directory's
        // token, so it is answered without a log line.
        if (issued == kTokenBusy) {
            response->SetError(ERR_RECV_TOKEN);
            return;
        }
        if (issued == kTokenFailed) {
            API_LOG(LOG_ERR, "Failed to gen token[0x%04X %s:%d]", API_CORE_ERR);
            // Without a token there is nothing to send into, whatever the
            // service's state.
            response->SetError(failure != ERR_SUCCESS ? failure : ERR_UNKNOWN);
            return;
        }
        data["token"] = token;
        data["recv_port"] = kRecvPort;
        response->SetSuccess(data);
    }

    static void Get(APIRequest *request, APIResponse *response) {
        auto id = text(request, "replica_id");
        auto confInfo = object(request, "confinfo");
        if (id.IsInvalid() || confInfo.IsInvalid()) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        // The answer starts as a default configuration with empty share names, and only a known
        // replica replaces it. An unknown id thus gets a success with that blank configuration,
        // not an error.
        Json::Value conf = ReplicaConf().toJson();
        conf["srcshare"] = "";
        conf["dstshare"] = "";
        {
            KEST_CRITICAL_SECTION(section);
            if (isKnownReplica(id.Get())) {
                const ShareReplica replica(id.Get());
                conf = replica.getConf().toJson();
                conf["srcshare"] = replica.getSrcShare();
                conf["dstshare"] = replica.getDstShare();
            }
        }
        Json::Value data;
        data["confinfo"] = conf;
        response->SetSuccess(data);
    }

    // Sets up the receiving end in two steps, the share and then the replica's record. In the
    // record "srcshare" is the share on this unit, although data flows into it, and "dstshare" is
    // the peer's.
    static void Create(APIRequest *request, APIResponse *response) {
        auto srcShare = text(request, "srcshare");
        auto dstShare = text(request, "dstshare");
        auto dstNode = text(request, "dstnodeid");
        auto volPath = text(request, "volpath", kOptional);
        auto config = object(request, "share_configuration", kOptional);
        auto id = text(request, "replica_id", kOptional);
        // The id is read as optional, but isReplicaId still has to pass: this method makes up no
        // id of its own, and both units must know the replica by the same one.
        if (srcShare.IsInvalid() || dstShare.IsInvalid() || dstNode.IsInvalid() ||
            volPath.IsInvalid() || !isReplicaId(id)) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        std::string snapDir;
        int ret;
        {
            KEST_CRITICAL_SECTION(section);
            ret = KestShareReplica::Utils::CreateRemoteShare(srcShare.Get(), volPath.Get(),
                                                             config.Get(), snapDir);
        }
        if (ret != ERR_SUCCESS) {
            API_LOG(LOG_ERR, "Failed to create rmote share(%s) [0x%04X %s:%d]",
                    srcShare.Get().c_str(), API_CORE_ERR);
            response->SetError(ret);
            return;
        }
        Json::Value additional(Json::objectValue);
        additional["srcshare"] = srcShare.Get();
        additional["dstshare"] = dstShare.Get();
        {
            KEST_CRITICAL_SECTION(section);
            // The record's own path is the snapshot directory that CreateRemoteShare returned, so
            // the share has to be made first. REPLICA_DIRECTION_IN marks this unit as the
            // receiver.
            KestBtrfsReplica::ReplicaConfUpdater updater(
                id.Get(), snapDir, dstShare.Get(), dstNode.Get(), "",
                KestBtrfsReplica::REPLICA_DIRECTION_IN, additional);
            if (!updater.doUpdate()) {
                API_LOG(LOG_ERR, "Failed to create replica conf. id:%s", id.Get().c_str());
                ret = ERR_RECV_REPLICA_CREATE;
            }
        }
        {
            KEST_CRITICAL_SECTION(section);
            // Takes the share back when its record could not be stored. A failed removal is only
            // logged; the peer is told ERR_RECV_REPLICA_CREATE either way.
            if (ret != ERR_SUCCESS && KestShareReplica::Utils::deleteShare(srcShare.Get()) != 0)
                API_LOG(LOG_ERR, "Failed to delete share (%s) [0x%04X %s:%d]",
                        srcShare.Get().c_str(), API_CORE_ERR);
        }
        if (ret != ERR_SUCCESS) {
            response->SetError(ERR_RECV_REPLICA_CREATE);
            return;
        }
        Json::Value data;
        data["replica_id"] = id.Get();
        response->SetSuccess(data);
    }

    // Accepts the peer's call and changes nothing on this unit.
    static void FinishSync(APIRequest *, APIResponse *response) { response->SetSuccess(); }

private:
    // Decides whether a share may get a new name or volume; it must run inside the caller's
    // privilege section. A share without replicas may change freely, a replicated one may be
    // renamed while no plan is busy, and it may move only to a btrfs volume.
    static int confirmShareSet(const std::string &name, const std::string &newName,
                               const std::string &newVolume) {
        ShareRecord record;
        // A success that leaves no share is treated like a failure, because the path is read from
        // the record further down.
        if (KESTShareGet(name.c_str(), &record.share) < 0 || record.share == nullptr) {
            record.share = nullptr;
            if (WLIBCErrGet() == kCoreNoShare) {
                API_LOG(LOG_ERR, "Error: Share[%s] is not exists.", name.c_str());
                return kHookNoShare;
            }
            API_LOG(LOG_ERR, "Error: share[%s] get failed.[0x%04X %s:%d]", name.c_str(),
                    API_CORE_ERR);
            return ERR_SHARE_CHECK_FAILED;
        }
        char volume[KEST_VOLUME_PATH_SIZE] = {};
        if (VolumePathParseEx(record.share->szPath, volume) < 0) {
            API_LOG(LOG_ERR, "failed to get volume info of %s[0x%04X %s:%d]", record.share->szPath,
                    API_CORE_ERR);
            return ERR_SHARE_CHECK_FAILED;
        }
        // This compares text, so a vol_path of "/volume1/" counts as another volume than
        // "/volume1" and leads on to the replica and file system checks.
        const bool sameVolume = newVolume == volume;
        if (sameVolume && newName == name) return ERR_SUCCESS;
        std::vector<std::string> ids;
        const int listed = listShareReplicas(ids);
        if (listed != 0) {
            API_LOG(LOG_ERR, "Failed to list replication configure, errno %d.[0x%04X %s:%d]",
                    listed, API_CORE_ERR);
            return ERR_SHARE_CHECK_FAILED;
        }
        bool replicated = false;
        // Does not stop at the first replica of the share: a later one may be busy, and one busy
        // replica is enough to refuse.
        for (const std::string &id : ids) {
            const ShareReplica replica(id);
            if (replica.getSrcShare() != name) continue;
            if (replica.getConf().getPlanStatus() & kBusyPlan) {
                API_LOG(LOG_ERR, "Failed to Replication is busy[0x%04X %s:%d]", API_CORE_ERR);
                return ERR_SHARE_REPLICA_BUSY;
            }
            replicated = true;
        }
        // The target's file system matters only when a replicated share really moves, so a plain
        // rename ends here and the volume is not queried.
        if (!replicated || sameVolume) return ERR_SUCCESS;
        KESTVOLInfo info = {};
        if (KESTMountVolInfoGet(newVolume.c_str(), &info) < 0) {
            API_LOG(LOG_ERR, "Failed to get Dst Volume [%s] Info. [0x%04X %s:%d]",
                    newVolume.c_str(), API_CORE_ERR);
            return ERR_SHARE_CHECK_FAILED;
        }
        if (info.svi_fsType == FSTYPE_BTRFS) return ERR_SUCCESS;
        API_LOG(LOG_ERR,
                "Replica share [%s] cannot move to non-btrfs volume fstype [%d]. [0x%04X %s:%d]",
                name.c_str(), static_cast<int>(info.svi_fsType), API_CORE_ERR);
        return ERR_SHARE_MOVE_NOT_BTRFS;
    }
};

}  // namespace KestShareReplicaWebAPI

namespace {

using KestShareReplicaWebAPI::ReplicaAPI;

const char kAPI[] = "KEST.Replica.Share";

#ifndef SHARE_API_OLDER_BUILD
// The first field of the last row is null and marks the end, since GetAPITable hands out a bare
// pointer without a length. New methods go above that row.
const APITableEntry gTable[] = {
    {kAPI, 1, "create_share", ReplicaAPI::CreateShare},
    {kAPI, 1, "get_share_status", ReplicaAPI::GetShareStatus},
    {kAPI, 1, "lock_snap", ReplicaAPI::LockSnaps},
    {kAPI, 1, "unlock_snap", ReplicaAPI::UnlockSnaps},
    {kAPI, 1, "pre_recv", ReplicaAPI::RecvPreAction},
    {kAPI, 1, "post_recv", ReplicaAPI::RecvPostAction},
    {kAPI, 1, "validate_share_set", ReplicaAPI::ShareSetConfirm},
    {kAPI, 1, "validate_share_delete", ReplicaAPI::ShareDeleteConfirm},
    {kAPI, 1, "receive", ReplicaAPI::Receive},
    {kAPI, 1, "get", ReplicaAPI::Get},
    {kAPI, 1, "create", ReplicaAPI::Create},
    {kAPI, 1, "sync_finish", ReplicaAPI::FinishSync},
    {nullptr, 0, nullptr, nullptr},
};
#else
// The methods of the older builds, for tests of the sending side's roads
// towards such a peer.
const APITableEntry gTable[] = {
    {kAPI, 1, "receive", ReplicaAPI::Receive},
    {kAPI, 1, "get", ReplicaAPI::Get},
    {kAPI, 1, "create", ReplicaAPI::Create},
    {nullptr, 0, nullptr, nullptr},
};
#endif

}  // namespace

// C linkage keeps the exported name unmangled, so it can be looked up by name in the built
// library. The table is static, and the caller must not free it.
extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
