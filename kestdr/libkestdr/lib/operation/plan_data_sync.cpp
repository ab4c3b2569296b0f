#include "plan_data_sync.h"

#include <syslog.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#include "dr_site_watch.h"
#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/replica_base_error_code.h"
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/task.h"
#include "kestdr/utils.h"
#include "kestdr/webapi.h"
#include "kestsharereplica/error_code.h"
#include "kestvolumereplica/error_code.h"
#include "peer_call.h"
#include "plan_replica.h"
#include "plan_roles.h"
#include "retention_lock.h"

namespace KestDR {

namespace {

using EngineERR = KestBtrfsReplica::ERR::ErrCode;

// The code the receiving side answers when its volume fills up.
constexpr int kReceiveNoSpace = 35;

// How long the DR site's answer is waited for: an HTTPS call over a link of
// 800 ms round trips with loss takes up to tens of seconds, and one given up
// marks the DR site unreachable for the send's own calls as well.
constexpr int kAskTimeoutSeconds = 60;
// A transfer that ended while the DR site could not be reached (a lost
// link) may have been cut by its failover meanwhile: it is asked again this
// long, so that the sync's end names a failover rather than a lost link.
constexpr time_t kReachSeconds = 90;
constexpr unsigned int kReachEverySeconds = 5;
// How often the DR site is asked again, that far apart, while the receive of
// a transfer that broke off is still ending there.
constexpr int kResumeAsks = 6;

// The DR site holds the snapshot already (the share and the volume replica
// number it apart).
bool peerHolds(int type, int code) {
    return code == KestSnapReplica::ERR::ERR_REMOTE_HAS_SNAP ||
           (type == DR_TARGET_SHARE
                ? code == KestShareReplica::ERR::ERR_SNAPSHOT_REMOTE_EXIST
                : code == KestVolumeReplica::VOLUME_REPLICA_ERR_REMOTE_HAS_SNAPSHOT);
}

// The snapshot is gone here (an administrator deleted a pending one).
bool missingHere(int type, int code) {
    return code == KestSnapReplica::ERR::ERR_SNAP_INVALID ||
           (type == DR_TARGET_SHARE
                ? code == KestShareReplica::ERR::ERR_SNAPSHOT_NOT_EXIST
                : code == KestVolumeReplica::VOLUME_REPLICA_ERR_INVALID_SNAPSHOT);
}

// The other site's record of the replica could not be had or did not match.
bool peerRecordRefused(int code) {
    return code == KestSnapReplica::ERR::ERR_GET_REMOTE ||
           code == KestSnapReplica::ERR::ERR_VALIDATE_REPLICA;
}

class PlanSyncer {
public:
    PlanSyncer(const DRPlan &plan, const DataSyncParam &param, const std::string &taskId,
               SyncReport &report)
        : plan_(plan), param_(param), task_(taskId), report_(report), pending_(plan.GetPlanId()) {}

    int Run() {
        conn_ = Utils::GetPlanRemoteReplicaConn(plan_.GetPlanId());
        if (!conn_.IsValid())
            return failed(ERR::PEER_UNREACHABLE,
                          "no address of the DR site's receive daemon is known: the plan has no "
                          "usable credential to it");
        replica_ = MakePlanReplica(plan_.GetTargetType(), plan_.GetReplicaId());
        if (!replica_) return failed(ERR::NOT_SUPPORTED, "the plan's target has no replica here");
        followLeftTransfer();
        std::vector<std::string> names;
        if (!pendingNames(names))
            return failed(ERR::DB_ERROR, "the plan's pending snapshots cannot be read");
        // A stop that came before the snapshot is taken leaves none behind.
        if (endedByStop()) return stoppedAt(std::string());
        if (param_.IsTakeSnapshot()) {
            std::string taken;
            if (!TakePlanSnapshot(plan_, taken))
                return failed(ERR::TARGET_NOT_FOUND, "no snapshot of " + plan_.GetTargetId() +
                                                         " could be taken: is it there?");
            keepPending(taken);
            names.push_back(taken);
        }
        for (size_t i = 0; i < names.size(); ++i) {
            // The new snapshot is pending by now: a stop that came meanwhile
            // leaves it for the next sync.
            if (endedByStop()) return stoppedAt(names[i]);
            const int ret = sendOne(names[i], i, names.size());
            if (ret != ERR::SUCCESS) return ret;
        }
        return ERR::SUCCESS;
    }

private:
    int failed(int code, const Json::Value &cause) {
        report_.errMsg = cause;
        return code;
    }

    // Whether a stop ended this sync's task (a `plan stop`, or the DR site's
    // failover): the stop waits for this worker to end, so that what the
    // sync took is pending by then.
    bool endedByStop() {
        if (stoppedBy_.isObject()) return true;
        Json::Value task;
        if (!task_.Get(task) || task["state"] == PlanTask::RUNNING) return false;
        stoppedBy_ = task;
        return true;
    }

    // The end the stop gave the task, also in the report. A stop for the DR
    // site's failover names it; a plain stop leaves the snapshot for the
    // next sync to resume.
    int stoppedAt(const std::string &name) {
        const Json::Value &result = stoppedBy_["result"];
        if (stoppedBy_["state"] == PlanTask::FAILED && result["err_code"].isInt() &&
            result["err_code"].asInt() != ERR::SUCCESS) {
            const std::string cause =
                result["err_msg"].isString() ? result["err_msg"].asString() : "the sync was cut";
            return failed(result["err_code"].asInt(), name.empty()
                                                          ? cause + " (no snapshot was taken)"
                                                          : cause + " (snapshot " + name + ")");
        }
        return replicaFailed(EngineERR::ERR_REPLICA_SYNC_STOPPED,
                             name.empty()
                                 ? std::string("the sync was stopped; no snapshot was taken")
                                 : stoppedCause(name));
    }

    static std::string stoppedCause(const std::string &name) {
        return "the sync was stopped; the next sync sends snapshot " + name +
               " first, from where the DR site's last checkpoint of it stands";
    }

    int replicaFailed(int replicaCode, const std::string &cause = std::string()) {
        return failed(ERR::REPLICA_ERROR,
                      ERR::ReplicaFailure(plan_.GetTargetType(), replicaCode, cause));
    }

    bool pendingNames(std::vector<std::string> &names) {
        std::vector<Operation::Snapshot> snapshots;
        if (!pending_.List(snapshots)) return false;
        for (const Operation::Snapshot &s : snapshots) names.push_back(s.GetVersion());
        return true;
    }

    // The new snapshot waits in the pending list until it arrived: a sync
    // cut off before that (stopped, failed, its worker killed) leaves it for
    // the next one, which sends it first.
    void keepPending(const std::string &taken) {
        std::unique_ptr<Operation::ProtectedTarget, void (*)(Operation::ProtectedTarget *)> target(
            Operation::ProtectedTarget::CreateTarget(plan_.GetTargetType(), plan_.GetTargetId()),
            Operation::ProtectedTarget::DeleteTarget);
        Operation::Snapshot snapshot;
        if (target && target->GetSnapshot(taken, snapshot) && pending_.Add(snapshot)) return;
        syslog(LOG_WARNING, "%s:%d snapshot [%s] of plan [%s] is not kept as pending", __FILE__,
               __LINE__, taken.c_str(), plan_.GetPlanId().c_str());
    }

    // A transfer that a killed worker left runs on in the engine: it is
    // followed to its end before anything else goes (the snapshot it sends
    // is then found on the DR site, or sent again from its checkpoint).
    void followLeftTransfer() {
        if (!TransferRunning(*replica_)) return;
        Json::Value base(Json::objectValue);
        base["left_transfer"] = true;
        TransferEnd end;
        FollowTransfer(*replica_, task_, base, "transfer left by an ended worker", &end);
        if (end.state == KestSnapReplica::SYNC_STATE_FINISH) left_ = end.total;
    }

    void arrived(const std::string &name, uint64_t bytes) {
        pending_.Remove(name);
        report_.snapshots.push_back(name);
        report_.bytes += static_cast<long long>(bytes);
    }

    int sendOne(const std::string &name, size_t index, size_t count) {
        const std::vector<std::string> options =
            param_.IsSendEncrypted() ? std::vector<std::string>{"ssl"} : std::vector<std::string>{};
        const int started = replica_->Send(conn_.GetAddr(), static_cast<uint32_t>(conn_.GetPort()),
                                           name, param_.GetSnapshotMeta().ToJson(), options);
        const int type = plan_.GetTargetType();
        if (peerHolds(type, started)) {
            // Sent by a transfer whose worker ended before it did.
            arrived(name, left_);
            left_ = 0;
            return ERR::SUCCESS;
        }
        if (missingHere(type, started)) return notFound(name, started);
        if (started != 0) {
            syslog(LOG_ERR, "%s:%d send of [%s] failed to start: %d", __FILE__, __LINE__,
                   name.c_str(), started);
            return startFailed(name, started);
        }
        Json::Value base(Json::objectValue);
        base["index"] = static_cast<Json::UInt>(index);
        base["count"] = static_cast<Json::UInt>(count);
        base["snapshot"] = name;
        TransferEnd end;
        startWatch();
        if (FollowTransfer(*replica_, task_, base, "send of [" + name + "]", &end,
                           [this](uint64_t synced, uint64_t total) {
                               return watch(synced, total);
                           }) == ERR::SUCCESS) {
            arrived(name, end.total);
            return ERR::SUCCESS;
        }
        return endFailed(name, end);
    }

    // The DR site failed over: the cause of a sync it cut off ("" when it did
    // not, or cannot be asked now).
    std::string drSiteFailedOver() {
        StepErr call;
        int role = 0, status = 0;
        if (!PeerPlanRow(plan_, role, status, call, kAskTimeoutSeconds) ||
            role != DR_ROLE_DR_SITE || status != DR_PLAN_STATUS_FAILOVERED)
            return std::string();
        return cutCause();
    }

    // The same, asked until the DR site answers (for kReachSeconds, unless
    // a stop ends the sync first).
    std::string drSiteFailedOverOnceReached() {
        const time_t until = time(nullptr) + kReachSeconds;
        for (;;) {
            StepErr call;
            int role = 0, status = 0;
            ProbePeerIfHeldDown(RemoteCredId(plan_));
            if (PeerPlanRow(plan_, role, status, call, kAskTimeoutSeconds))
                return role == DR_ROLE_DR_SITE && status == DR_PLAN_STATUS_FAILOVERED ? cutCause()
                                                                                      : "";
            if (call.GetErrCode() != ERR::PEER_UNREACHABLE || time(nullptr) >= until ||
                endedByStop())
                return std::string();
            sleep(kReachEverySeconds);
        }
    }

    std::string cutCause() const {
        return "the sync was cut: the DR site (" + plan_.GetDRSiteId() +
               ") failed over, and its copy is writable; reprotect from there, or undo the "
               "failover there";
    }

    void startWatch() {
        watch_.Start(time(nullptr));
        cutBy_.clear();
    }

    // Asked at every look at the transfer: true once the DR site answers
    // that it failed over, which cuts the transfer off.
    bool watch(uint64_t synced, uint64_t total) {
        if (endedByStop()) return true;
        if (!watch_.Due(time(nullptr), synced, total)) return false;
        cutBy_ = drSiteFailedOver();
        return !cutBy_.empty();
    }

    // A snapshot the replica does not find leaves the pending list only when
    // it is gone from the share under the name the plan gives it now; one
    // that stands there means the replica does not follow the share.
    int notFound(const std::string &name, int replicaCode) {
        std::unique_ptr<Operation::ProtectedTarget, void (*)(Operation::ProtectedTarget *)> target(
            Operation::ProtectedTarget::CreateTarget(plan_.GetTargetType(), plan_.GetTargetId()),
            Operation::ProtectedTarget::DeleteTarget);
        Operation::Snapshot found;
        if (target && target->GetSnapshot(name, found)) {
            std::string why;
            ReplicaNamesCopy(plan_.GetTargetType(), plan_.GetReplicaId(), plan_.GetTargetId(), why);
            return replicaFailed(replicaCode,
                                 "snapshot " + name + " stands in " + plan_.GetTargetId() +
                                     ", but the plan's replica does not find it: " + why);
        }
        pending_.Remove(name);
        KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 1,
                          {"plan", plan_.GetPlanId(), "pending snapshot", name,
                           "is gone and left the pending list"});
        return ERR::SUCCESS;
    }

    // A send that did not begin. The DR site that refused the other site's
    // record may have failed over meanwhile (a failover at the moment this
    // sync began): that is the cause, and the snapshot stays pending.
    int startFailed(const std::string &name, int code) {
        if (!peerRecordRefused(code)) return replicaFailed(code);
        StepErr call;
        int role = 0, status = 0;
        if (!PeerPlanRow(plan_, role, status, call)) return replicaFailed(code);
        if (role == DR_ROLE_DR_SITE && status == DR_PLAN_STATUS_FAILOVERED)
            return failed(ERR::WRONG_STATE,
                          cutCause() + "; snapshot " + name + " stays pending for the next sync");
        if (role == DR_ROLE_MAIN_SITE)
            return replicaFailed(code,
                                 "the other site is the plan's main site now; \"kestdr site "
                                 "repair " +
                                     plan_.GetPlanId() + "\" here makes this half follow");
        return replicaFailed(code);
    }

    int endFailed(const std::string &name, const TransferEnd &end) {
        if (endedByStop()) return stoppedAt(name);
        // Cut off by the DR site's failover, or ended by it: the failover is
        // the cause.
        if (cutBy_.empty()) cutBy_ = drSiteFailedOverOnceReached();
        if (endedByStop()) return stoppedAt(name);
        if (!cutBy_.empty())
            return failed(ERR::WRONG_STATE,
                          cutBy_ + "; snapshot " + name + " stays pending for the next sync");
        if (end.state == KestSnapReplica::SYNC_STATE_STOP ||
            end.state == KestSnapReplica::SYNC_STATE_PAUSE)
            return replicaFailed(EngineERR::ERR_REPLICA_SYNC_STOPPED, stoppedCause(name));
        if (end.replicaCode == EngineERR::ERR_REMOTE_VOLUME_NO_SPACE) return volumeFull(name, end);
        if (end.replicaCode == EngineERR::ERR_NETWORK_FAILURE) return lostLink(name, end);
        return replicaFailed(end.replicaCode);
    }

    // The connection broke off (a cut longer than the DR site's receive
    // waits, say): the DR site tells whether it keeps a checkpoint of the
    // snapshot, and so what the next sync sends again.
    int lostLink(const std::string &name, const TransferEnd &end) {
        std::string cause = "the connection to the other site broke off while snapshot " + name +
                            " went (" + std::to_string(end.synced) + " of " +
                            std::to_string(end.total) + " bytes of its stream sent); ";
        Json::Value point;
        const bool answered = askResumePoint(point);
        const bool running = point["running"].isBool() && point["running"].asBool();
        const bool known = point["known"].isBool() && point["known"].asBool();
        const bool kept = point["snapshot"].isString() && point["snapshot"].asString() == name;
        if (answered && !running && kept) {
            cause +=
                "the DR site keeps a checkpoint of it: the next sync sends it first, only "
                "what follows that checkpoint";
        } else if (answered && !running) {
            const std::string every = point["every"].isUInt64()
                                          ? std::to_string(point["every"].asUInt64()) + " bytes"
                                          : std::string("its backup_snap_trigger_size");
            cause += std::string("the DR site keeps no checkpoint of it") +
                     (known ? "" : " (nor the receive's token)") +
                     ": its stream broke off before the first one (the DR site takes one after "
                     "every " +
                     every +
                     " of a stream, and an eighth more), so the next sync sends it first, whole "
                     "again";
        } else {
            cause +=
                "the next sync sends it first, from the DR site's last checkpoint of it "
                "where one stands, else whole again (" +
                std::string(running ? "the DR site's receive has not ended yet"
                                    : "the DR site could not be asked") +
                ")";
        }
        Json::Value msg = ERR::ReplicaFailure(plan_.GetTargetType(), end.replicaCode, cause);
        msg["sent_size"] = static_cast<Json::UInt64>(end.synced);
        msg["stream_size"] = static_cast<Json::UInt64>(end.total);
        if (answered) msg["checkpoint_kept"] = !running && kept;
        return failed(ERR::REPLICA_ERROR, msg);
    }

    // Where the DR site resumes the plan's receive, asked again a few times
    // while its receive is still ending. False when it does not answer.
    bool askResumePoint(Json::Value &point) {
        for (int attempt = 0;; ++attempt) {
            StepErr call;
            KestDRCore::Response answer;
            KestDRCore::Request ask = Operation::WebAPI::DRSiteResumePointAPI(plan_.GetPlanId());
            ask.setTimeout(kAskTimeoutSeconds);
            if (!CallPeer(RemoteCredId(plan_), ask, answer, call) || !answer.isSuccess() ||
                !answer.getData().isObject())
                return false;
            point = answer.getData();
            if (!point["running"].isBool() || !point["running"].asBool() ||
                attempt >= kResumeAsks || endedByStop())
                return true;
            sleep(kReachEverySeconds);
        }
    }

    // The DR site's volume is full: what the failed receive keeps there for
    // a resume would keep it full, so the DR site frees it.
    int volumeFull(const std::string &name, const TransferEnd &end) {
        StepErr call;
        KestDRCore::Response answer;
        const bool freed =
            CallPeer(RemoteCredId(plan_),
                     Operation::WebAPI::DRSiteFreeReceiveAPI(plan_.GetPlanId()), answer, call);
        std::string cause =
            "the DR site's volume is full: free space there, or make a plan to "
            "a larger volume, and sync again";
        cause += freed ? "; what the failed receive held there was freed"
                       : "; what the failed receive held there could not be freed (" +
                             ERR::ToString(call.GetErrCode()) +
                             "): it is freed when a sync reaches the DR site again";
        cause += "; snapshot " + name +
                 " stays pending, and every sync sends it first until it arrives: to give it "
                 "up, delete it from " +
                 plan_.GetTargetId() + " here";
        Json::Value msg = ERR::ReplicaFailure(plan_.GetTargetType(), end.replicaCode, cause);
        msg["receive_code"] = kReceiveNoSpace;
        msg["stream_size"] = static_cast<Json::UInt64>(end.total);
        msg["freed"] = freed;
        return failed(ERR::REPLICA_ERROR, msg);
    }

    const DRPlan &plan_;
    const DataSyncParam &param_;
    PlanTask task_;
    SyncReport &report_;
    PendingSnapReporter pending_;
    ReplicaConn conn_;
    std::unique_ptr<KestSnapReplica::ReplicaBase> replica_;
    uint64_t left_ = 0;  // bytes of a left transfer followed to its end
    // The watch of a running transfer.
    DRSiteWatch watch_;
    std::string cutBy_;
    Json::Value stoppedBy_;  // the task as a stop ended it (null: not stopped)
};

}  // namespace

int SyncPlanData(const DRPlan &plan, const DataSyncParam &param, const std::string &taskId,
                 SyncReport &report) {
    return PlanSyncer(plan, param, taskId, report).Run();
}

int SyncAndReport(const DRPlan &plan, const DataSyncParam &param, const std::string &taskId,
                  Json::Value &result) {
    SyncReport report;
    report.taskId = taskId;
    report.startTime = time(nullptr);
    const int ret = SyncPlanData(plan, param, taskId, report);
    // The newest snapshot both sites share now is the next sync's base: no
    // clean-up may take it.
    if (!report.snapshots.empty()) KeepSyncBaseLocked(plan);
    report.endTime = time(nullptr);
    report.success = ret == ERR::SUCCESS;
    report.errCode = ret;
    PlanSyncReporter(plan.GetPlanId()).WriteReport(report);
    result = report.ToResponse();
    return ret;
}

}  // namespace KestDR
