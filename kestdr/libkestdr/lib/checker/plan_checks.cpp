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
#include <map>
#include <memory>
#include <utility>

#include "json_ext.h"
#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kest_volume_snapshot.h"
#include "kestbtrfsreplica/btrfs_replica_def.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "kestbtrfsreplica/snap_replica.h"
#include "kestcore/list.h"
#include "kestdr/cache.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/op_status.h"
#include "kestdr/utils.h"
#include "peer_call.h"
#include "plan_check.h"
#include "plan_replica.h"
#include "plan_roles.h"
#include "site_copy.h"
#include "site_fetch.h"
#include "webapi/webapi_paths.h"

namespace KestDR {
namespace Check {

namespace {

// How long a receive daemon has to accept a connection: on a link of 800 ms
// round trips with loss, a lost SYN costs 1 s, then 2 s, then 4 s more.
constexpr int kConnectTimeoutMs = 20000;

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
    if (conn.IsValid() && accepts(conn.GetAddr(), conn.GetPort())) return ERR::SUCCESS;
    // A receive starts the other site's daemon when it does not run: so
    // does the check, before it tells.
    unsigned port = static_cast<unsigned>(conn.GetPort());
    if (!conn.IsValid() || KestBtrfsReplica::SnapReplica::ValidateConnect(
                               RemoteCredId(plan), conn.GetAddr(), port) != 0)
        return fail(ERR::PEER_UNREACHABLE, msg,
                    "the receive daemon at " + conn.GetAddr() + ":" +
                        std::to_string(conn.GetPort()) + " does not answer");
    return ERR::SUCCESS;
}

namespace {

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
Finding siteServices(const DRPlan &plan) {
    if (!plan.IsToLocal()) {
        const int port = webApiHostPort();
        if (port <= 0 || !accepts("localhost", port))
            return Finding(ERR::SERVICE_DOWN,
                           "this unit's web API host does not answer on port " +
                               std::to_string(port) +
                               ": the other site cannot reach this one until it runs again");
    }
    if (plan.GetRole() != DR_ROLE_DR_SITE && !plan.IsToLocal()) return Finding();
    if (KestBtrfsReplica::SnapReceiver::startService() != 0 ||
        !accepts("localhost", KestBtrfsReplica::SNAP_REPLICA_PORT))
        return Finding(ERR::SERVICE_DOWN,
                       "this unit's receive daemon does not run on port " +
                           std::to_string(KestBtrfsReplica::SNAP_REPLICA_PORT) +
                           " and cannot be started: no sync can reach this site");
    return Finding();
}

Finding pkgRunning() {
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.IsOpen()) return Finding(ERR::DB_ERROR, "the plan database does not open");
    return Finding();
}

// An operation that only collects the error of a condition shared with the
// operations.
class ErrProbe : public DROperation {
public:
    bool Run(bool) override { return false; }
};

Finding failoverSnapshot(const DRPlan &plan) {
    ErrProbe probe;
    std::string newest;
    if (FindFailoverSnapshot(plan, newest, probe)) return Finding();
    return Finding(probe.GetErrCode(), probe.GetErrMsg());
}

// A receive of the plan's replica on this unit: the main site's sync
// holding the receive token it was given for the copy. (An export or import
// here is an operation of the plan, which op_ready tests.)
Finding transferIdle(const DRPlan &plan) {
    auto replica = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    if (!replica) return Finding(ERR::NOT_SUPPORTED, "no replica for this target type");
    const std::string token = replica->getConf().getToken();
    Json::Value entry;
    if (token.empty() || !KestBtrfsReplica::RecvToken::getRecvTokenAttr(token, entry) ||
        !entry.isObject() || !entry["lock"].isString() || entry["lock"].asString() != "yes")
        return Finding();
    return Finding(ERR::PLAN_BUSY,
                   "a transfer of the plan's replica runs on this unit (a sync from the main "
                   "site): try again once it has ended");
}

Finding ownsReplica(const DRPlan &plan) {
    std::string why;
    return PlanOwnsReplica(plan, why) ? Finding() : Finding(ERR::REPLICA_ERROR, why);
}

Finding live(int (*test)(const DRPlan &, Json::Value &), const DRPlan &plan) {
    Json::Value msg;
    const int code = test(plan, msg);
    return Finding(code, code == ERR::SUCCESS ? Json::Value() : msg);
}

// A test answered by a boolean of the cached site answer (checked valid).
Finding cachedFlag(const Json::Value &site, const char *name, int code, const std::string &why) {
    return site[name].asBool() ? Finding() : Finding(code, why);
}

// The peer test as the plan's connection cache last found it (null when it
// holds nothing valid; a read gives only data of the cache's types).
std::optional<Finding> cachedReach(const DRPlan &plan) {
    const Json::Value conn = Cache::PlanConnStatusCache(plan).GetData();
    if (conn.isNull()) return std::nullopt;
    // A site that answered without the plan did answer.
    if (conn["conn_status"].asBool() || conn["err_code"].asInt() == ERR::PEER_PLAN_GONE)
        return Finding();
    return Finding(conn["err_code"].asInt(), conn["err_msg"]);
}

bool asksPeer(Test test) {
    switch (test) {
        case PEER_HAS_PLAN:
        case PEER_NOT_FAILED_OVER:
        case PEER_TOOK_OVER:
        case MAIN_SITE_GONE:
        case PEER_OP_READY:
            return true;
        default:
            return false;
    }
}

bool readsCopy(Test test) {
    switch (test) {
        case NOT_TAKEN_OVER:
        case TAKEN_OVER:
        case COPY_READ_ONLY:
        case ONE_WRITABLE:
        case OTHER_COPY_WRITABLE:
            return true;
        default:
            return false;
    }
}

}  // namespace

LiveReader::LiveReader(const std::string &planId, const Json::Value *site) : planId_(planId) {
    // Only a site answer of this very plan is used; anything else is read live.
    if (site != nullptr && Cache::IsValidSiteAnswer(*site, planId)) site_ = *site;
}

void LiveReader::needRow(Situation &s) {
    if (s.row) return;
    if (planId_.empty()) {
        s.row = Finding(ERR::PLAN_NOT_FOUND, "no such plan");
        return;
    }
    PlanDB db;
    DRPlan stored;
    if (db.Get(planId_, stored)) {
        s.plan = stored;
        s.role = stored.GetRole();
        s.toLocal = stored.IsToLocal();
        s.row = Finding();
    } else {
        s.row = Finding(db.GetErrCode(), db.GetErrMsg());
    }
}

// The other site is asked once for its answer of the plan, which this
// unit's remote site cache then keeps. A site the node library still holds
// for unreachable after a failure a few seconds old is probed first, so that
// one just back is asked.
void LiveReader::needPeer(Situation &s) {
    if (s.peer) return;
    ProbePeerIfHeldDown(RemoteCredId(s.plan));
    const Cache::PeerOutcome asked = Cache::AskRemoteSite(s.plan);
    s.peer = Finding(asked.code, asked.msg);
    s.peerAnswer = asked.answer;
}

void LiveReader::Need(Test test, Situation &s) {
    if (test == PKG_RUNNING) {
        if (!s.pkg) s.pkg = pkgRunning();
        return;
    }
    needRow(s);
    if (!s.row->ok()) return;
    const DRPlan &plan = s.plan;
    const std::string name = LocalTargetName(plan);
    if ((test == OP_READY || test == NOT_EXIMPORT) && !s.opRead) {
        ReplicaOPInfoAccessor accessor(plan.GetPlanId());
        ReplicaOPInfo info;
        if (accessor.GetReplicaOPInfo(info)) {
            s.op = info.GetOPStatus();
            s.opRead = Finding();
        } else {
            s.opRead = Finding(accessor.GetErrCode(), accessor.GetErrMsg());
        }
    }
    if (test == REPLICA_RECORD && !s.replica)
        s.replica = site_ ? cachedFlag(*site_, "replica_existed", ERR::REPLICA_ERROR,
                                       "no replica record " + plan.GetReplicaId())
                          : live(ReplicaRecord, plan);
    if (test == REPLICA_OWNED && !s.owned) s.owned = ownsReplica(plan);
    if (test == TARGET_PRESENT && !s.target)
        s.target = site_ ? cachedFlag(*site_, "target_existed", ERR::TARGET_NOT_FOUND,
                                      NoTargetHere(plan.GetTargetType(), name))
                         : live(TargetPresent, plan);
    if (test == SNAPSHOTS && !s.snapshots)
        s.snapshots = site_ ? cachedFlag(*site_, "has_snap", ERR::SNAPSHOT_NOT_FOUND,
                                         "no snapshot of " + name)
                            : live(Snapshots, plan);
    if (test == TEST_PRESENT && !s.hasTests)
        s.hasTests = site_ ? !(*site_)["testfailover_info"].empty()
                           : !PlanAPI::ListTestTasks(plan.GetPlanId()).empty();
    if (readsCopy(test) && !s.copyWritable) s.copyWritable = LocalCopyWritable(plan);
    // The causes of the failed over state offer an undo only while it can be.
    const bool readsRecord =
        test == FAILOVER_UNDOABLE || test == NOT_FAILED_OVER || test == ONE_WRITABLE;
    if (readsRecord && !s.failoverRecorded) {
        FailoverRecord record;
        s.failoverRecorded = ReadFailoverRecord(plan.GetPlanId(), record);
        s.committed = record.committed;
    }
    if (test == FAILOVER_SNAPSHOT && !s.failoverSnapshot)
        s.failoverSnapshot = failoverSnapshot(plan);
    if (test == SITE_SERVICES && !s.services) s.services = siteServices(plan);
    if (test == TRANSFER_IDLE && !s.transfer) s.transfer = transferIdle(plan);
    if (plan.IsToLocal()) return;
    // The main site told of the failover learns from the DR site whether it
    // was committed, to offer an undo only while there is one.
    if (test == NOT_FAILED_OVER && s.role == DR_ROLE_MAIN_SITE &&
        plan.GetStatus() == DR_PLAN_STATUS_FAILOVERED)
        needPeer(s);
    if (asksPeer(test) ||
        ((test == ONE_WRITABLE || test == OTHER_COPY_WRITABLE) && *s.copyWritable))
        needPeer(s);
    if (test == PEER_REACHABLE && !s.reach) {
        if (site_) s.reach = cachedReach(plan);
        if (s.reach) return;
        needPeer(s);
        // A site that answers without the plan does answer.
        if (!s.peer->ok() && s.peer->code != ERR::PEER_PLAN_GONE)
            s.reach = *s.peer;
        else
            s.reach = live(ReceiveDaemonAccepts, plan);
    }
}

namespace {

using namespace CheckerCmd;

Question forStep(Step step, int side = 0) { return Question{step, side, {}}; }
Question ofTests(std::vector<Test> tests) { return Question{std::nullopt, 0, std::move(tests)}; }

const std::map<int, Question> &numbered() {
    // The checks of a step ask the step's own preconditions; an ms_ or a ds_
    // check asks them on the side it names. The others are lists of their
    // own; those that depend on the other site ask it live.
    static const std::map<int, Question> table = {
        {PLAN_EXISTED, ofTests({PLAN_ROW, PEER_HAS_PLAN})},
        {OP_NOT_RUNNING, ofTests({PLAN_ROW, OP_READY, PEER_OP_READY})},
        // Promote and demote never leave two writable copies or none: a
        // promote waits for the main site to be gone as an unforced
        // failover does, a demote for the other copy to be writable.
        {DEMOTE, ofTests({PLAN_ROW, DATA_TARGET, MAIN_ROLE, OP_READY, REPLICA_RECORD,
                          OTHER_COPY_WRITABLE})},
        {PROMOTE,
         ofTests({PLAN_ROW, DATA_TARGET, DR_ROLE, OP_READY, REPLICA_RECORD, MAIN_SITE_GONE})},
        {MAIN_SITE_ROLE, ofTests({PLAN_ROW, MAIN_ROLE})},
        {DR_SITE_ROLE, ofTests({PLAN_ROW, DR_ROLE})},
        {REPLICA_EXISTED, ofTests({PLAN_ROW, REPLICA_RECORD})},
        {TARGET_STATUS, ofTests({PLAN_ROW, TARGET_PRESENT})},
        {HEALTHY, ofTests({PKG_RUNNING, PLAN_ROW, SITE_SERVICES, REPLICA_RECORD, TARGET_PRESENT,
                           PEER_REACHABLE, PEER_HAS_PLAN, ONE_WRITABLE, NOT_FAILED_OVER,
                           PEER_NOT_FAILED_OVER})},
        {CONN_STATUS, ofTests({PLAN_ROW, PEER_REACHABLE})},
        {STATUS_NOT_FAILOVER, ofTests({PLAN_ROW, NOT_FAILED_OVER, PEER_NOT_FAILED_OVER})},
        {STATUS_NOT_EXIMPORT, ofTests({PLAN_ROW, NOT_EXIMPORT})},
        {TARGET_SNAPSHOT_EXISTED, ofTests({PLAN_ROW, TARGET_PRESENT, SNAPSHOTS})},
        {TEST_EXISTED, ofTests({PLAN_ROW, TEST_PRESENT})},
        {SITE_DELETE, forStep(Step::DELETE)},
        {MS_EDIT, forStep(Step::EDIT, DR_ROLE_MAIN_SITE)},
        {DS_EDIT, forStep(Step::RETENTION_EDIT, DR_ROLE_DR_SITE)},
        {MS_EXPORT, forStep(Step::EXPORT, DR_ROLE_MAIN_SITE)},
        {DS_EXPORT, forStep(Step::EXPORT, DR_ROLE_DR_SITE)},
        {DS_IMPORT, forStep(Step::IMPORT, DR_ROLE_DR_SITE)},
        {MS_SYNC, forStep(Step::SYNC, DR_ROLE_MAIN_SITE)},
        {DS_SYNC, forStep(Step::SYNC, DR_ROLE_DR_SITE)},
        {MS_SWITCHOVER, forStep(Step::SWITCHOVER, DR_ROLE_MAIN_SITE)},
        {DS_SWITCHOVER, forStep(Step::SWITCHOVER_TAKE, DR_ROLE_DR_SITE)},
        {MS_FAILOVER, forStep(Step::FAILOVER, DR_ROLE_MAIN_SITE)},
        {DS_FAILOVER, forStep(Step::FAILOVER, DR_ROLE_DR_SITE)},
        {MS_TEST_FAILOVER, forStep(Step::TEST, DR_ROLE_MAIN_SITE)},
        {DS_TEST_FAILOVER, forStep(Step::TEST, DR_ROLE_DR_SITE)},
        {MS_CLEANUP_TEST_FAILOVER, forStep(Step::CLEAN_TEST, DR_ROLE_MAIN_SITE)},
        {DS_CLEANUP_TEST_FAILOVER, forStep(Step::CLEAN_TEST, DR_ROLE_DR_SITE)},
        // As the MainSite and DRSite "reprotect" name them (and kestdr's ms
        // and ds reprotect run them): ms the reprotect from the site that
        // failed over, ds the old main site's half.
        {MS_REPROTECT, forStep(Step::REPROTECT)},
        {DS_REPROTECT, forStep(Step::REPROTECT_GIVE)},
    };
    return table;
}

// Plan checkers ask the step on this unit's side of the plan; the reprotect
// ones name their side.
const std::map<std::string, Question> &named() {
    static const std::map<std::string, Question> table = {
        {"can_edit", forStep(Step::EDIT)},
        {"can_export", forStep(Step::EXPORT)},
        {"can_import", forStep(Step::IMPORT)},
        {"can_sync", forStep(Step::SYNC)},
        {"can_switchover", forStep(Step::SWITCHOVER)},
        {"can_failover", forStep(Step::FAILOVER)},
        {"can_delete", forStep(Step::DELETE)},
        {"can_reprotect_mainsite", forStep(Step::REPROTECT_GIVE, DR_ROLE_MAIN_SITE)},
        {"can_reprotect_drsite", forStep(Step::REPROTECT, DR_ROLE_DR_SITE)},
        {"can_testfailover", forStep(Step::TEST)},
        {"can_cleanup_testfailover", forStep(Step::CLEAN_TEST)},
    };
    return table;
}

}  // namespace

std::optional<Question> NumberedQuestion(int number) {
    const auto it = numbered().find(number);
    if (it == numbered().end()) return std::nullopt;
    return it->second;
}

std::optional<Question> NamedQuestion(const std::string &name) {
    const auto it = named().find(name);
    if (it == named().end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> NamedQuestions() {
    std::vector<std::string> names;
    for (const auto &entry : named()) names.push_back(entry.first);
    return names;
}

Verdict Ask(const Question &question, Situation &situation, SituationReader &reader) {
    if (!question.step) return Decide(question.tests, situation, std::nullopt, &reader);
    if (question.side != 0)
        return Decide(SideTests(*question.step, question.side), situation, question.step, &reader);
    return DecideStep(*question.step, situation, &reader);
}

bool RunPreconditions(Step step, const std::string &planId, DRPlan &plan, DROperation &op,
                      const std::vector<Test> &waived) {
    // An operation is asked for a plan by its id, which it needs.
    if (planId.empty()) {
        op.SetErr(ERR::BAD_PARAMETER, "empty plan id");
        return false;
    }
    LiveReader reader(planId);
    Situation situation;
    const Verdict verdict = DecideStep(step, situation, &reader, waived);
    if (situation.row && situation.row->ok()) plan = situation.plan;
    if (verdict.ok()) return true;
    op.SetErr(verdict.code, verdict.msg);
    return false;
}

bool RunPreconditions(Step step, const std::string &planId, DROperation &op,
                      const std::vector<Test> &waived) {
    DRPlan plan;
    return RunPreconditions(step, planId, plan, op, waived);
}

Verdict AskMainSiteForFailover(const DRPlan &plan, bool &answersAsMain) {
    Situation s;
    s.plan = plan;
    s.role = plan.GetRole();
    s.toLocal = plan.IsToLocal();
    s.row = Finding();
    // A main site just back must not pass for gone; its row is asked
    // straight (a site list would have it read its copy and replica first).
    ProbePeerNow(RemoteCredId(plan));
    ErrProbe call;
    int role = 0, status = 0;
    if (PeerPlanRow(plan, role, status, call)) {
        s.peer = Finding();
        s.peerAnswer["role"] = role;
        s.peerAnswer["status"] = status;
    } else if (call.GetErrCode() == ERR::PEER_ERROR && call.GetErrMsg()["peer_code"].isInt() &&
               call.GetErrMsg()["peer_code"].asInt() == ERR::PLAN_NOT_FOUND) {
        s.peer = Finding(ERR::PEER_PLAN_GONE, Cache::PlanGoneThere(plan));
    } else {
        s.peer = Finding(call.GetErrCode(), call.GetErrMsg());
    }
    answersAsMain = s.peer->ok() && role == DR_ROLE_MAIN_SITE;
    return Decide({MAIN_SITE_GONE}, s, Step::FAILOVER);
}

bool RunQuestion(const Question &question, const std::string &planId, DROperation &op) {
    LiveReader reader(planId);
    Situation situation;
    const Verdict verdict = Ask(question, situation, reader);
    if (verdict.ok()) return true;
    op.SetErr(verdict.code, verdict.msg);
    return false;
}

bool RunChecker(const Question &question, const std::string &planId, DROperation &op,
                Json::Value &response, const Json::Value *site) {
    LiveReader reader(planId, site);
    Situation situation;
    const Verdict verdict = Ask(question, situation, reader);
    if (!verdict.ok()) {
        Json::Value why(Json::objectValue);
        why["test"] = verdict.test;
        why["msg"] = verdict.msg;
        op.SetErr(verdict.code, why);
        response = Json::Value();
        return false;
    }
    response = Json::Value(Json::objectValue);
    response["can_do"] = true;
    return true;
}

}  // namespace Check
}  // namespace KestDR
