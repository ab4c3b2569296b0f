#include "plan_checks.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

#include "json_ext.h"
#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kest_volume_snapshot.h"
#include "kestbtrfsreplica/btrfs_replica_def.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "kestcore/list.h"
#include "kestdr/cache.h"
#include "kestdr/err.h"
#include "kestdr/op_status.h"
#include "kestdr/utils.h"
#include "plan_check.h"
#include "plan_replica.h"
#include "plan_roles.h"
#include "plan_takeover.h"
#include "site_copy.h"
#include "site_fetch.h"
#include "webapi/webapi_paths.h"

namespace KestDR {
namespace Check {

namespace {

// How long a receive daemon has to accept a connection.
constexpr int kConnectTimeoutMs = 3000;

struct AddrInfoFree {
    void operator()(addrinfo *list) const { freeaddrinfo(list); }
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool connectOnce(const addrinfo &ai) {
    Fd fd(socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
    if (fd.get() < 0) return false;
    if (connect(fd.get(), ai.ai_addr, ai.ai_addrlen) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{fd.get(), POLLOUT, 0};
    if (poll(&p, 1, kConnectTimeoutMs) != 1) return false;
    int err = 0;
    socklen_t len = sizeof(err);
    return getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// Whether something accepts TCP connections at addr:port.
bool accepts(const std::string &addr, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *raw = nullptr;
    if (getaddrinfo(addr.c_str(), std::to_string(port).c_str(), &hints, &raw) != 0) return false;
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    for (const addrinfo *ai = list.get(); ai != nullptr; ai = ai->ai_next)
        if (connectOnce(*ai)) return true;
    return false;
}

bool shareExists(const std::string &name) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name.c_str(), &share) != 0 || share == nullptr) return false;
    KESTShareFree(share);
    return true;
}

int shareSnapshotCount(const std::string &name) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name.c_str(), &share) != 0 || share == nullptr) return -1;
    PKESTSNAPENUM snaps = nullptr;
    // The listing answers the number of snapshots listed.
    const int count = KESTShareSnapList(share, &snaps);
    if (snaps) KESTShareSnapEnumFree(snaps);
    KESTShareFree(share);
    return count;
}

int volumeSnapshotCount(const std::string &volume) {
    PWLIBSZLIST list = WLIBCSzListAlloc(512);
    if (list == nullptr) return -1;
    const int count = KESTVolumeSnapList(volume.c_str(), &list) == 0 ? list->nItem : -1;
    WLIBCSzListFree(list);
    return count;
}

bool volumeExists(const std::string &volume) {
    struct stat st {};
    return Utils::IsNameComponent(volume) && stat(("/" + volume).c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

int fail(int code, Json::Value &msg, const Json::Value &why) {
    msg = why;
    return code;
}

int planRow(DRPlan &plan, Json::Value &msg) {
    if (plan.GetPlanId().empty()) return fail(ERR::PLAN_NOT_FOUND, msg, "no such plan");
    PlanDB db;
    DRPlan stored;
    if (!db.Get(plan.GetPlanId(), stored)) return fail(db.GetErrCode(), msg, db.GetErrMsg());
    plan = stored;
    return ERR::SUCCESS;
}

int role(const DRPlan &plan, int wanted, Json::Value &msg) {
    if (plan.GetRole() == wanted) return ERR::SUCCESS;
    // A DR site that failed over holds the writable copy, yet the main
    // site's steps are not its own until a reprotect makes it main site.
    if (wanted == DR_ROLE_MAIN_SITE && plan.GetStatus() == DR_PLAN_STATUS_FAILOVERED)
        return fail(ERR::WRONG_ROLE, msg,
                    "this unit failed over and is still the plan's DR site: a reprotect from "
                    "here makes it the main site");
    return fail(ERR::WRONG_ROLE, msg,
                std::string("this unit is not the plan's ") +
                    (wanted == DR_ROLE_MAIN_SITE ? "main site" : "DR site"));
}

// The plan failed over, as this unit's row says.
int notFailedOver(const DRPlan &plan, Json::Value &msg) {
    if (plan.GetStatus() != DR_PLAN_STATUS_FAILOVERED) return ERR::SUCCESS;
    return fail(ERR::WRONG_STATE, msg,
                plan.GetRole() == DR_ROLE_MAIN_SITE
                    ? "the DR site failed over: reprotect from there, or undo the failover there"
                    : "this unit failed over: reprotect from here, or undo the failover here");
}

int opReady(const DRPlan &plan, Json::Value &msg, bool onlyTransfers) {
    ReplicaOPInfoAccessor accessor(plan.GetPlanId());
    ReplicaOPInfo info;
    if (!accessor.GetReplicaOPInfo(info))
        return fail(accessor.GetErrCode(), msg, accessor.GetErrMsg());
    const PlanOPStatus op = info.GetOPStatus();
    const bool busy = onlyTransfers ? (op.IsExport() || op.IsImport()) : !op.IsReady();
    if (busy) return fail(ERR::PLAN_BUSY, msg, "running: " + op.ToStr());
    return ERR::SUCCESS;
}

}  // namespace

std::string NoTargetHere(int targetType, const std::string &name) {
    const char *kind = targetType == DR_TARGET_SHARE    ? "share"
                       : targetType == DR_TARGET_VOLUME ? "volume"
                       : targetType == DR_TARGET_LUN    ? "LUN"
                                                        : "target";
    return std::string("there is no ") + kind + " " + name + " on this unit";
}

int ReplicaRecord(const DRPlan &plan, Json::Value &msg) {
    if (plan.GetTargetType() != DR_TARGET_SHARE && plan.GetTargetType() != DR_TARGET_VOLUME)
        return fail(ERR::NOT_SUPPORTED, msg, "no replica for this target type");
    // The record must be the one of this unit's copy, where that copy is now.
    std::string why;
    if (!ReplicaNamesCopy(plan.GetTargetType(), plan.GetReplicaId(), LocalTargetName(plan), why))
        return fail(ERR::REPLICA_ERROR, msg, why);
    return ERR::SUCCESS;
}

int TargetPresent(const DRPlan &plan, Json::Value &msg) {
    const std::string name = LocalTargetName(plan);
    bool ok = false;
    if (plan.GetTargetType() == DR_TARGET_SHARE)
        ok = shareExists(name);
    else if (plan.GetTargetType() == DR_TARGET_VOLUME)
        ok = volumeExists(name);
    else
        return fail(ERR::NOT_SUPPORTED, msg, "LUN plans are not supported here");
    return ok ? ERR::SUCCESS
              : fail(ERR::TARGET_NOT_FOUND, msg, NoTargetHere(plan.GetTargetType(), name));
}

int Snapshots(const DRPlan &plan, Json::Value &msg) {
    const std::string name = LocalTargetName(plan);
    int count = -1;
    if (plan.GetTargetType() == DR_TARGET_SHARE)
        count = shareSnapshotCount(name);
    else if (plan.GetTargetType() == DR_TARGET_VOLUME)
        count = volumeSnapshotCount(name);
    else
        return fail(ERR::NOT_SUPPORTED, msg, "LUN plans are not supported here");
    if (count < 0) return fail(ERR::TARGET_NOT_FOUND, msg, "cannot list snapshots of " + name);
    return count > 0 ? ERR::SUCCESS : fail(ERR::SNAPSHOT_NOT_FOUND, msg, "no snapshot of " + name);
}

int ReceiveDaemonAccepts(const DRPlan &plan, Json::Value &msg) {
    // Only the main site sends.
    if (plan.IsToLocal() || plan.GetRole() != DR_ROLE_MAIN_SITE) return ERR::SUCCESS;
    const ReplicaConn conn = Utils::GetPlanRemoteReplicaConn(plan.GetPlanId());
    if (!conn.IsValid() || !accepts(conn.GetAddr(), conn.GetPort()))
        return fail(ERR::PEER_UNREACHABLE, msg,
                    "the receive daemon at " + conn.GetAddr() + ":" +
                        std::to_string(conn.GetPort()) + " does not answer");
    return ERR::SUCCESS;
}

namespace {

// An operation that only collects the error of a call or condition shared
// with the operations.
class ErrProbe : public DROperation {
public:
    bool Run(bool) override { return false; }
};

// The other site is asked for its answer of the plan, which this unit's
// cache then keeps: a site that answers is reachable, with the plan or not.
int peerReachable(const DRPlan &plan, Json::Value &msg) {
    const Cache::PeerOutcome probed = Cache::ProbePeer(plan);
    if (probed.code == ERR::SUCCESS || probed.code == ERR::PEER_PLAN_GONE) return ERR::SUCCESS;
    return fail(probed.code, msg, probed.msg);
}

// The other site's answer of the plan, asked live, once for the tests of a
// check (they run within a second): PEER_HAS_PLAN, PEER_NOT_FAILED_OVER and
// ONE_WRITABLE read the same answer.
const Cache::PeerOutcome &livePeer(const DRPlan &plan) {
    static std::string planId;
    static time_t askedAt = 0;
    static Cache::PeerOutcome outcome(ERR::UNKNOWN, Json::Value());
    const time_t now = time(nullptr);
    if (planId != plan.GetPlanId() || now - askedAt > 1) {
        outcome = Cache::AskRemoteSite(plan);
        planId = plan.GetPlanId();
        askedAt = now;
    }
    return outcome;
}

// Only a site that answers without the plan fails: one that does not answer
// leaves it unknown here (PEER_REACHABLE says so where it matters).
int peerHasPlan(const DRPlan &plan, Json::Value &msg) {
    if (plan.IsToLocal()) return ERR::SUCCESS;
    const Cache::PeerOutcome &asked = livePeer(plan);
    return asked.code == ERR::PEER_PLAN_GONE ? fail(asked.code, msg, asked.msg) : ERR::SUCCESS;
}

// A main site that was not told of its DR site's failover (it was out of
// reach) learns it here, as its sync and switchover would from the replica.
int peerNotFailedOver(const DRPlan &plan, Json::Value &msg) {
    if (plan.IsToLocal() || plan.GetRole() != DR_ROLE_MAIN_SITE) return ERR::SUCCESS;
    const Cache::PeerOutcome &asked = livePeer(plan);
    if (asked.code != ERR::SUCCESS || asked.answer["role"].asInt() != DR_ROLE_DR_SITE ||
        asked.answer["status"].asInt() != DR_PLAN_STATUS_FAILOVERED)
        return ERR::SUCCESS;
    return fail(ERR::WRONG_STATE, msg,
                "the DR site failed over: its copy is writable; reprotect from there, or undo "
                "the failover there");
}

// Both copies writable: a failover that left the main site's copy writable
// (forced, or while the main site was out of reach).
int oneWritable(const DRPlan &plan, Json::Value &msg) {
    if (plan.IsToLocal() || !LocalCopyWritable(plan)) return ERR::SUCCESS;
    const Cache::PeerOutcome &asked = livePeer(plan);
    if (asked.code != ERR::SUCCESS || !asked.answer["copy_writable"].isBool() ||
        !asked.answer["copy_writable"].asBool())
        return ERR::SUCCESS;
    return fail(ERR::WRONG_STATE, msg,
                plan.GetRole() == DR_ROLE_MAIN_SITE
                    ? "both copies are writable: the DR site failed over; reprotect from there "
                      "(what this copy holds is kept as a snapshot), or undo the failover there"
                    : "both copies are writable: the main site's copy stayed writable through "
                      "this unit's failover; reprotect from here (what the main site holds is "
                      "kept there as a snapshot), or undo the failover");
}

int notTakenOver(const DRPlan &plan, Json::Value &msg) {
    return plan.GetStatus() == DR_PLAN_STATUS_FAILOVERED && LocalCopyWritable(plan)
               ? fail(ERR::WRONG_STATE, msg, "the plan is failed over already")
               : ERR::SUCCESS;
}

// The port the unit's web API host serves peers on: its https port, else its
// http port, as its configuration names them (the host's own defaults when
// it names none).
int webApiHostPort() {
    int https = 8443, http = 8080;
    std::ifstream in(KEST::kWebAPIHostConfigPath);
    Json::Value conf;
    if (in && JsonExt::fromString(std::string(std::istreambuf_iterator<char>(in), {}), conf)) {
        JsonExt::getInt(conf, "https_port", https);
        JsonExt::getInt(conf, "http_port", http);
    }
    return https > 0 ? https : http;
}

// The other site reaches this one through its web API host; a DR site
// receives through its receive daemon, which the package service starts
// when it does not run (as a receive would have it started).
int siteServices(const DRPlan &plan, Json::Value &msg) {
    if (!plan.IsToLocal()) {
        const int port = webApiHostPort();
        if (port <= 0 || !accepts("localhost", port))
            return fail(ERR::SERVICE_DOWN, msg,
                        "this unit's web API host does not answer on port " + std::to_string(port) +
                            ": the other site cannot reach this one until it runs again");
    }
    if (plan.GetRole() != DR_ROLE_DR_SITE && !plan.IsToLocal()) return ERR::SUCCESS;
    if (KestBtrfsReplica::SnapReceiver::startService() != 0 ||
        !accepts("localhost", KestBtrfsReplica::SNAP_REPLICA_PORT))
        return fail(ERR::SERVICE_DOWN, msg,
                    "this unit's receive daemon does not run on port " +
                        std::to_string(KestBtrfsReplica::SNAP_REPLICA_PORT) +
                        " and cannot be started: no sync can reach this site");
    return ERR::SUCCESS;
}

// A condition an operation refuses on, answered as a test.
int asTest(bool (*condition)(const DRPlan &, DROperation &), const DRPlan &plan, Json::Value &msg) {
    ErrProbe probe;
    if (condition(plan, probe)) return ERR::SUCCESS;
    return fail(probe.GetErrCode(), msg, probe.GetErrMsg());
}

bool hasFailoverSnapshot(const DRPlan &plan, DROperation &op) {
    std::string newest;
    return FindFailoverSnapshot(plan, newest, op);
}

// The peer test as the plan's connection cache last found it (refreshed when
// stale; a read gives only data of the cache's types).
int cachedPeerReachable(const DRPlan &plan, Json::Value &msg) {
    const Json::Value conn = Cache::PlanConnStatusCache(plan).GetData();
    if (conn.isNull()) return peerReachable(plan, msg);
    // A site that answered without the plan did answer.
    if (conn["conn_status"].asBool() || conn["err_code"].asInt() == ERR::PEER_PLAN_GONE)
        return ERR::SUCCESS;
    return fail(conn["err_code"].asInt(), msg, conn["err_msg"]);
}

// A test answered by a boolean of the cached site answer (checked valid).
int cachedFlag(const Json::Value &site, const char *name, int code, const std::string &why,
               Json::Value &msg) {
    return site[name].asBool() ? ERR::SUCCESS : fail(code, msg, why);
}

int pkgRunning(Json::Value &msg) {
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.IsOpen()) return fail(ERR::DB_ERROR, msg, "the plan database does not open");
    return ERR::SUCCESS;
}

}  // namespace

const char *TestName(Test test) {
    static const char *const names[] = {
        "pkg_running",     "plan_row",       "op_ready",       "main_site_role",
        "dr_site_role",    "replica_record", "target_present", "snapshots",
        "not_failed_over", "not_eximport",   "test_present",   "peer_reachable",
        "failed_over",     "took_over",      "peer_took_over", "failover_snapshot",
        "testable_target", "peer_has_plan",  "site_services",  "peer_not_failed_over",
        "one_writable",    "main_site_gone", "not_taken_over"};
    return names[test];
}

int RunTest(Test test, DRPlan &plan, Json::Value &msg, const Json::Value *site) {
    // Only a site answer of this very plan is used; anything else runs live.
    if (site != nullptr && !Cache::IsValidSiteAnswer(*site, plan.GetPlanId())) site = nullptr;
    if (site != nullptr) {
        const std::string name = LocalTargetName(plan);
        switch (test) {
            case REPLICA_RECORD:
                return cachedFlag(*site, "replica_existed", ERR::REPLICA_ERROR,
                                  "no replica record " + plan.GetReplicaId(), msg);
            case TARGET_PRESENT:
                return cachedFlag(*site, "target_existed", ERR::TARGET_NOT_FOUND,
                                  NoTargetHere(plan.GetTargetType(), name), msg);
            case SNAPSHOTS:
                return cachedFlag(*site, "has_snap", ERR::SNAPSHOT_NOT_FOUND,
                                  "no snapshot of " + name, msg);
            case TEST_PRESENT:
                return (*site)["testfailover_info"].empty()
                           ? fail(ERR::TARGET_NOT_FOUND, msg, "the plan has no test failover copy")
                           : ERR::SUCCESS;
            case PEER_REACHABLE:
                return plan.IsToLocal() ? ERR::SUCCESS : cachedPeerReachable(plan, msg);
            default:
                break;
        }
    }
    switch (test) {
        case PKG_RUNNING:
            return pkgRunning(msg);
        case PLAN_ROW:
            return planRow(plan, msg);
        case OP_READY:
            return opReady(plan, msg, false);
        case NOT_EXIMPORT:
            return opReady(plan, msg, true);
        case MAIN_ROLE:
            return role(plan, DR_ROLE_MAIN_SITE, msg);
        case DR_ROLE:
            return role(plan, DR_ROLE_DR_SITE, msg);
        case REPLICA_RECORD:
            return ReplicaRecord(plan, msg);
        case TARGET_PRESENT:
            return TargetPresent(plan, msg);
        case SNAPSHOTS:
            return Snapshots(plan, msg);
        case NOT_FAILED_OVER:
            return notFailedOver(plan, msg);
        case FAILED_OVER:
            return plan.GetStatus() == DR_PLAN_STATUS_FAILOVERED
                       ? ERR::SUCCESS
                       : fail(ERR::WRONG_STATE, msg, "the plan is not failed over");
        case TOOK_OVER:
            return Operation::MayReprotectFromHere(plan)
                       ? ERR::SUCCESS
                       : fail(ERR::WRONG_ROLE, msg,
                              "this unit is not the DR site that failed over");
        case PEER_TOOK_OVER:
            // Always asked live: a cached answer of the other site may
            // predate its failover.
            return asTest(Operation::PeerTookOver, plan, msg);
        case FAILOVER_SNAPSHOT:
            return asTest(hasFailoverSnapshot, plan, msg);
        case TESTABLE_TARGET:
            return asTest(CheckTestFailoverTarget, plan, msg);
        case TEST_PRESENT:
            return PlanAPI::ListTestTasks(plan.GetPlanId()).empty()
                       ? fail(ERR::TARGET_NOT_FOUND, msg, "the plan has no test failover copy")
                       : ERR::SUCCESS;
        case PEER_REACHABLE:
            return peerReachable(plan, msg);
        case PEER_HAS_PLAN:
            // Always asked live: that is how a plan deleted there is found.
            return peerHasPlan(plan, msg);
        case SITE_SERVICES:
            return siteServices(plan, msg);
        case PEER_NOT_FAILED_OVER:
            return peerNotFailedOver(plan, msg);
        case ONE_WRITABLE:
            return oneWritable(plan, msg);
        case MAIN_SITE_GONE:
            // Always asked live, as the failover asks it.
            return asTest(Operation::MainSiteAway, plan, msg);
        case NOT_TAKEN_OVER:
            return notTakenOver(plan, msg);
    }
    return fail(ERR::UNKNOWN, msg, "unknown test");
}

int RunTests(const std::vector<Test> &tests, DRPlan &plan, std::string &failed, Json::Value &msg,
             const Json::Value *site, TestResults *memo) {
    for (Test test : tests) {
        int code = ERR::SUCCESS;
        const auto known = memo != nullptr ? memo->find(test) : TestResults::iterator();
        if (memo != nullptr && known != memo->end()) {
            code = known->second.first;
            msg = known->second.second;
        } else {
            code = RunTest(test, plan, msg, site);
            if (memo != nullptr) (*memo)[test] = {code, msg};
        }
        if (code == ERR::SUCCESS) continue;
        failed = TestName(test);
        return code;
    }
    return ERR::SUCCESS;
}

bool RunPreconditions(int number, DRPlan &plan, DROperation &op, const std::vector<Test> &skipped) {
    const std::vector<Test> *listed = NumberedTests(number);
    // An operation is asked for a plan by its id, which it needs.
    if (plan.GetPlanId().empty()) {
        op.SetErr(ERR::BAD_PARAMETER, "empty plan id");
        return false;
    }
    if (listed == nullptr) {
        op.SetErr(ERR::UNKNOWN, "no check guards this step");
        return false;
    }
    std::vector<Test> tests;
    for (Test test : *listed)
        if (test != PEER_REACHABLE &&
            std::find(skipped.begin(), skipped.end(), test) == skipped.end())
            tests.push_back(test);
    std::string failed;
    Json::Value msg;
    const int code = RunTests(tests, plan, failed, msg);
    if (code == ERR::SUCCESS) return true;
    op.SetErr(code, msg);
    return false;
}

bool RunChecker(const std::vector<Test> &tests, DRPlan &plan, DROperation &op,
                Json::Value &response, const Json::Value *site) {
    std::string failed;
    Json::Value msg;
    const int code = RunTests(tests, plan, failed, msg, site);
    if (code != ERR::SUCCESS) {
        Json::Value why(Json::objectValue);
        why["test"] = failed;
        why["msg"] = msg;
        op.SetErr(code, why);
        response = Json::Value();
        return false;
    }
    response = Json::Value(Json::objectValue);
    response["can_do"] = true;
    return true;
}

}  // namespace Check
}  // namespace KestDR
