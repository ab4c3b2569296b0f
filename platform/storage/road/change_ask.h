// What the operating system asks around one change of a share or a LUN, in
// its order, and what it then tells the administrator.
//
// Before the change: the share API's validation ("validate_share_delete",
// "validate_share_set" of KEST.Replica.Share, through the local web API
// runner) and kestdrtool's hard and soft checks. A veto (a hard check
// answering 1, a validation refusing) ends the change before anything
// changed, with a reason that names the plan or the replica in the way; a
// warning (a soft check, the validation's warning lists) is shown and the
// change goes on. A program that is not installed, or one that fails inside,
// gives no verdict: the change goes on, as the checks themselves answer
// "allow" on a failure of their own.
//
// After the change: the hooks (kestdrtool's target hooks, kestsharereplica's
// share-set hook, the share API's "sync_finish"); a hook that fails is
// reported, for the administrator to run again.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace KestStorage {

enum class ChangeResult {
    Done,     // changed; HookFailures() names a hook that failed afterwards
    Failed,   // not changed: the layer failed (the core error says why)
    Refused,  // not changed: Refusal() says why
};

class ChangeAsk {
public:
    // Before the change; each answers false when the change is refused.
    bool ValidateShareDelete(const std::string &share);
    bool ValidateShareSet(const std::string &share, const std::string &newName,
                          const std::string &volume);
    // kestdrtool with words; answer 1 refuses. The target (type word "share"
    // or "lun", id as the plans name it) names the plans in the reason.
    bool HardCheck(const std::vector<std::string> &words, const std::string &typeWord,
                   const std::string &targetId, const std::string &shown);
    // kestdrtool with words; answer 1 adds the warning.
    void SoftCheck(const std::vector<std::string> &words, const std::string &warning);

    // After the change.
    void DRToolHook(const std::vector<std::string> &words);
    void ShareSetHook(const std::string &share, const std::string &newName,
                      const std::string &oldPath, const std::string &newPath);
    void SyncFinish();

    bool Refused() const { return !refusal_.empty(); }
    const std::string &Refusal() const { return refusal_; }
    const std::vector<std::string> &Warnings() const { return warnings_; }
    const std::vector<std::string> &HookFailures() const { return hookFailures_; }

    // The lines an administrator's command prints on standard error, each
    // after "<tool>: ".
    void Print(const char *tool) const;
    // An administrator's command's exit status for a change that did not
    // fail: 0 done, 1 refused, 3 done but a hook failed afterwards.
    int ExitStatus(ChangeResult result) const;
    // {"warnings": [...], "hook_failures": [...]}, each member only when not
    // empty (an empty object when all went well).
    Json::Value ToJson() const;

private:
    bool askShareAPI(const char *method, const Json::Value &params, Json::Value &answer);
    bool refuse(const std::string &reason);
    void hook(const std::vector<std::string> &argv);

    std::string refusal_;
    std::vector<std::string> warnings_;
    std::vector<std::string> hookFailures_;
};

}  // namespace KestStorage
