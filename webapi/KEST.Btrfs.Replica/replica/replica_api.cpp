// KEST.Btrfs.Replica, version 1: the handlers that a peer's engine calls.
// Ids and tokens from a request name files of this unit, so they must be
// UUID text; snapshot names must be one path component (the engine checks).
// A record made here holds its snapshots in the receive area only, a peer
// gets a receive token only for a directory of it that a replica of its own
// receives into, and a peer deletes nothing but a received snapshot there
// that no lock holds. The answer to "receive" names this unit's receive
// certificate, which the sender pins; without it no token is issued.
// The handlers run as the unprivileged web API account; every engine call
// runs inside a privilege section.
#include <syslog.h>

#include <string>

#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/receive_area.h"
#include "kestbtrfsreplica/receive_binding.h"
#include "kestbtrfsreplica/receive_certificate.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/replica_conf.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "kestbtrfsreplica/snap_replica.h"
#include "kestbtrfsreplica/utils.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"
#include "webapi/critical_section.h"

namespace KestBtrfsReplicaWebAPI {

using KEST::APIRequest;
using KEST::APIResponse;
using KestBtrfsReplica::ReplicaConf;
using KestBtrfsReplica::SnapReplica;
using KestBtrfsReplica::Utils;
using namespace KestBtrfsReplica::ERR;

namespace {

const APIRequest::PARAM_NECESSITY kRequired = APIRequest::PARAM_REQUIRED;
const APIRequest::PARAM_NECESSITY kOptional = APIRequest::PARAM_OPTIONAL;

KEST::APIParameter<std::string> text(const APIRequest *request, const char *name,
                                     APIRequest::PARAM_NECESSITY necessity = kRequired) {
    return request->GetAndCheckString(name, necessity, KestWebAPIFrame::IsNotEmpty);
}

// A required id or token: present, and UUID text.
bool isUUIDParam(const KEST::APIParameter<std::string> &param) {
    return !param.IsInvalid() && Utils::isUUIDText(param.Get());
}

// A path a peer asks this unit to receive into: absolute, without "..".
bool isPlainAbsolutePath(const std::string &path) {
    if (path.empty() || path[0] != '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// The directory that holds this unit's snapshots of the record: the
// destination of a local replica, else the source.
const std::string &snapshotDir(const ReplicaConf &conf) {
    return conf.isLocalDirection() ? conf.getDstPath() : conf.getSrcPath();
}

// 0 when path lies in the receive area; else 1012 off btrfs (a share's
// snapshot directory on another file system included), 1001 elsewhere.
int checkAreaPath(const std::string &path) {
    if (!Utils::isBtrfsPath(path)) return ERR_NONE_BTRFS_PATH;
    return KestBtrfsReplica::ReceiveArea::contains(path) ? ERR_SUCCESS : ERR_BAD_PARAMETERS;
}

// 0 when a receive token may be issued for path to this caller: to a caller
// of the web API host only for a directory of the receive area (as records
// are) that a replica of the caller's node receives into (1036 otherwise),
// to root's own tools (a local replica's send) for any directory on btrfs;
// else as checkAreaPath.
int checkReceivePath(const std::string &path) {
    if (!APIRequest::FromHostClient())
        return Utils::isBtrfsPath(path) ? ERR_SUCCESS : ERR_NONE_BTRFS_PATH;
    const int checked = checkAreaPath(path);
    if (checked != ERR_SUCCESS) return checked;
    return KestBtrfsReplica::ReceiveBinding::PeerReceivesInto(APIRequest::CallerSessionKey(), path)
               ? ERR_SUCCESS
               : ERR_REPLICA_NOT_EXIST;
}

// 0 when the paths of a record to be made on this unit lie in the receive
// area; else as checkAreaPath.
int checkRecordPaths(const std::string &src, const std::string &dst, bool local) {
    const int checked = checkAreaPath(src);
    return checked == ERR_SUCCESS && local ? checkAreaPath(dst) : checked;
}

void answer(APIResponse *response, int code, const Json::Value &data = Json::Value()) {
    if (code == ERR_SUCCESS)
        response->SetSuccess(data);
    else
        response->SetError(code);
}

}  // namespace

class ReplicaAPI {
public:
    static void Create(APIRequest *request, APIResponse *response) {
        auto src = text(request, "src_path");
        auto dst = text(request, "dst_path");
        auto node = text(request, "dstnodeid");
        auto additional = request->GetAndCheckObject("additional", kRequired, nullptr);
        auto id = text(request, "replica_id", kOptional);
        auto local = request->GetAndCheckBool("local", kRequired, nullptr);
        if (src.IsInvalid() || dst.IsInvalid() || node.IsInvalid() || id.IsInvalid() ||
            (id.IsSet() && !Utils::isUUIDText(id.Get())) || (!id.Get().empty() && local.Get())) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        std::string replicaId = id.Get();
        int ret;
        {
            KEST_CRITICAL_SECTION(section);
            ret = checkRecordPaths(src.Get(), dst.Get(), local.Get());
            if (ret == ERR_SUCCESS)
                ret = SnapReplica::Create(src.Get(), dst.Get(), node.Get(), additional.Get(),
                                          Json::Value(), replicaId, local.Get());
        }
        Json::Value data;
        data["replica_id"] = replicaId;
        answer(response, ret, data);
    }

    static void ListSnap(APIRequest *request, APIResponse *response) {
        auto id = text(request, "replica_id");
        if (!isUUIDParam(id)) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        ReplicaConf conf;
        int ret;
        {
            KEST_CRITICAL_SECTION(section);
            ret = ReplicaConf::Get(id.Get(), conf);
        }
        if (ret != ERR_SUCCESS) {
            response->SetError(ret);
            return;
        }
        if (!conf.isValid()) {
            response->SetError(ERR_CONFIG_INVALID);
            return;
        }
        const std::string &dir = snapshotDir(conf);
        Json::Value listing;
        bool listed;
        {
            KEST_CRITICAL_SECTION(section);
            listed = Utils::processListSnap(dir, listing);
        }
        // A directory that is missing lists as null: nothing is held there.
        answer(response, listed ? ERR_SUCCESS : ERR_SNAPSHOT_LIST, listing);
    }

    static void Get(APIRequest *request, APIResponse *response) {
        auto id = text(request, "replica_id");
        auto confInfo = request->GetAndCheckObject("confinfo", kRequired, nullptr);
        if (!isUUIDParam(id) || confInfo.IsInvalid()) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        ReplicaConf peer;
        ReplicaConf local;
        int ret;
        {
            KEST_CRITICAL_SECTION(section);
            SnapReplica replica(id.Get());
            peer.jsonToConf(confInfo.Get());
            section.Leave(__FILE_NAME__, __LINE__);
            KEST_CRITICAL_SECTION(again);
            ret = replica.GetLocal(local, peer);
        }
        Json::Value data;
        data["confinfo"] = local.toJson();
        answer(response, ret, data);
    }

    static void Receive(APIRequest *request, APIResponse *response) {
        auto path = text(request, "recv_path");
        if (path.IsInvalid() || !isPlainAbsolutePath(path.Get())) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        int refused;
        {
            KEST_CRITICAL_SECTION(section);
            refused = checkReceivePath(path.Get());
        }
        if (refused != ERR_SUCCESS) {
            response->SetError(refused);
            return;
        }
        int started;
        {
            KEST_CRITICAL_SECTION(section);
            started = KestBtrfsReplica::SnapReceiver::startService();
        }
        if (started != 0) {
            response->SetError(ERR_REPLICA_START_RECV_SERVER);
            return;
        }
        // The answer names the certificate the sender pins; without it the
        // receive is refused before a token exists.
        Json::Value data;
        bool named;
        {
            KEST_CRITICAL_SECTION(section);
            named = KestBtrfsReplica::ReceiveCertificate::NameIn(data);
        }
        if (!named) {
            response->SetError(ERR_REPLICA_START_RECV_SERVER,
                               KestBtrfsReplica::ReceiveCertificate::Unreadable());
            return;
        }
        std::string token;
        int issued;
        {
            KEST_CRITICAL_SECTION(section);
            issued = KestBtrfsReplica::RecvToken::genRecvToken(path.Get(), token);
        }
        if (issued == -2) {
            response->SetError(ERR_REPLICA_SYNCING);
        } else if (issued != 0) {
            response->SetError(ERR_REPLICA_GEN_TOKEN);
        } else {
            data["token"] = token;
            response->SetSuccess(data);
        }
    }

    static void SetToken(APIRequest *request, APIResponse *response) {
        auto id = text(request, "replica_id");
        auto token = text(request, "token");
        if (!isUUIDParam(id) || !isUUIDParam(token)) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        int ret;
        {
            KEST_CRITICAL_SECTION(section);
            ReplicaConf conf;
            ReplicaConf::Get(id.Get(), conf);
            conf.setToken(token.Get());
            ret = conf.Update(KestBtrfsReplica::UPDATE_TOKEN);
        }
        if (ret != ERR_SUCCESS) {
            syslog(LOG_ERR, "%s:%d config.Update() retval = %d", __FILE_NAME__, __LINE__, ret);
            response->SetError(ERR_CONFIG_UPDATE);
            return;
        }
        response->SetSuccess();
    }

    static void SetDirection(APIRequest *request, APIResponse *response) {
        auto id = text(request, "replica_id");
        auto direction = request->GetAndCheckInt("direction", kRequired, nullptr);
        if (!isUUIDParam(id) || direction.Get() < 0) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        int ret = ERR_UNKNOWN;
        {
            KEST_CRITICAL_SECTION(section);
            SnapReplica replica(id.Get());
            if (direction.Get() == KestBtrfsReplica::REPLICA_DIRECTION_IN)
                ret = replica.SetRoleReceiver(false);
            else if (direction.Get() == KestBtrfsReplica::REPLICA_DIRECTION_OUT)
                ret = replica.SetRoleSender(false);
        }
        answer(response, ret);
    }

    static void DeleteSubvol(APIRequest *request, APIResponse *response) {
        auto id = text(request, "replica_id");
        auto name = text(request, "snapshots");
        if (!isUUIDParam(id) || name.IsInvalid()) {
            response->SetError(ERR_BAD_PARAMETERS);
            return;
        }
        int ret;
        {
            KEST_CRITICAL_SECTION(section);
            ReplicaConf conf;
            ret = ReplicaConf::Get(id.Get(), conf) == ERR_SUCCESS && conf.isValid()
                      ? KestBtrfsReplica::ReceiveArea::deleteReceivedSnap(snapshotDir(conf),
                                                                          name.Get())
                      : ERR_SNAPSHOT_INVALID;
        }
        answer(response, ret);
    }

    static void StartRecvServer(APIRequest *, APIResponse *response) {
        int started;
        {
            KEST_CRITICAL_SECTION(section);
            started = KestBtrfsReplica::SnapReceiver::startService();
        }
        answer(response, started == 0 ? ERR_SUCCESS : ERR_REPLICA_START_RECV_SERVER);
    }
};

}  // namespace KestBtrfsReplicaWebAPI

namespace {

using KestBtrfsReplicaWebAPI::ReplicaAPI;

const char kAPI[] = "KEST.Btrfs.Replica";

const APITableEntry gTable[] = {
    {kAPI, 1, "create", ReplicaAPI::Create},
    {kAPI, 1, "list_snap", ReplicaAPI::ListSnap},
    {kAPI, 1, "get", ReplicaAPI::Get},
    {kAPI, 1, "receive", ReplicaAPI::Receive},
    {kAPI, 1, "set_token", ReplicaAPI::SetToken},
    {kAPI, 1, "set_direction", ReplicaAPI::SetDirection},
    {kAPI, 1, "delete_subvol", ReplicaAPI::DeleteSubvol},
    {kAPI, 1, "start_recv_server", ReplicaAPI::StartRecvServer},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
