// What the operating system asks around one change of a share or a LUN, in
// its order, and what it then tells the administrator.
//
// Before the change: the share API's validation ("validate_share_delete",
// "validate_share_set" of KEST.Replica.Share, through the local web API
// runner) and kestdrtool's hard and soft checks. A veto (a hard check
// answering 1, a validation refusing) ends the change before anything
// changed, with a reason that names the plan or the replica in the way; a
// warning (a soft check, the validation's warning lists) is shown and the
// change goes on. A program that is not installed is not asked. A check that
// fails inside answers "allow" itself; one that gives no verdict at all
// (killed, crashed, out of time, an answer that is none) refuses a deletion,
// which cannot be undone, and names the check; any other change goes on
// with a warning that names it.
//
// After the change: the hooks (kestdrtool's target hooks, kestsharereplica's
// share-set hook, the share API's "sync_finish"); a hook that fails is
// reported, for the administrator to run again.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace KestStorage {

// What a hard check that gives no verdict means for the change.
enum class NoVerdict {
    Refuses,  // a deletion: nothing is deleted unasked
    Warns,    // a rename: it goes on, with a warning that names the check
};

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
                   const std::string &targetId, const std::string &shown, NoVerdict silence);
    // kestdrtool with words; answer 1 adds the warning, no verdict one that
    // names the check.
    void SoftCheck(const std::vector<std::string> &words, const std::string &warning);
    // The layer's own refusal (a lock that holds what the change would
    // remove): false.
    bool Refuse(const std::string &reason);

    // After the change.
    void DRToolHook(const std::vector<std::string> &words);
    void ShareSetHook(const std::string &share, const std::string &newName,
                      const std::string &oldPath, const std::string &newPath);
    void SyncFinish();

    bool Refused() const { return !refusal_.empty(); }
    const std::string &Refusal() const { return refusal_; }
    // The warnings as they read for how the change ended: on a refusal, a
    // warning of what the change does says what it would have done.
    std::vector<std::string> Warnings() const;
    const std::vector<std::string> &HookFailures() const { return hookFailures_; }

    // The lines an administrator's command prints on standard error, each
    // after "<tool>: ": a refusal first, then the warnings, then the hooks
    // that failed.
    void Print(const char *tool) const;
    // An administrator's command's exit status for a change that did not
    // fail: 0 done, 1 refused, 3 done but a hook failed afterwards.
    int ExitStatus(ChangeResult result) const;
    // {"warnings": [...], "hook_failures": [...]}, each member only when not
    // empty (an empty object when all went well).
    Json::Value ToJson() const;

private:
    bool askShareAPI(const char *method, const Json::Value &params, Json::Value &answer);
    // A warning; ifRefused, when given, is how it reads once the change was
    // refused.
    void warn(const std::string &text, const std::string &ifRefused = "");
    void hook(const std::vector<std::string> &argv);

    struct Warning {
        std::string text;
        std::string ifRefused;
    };
    std::string refusal_;
    std::vector<Warning> warnings_;
    std::vector<std::string> hookFailures_;
};

}  // namespace KestStorage
