/*
 * Runs the programs that are asked before a change and told after it, and turns their answers into
 * one refusal, a list of warnings and a list of hook failures. Each run goes through
 * RunProductProgram and blocks until the program ends or its time limit passes. A check stops the
 * change through Refuse, which sets the text that Refused() tests; what runs after the change can
 * no longer refuse it. Print, ExitStatus and ToJson read the gathered state, so they belong after
 * the last check and hook.
 */
#include "road/change_ask.h"

#include <syslog.h>

#include <cstdio>

#include "json_ext.h"
#include "road/plan_words.h"
#include "road/product_program.h"

namespace KestStorage {

namespace {

const char kShareAPI[] = "KEST.Replica.Share";
const int kUnknownAPI = 102;       // the package serves no share replicas
const int kNoAnswer = 100;         // the runner gave no answer
const int kReplicaWarning = 3307;  // validate_share_delete: the warning lists
const int kMoveToNonBtrfs = 3335;  // validate_share_set
const int kReplicaBusy = 3336;     // validate_share_set

// The code of an answer envelope: 0 for a success.
int codeOf(const Json::Value &answer) {
    // Tested first, as operator[] with a string key is an error in jsoncpp on a value that is
    // neither an object nor null.
    if (!answer.isObject()) return kNoAnswer;
    if (answer["success"] == true) return 0;
    const Json::Value &error = answer["error"];
    // An error of {"code": 3336} gives 3336; one without a whole-number code counts as no answer,
    // 100.
    return error.isObject() && error["code"].isInt() ? error["code"].asInt() : kNoAnswer;
}

std::string joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

// kestdrtool with its words.
std::vector<std::string> drTool(const std::vector<std::string> &words) {
    std::vector<std::string> argv = {kDRToolPath};
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
}

// A check's answer is its exit status, 0 or 1; anything else is none.
bool answered(const ProgramRun &run) { return run.exited && (run.status == 0 || run.status == 1); }

// The ids of this unit's plans of the target, from the plan web API; empty
// when there are none or they cannot be listed.
std::vector<std::string> plansOf(const std::string &typeWord, const std::string &targetId) {
    const int type = typeWord == "lun" ? 1 : typeWord == "share" ? 2 : 0;
    // Standard error is left out, since a stray line of it among the output would break the JSON
    // parse.
    const ProgramRun run =
        RunProductProgram({kWebAPIRunnerPath, "--api", "KEST.DR.Plan", "--version", "1", "--method",
                           "list", "--params", "{}"},
                          false);
    Json::Value answer;
    std::vector<std::string> ids;
    if (!run.exited || !JsonExt::fromString(run.output, answer) || !answer.isObject() ||
        !answer["data"].isObject() || !answer["data"]["plans"].isArray())
        return ids;
    for (const Json::Value &plan : answer["data"]["plans"]) {
        std::string id, target;
        int planType = 0;
        // A plan counts only when its three members are there and match the target; IsPlanId then
        // keeps an id of another form out of the refusal text and the log.
        if (JsonExt::getString(plan, "plan_id", id) &&
            JsonExt::getString(plan, "target_id", target) &&
            JsonExt::getInt(plan, "target_type", planType) && planType == type &&
            target == targetId && IsPlanId(id))
            ids.push_back(id);
    }
    return ids;
}

}  // namespace

// True means that answer holds a code for the caller to look at. False covers a runner that is not
// installed, a success and code 102, none of which has anything to say against the change.
bool ChangeAsk::askShareAPI(const char *method, const Json::Value &params, Json::Value &answer) {
    const ProgramRun run =
        RunProductProgram({kWebAPIRunnerPath, "--api", kShareAPI, "--version", "1", "--method",
                           method, "--params", JsonExt::toString(params)},
                          false);
    if (!run.installed) return false;
    // Output that does not parse, as after a crash, becomes a null value, which codeOf reads as
    // 100.
    if (!JsonExt::fromString(run.output, answer)) answer = Json::Value();
    const int code = codeOf(answer);
    if (code == 0 || code == kUnknownAPI) return code == 0;
    // These three codes are verdicts that the callers handle themselves. For the others the
    // warning shows the code if the runner exited, else how it ended, as a bare 100 would hide a
    // time-out.
    if (code != kReplicaWarning && code != kMoveToNonBtrfs && code != kReplicaBusy)
        warn(std::string("the share replicas gave no verdict (") + kShareAPI + " " + method + ": " +
             (run.exited ? std::to_string(code) : EndingOf(run)) + ")");
    return true;
}

// The reason must not be empty, because Refused() tests only the text. A later refusal replaces an
// earlier one.
bool ChangeAsk::Refuse(const std::string &reason) {
    refusal_ = reason;
    syslog(LOG_WARNING, "%s:%d change refused: %s", __FILE_NAME__, __LINE__, reason.c_str());
    return false;
}

void ChangeAsk::warn(const std::string &text, const std::string &ifRefused) {
    warnings_.push_back({text, ifRefused});
}

std::vector<std::string> ChangeAsk::Warnings() const {
    std::vector<std::string> said;
    // The wording is chosen at each call, so a warning gathered before a later check refused the
    // change still reads rightly afterwards.
    for (const Warning &w : warnings_)
        said.push_back(Refused() && !w.ifRefused.empty() ? w.ifRefused : w.text);
    return said;
}

bool ChangeAsk::ValidateShareDelete(const std::string &share) {
    Json::Value params(Json::objectValue);
    // This method takes a list of names: append turns the missing member into an array, as in
    // {"name": ["photos"]}.
    params["name"].append(share);
    Json::Value answer;
    if (!askShareAPI("validate_share_delete", params, answer) || codeOf(answer) != kReplicaWarning)
        return true;
    // A 3307 answer is an object whose "error" is an object (codeOf).
    const Json::Value &lists = answer["error"]["data"];
    const struct {
        const char *member;
        const char *side;
    } kLists[] = {{"warning_replica_demote", "the receiving (read-only) share"},
                  {"warning_replica_promote", "the sending share"}};
    for (const auto &list : kLists) {
        // Either list may be missing, and "data" too; the object test has to come before the
        // member lookup.
        if (!lists.isObject() || !lists[list.member].isArray()) continue;
        for (const Json::Value &name : lists[list.member]) {
            if (!name.isString()) continue;
            // Ends in "which " so that both wordings below can finish the same sentence.
            const std::string which =
                "share " + name.asString() + " is " + list.side + " of a share replica, which ";
            warn(which + "loses it", which + "would have lost it had the deletion gone on");
        }
    }
    return true;
}

bool ChangeAsk::ValidateShareSet(const std::string &share, const std::string &newName,
                                 const std::string &volume) {
    Json::Value params(Json::objectValue);
    params["name"] = share;
    params["shareinfo"]["name"] = newName;
    params["shareinfo"]["vol_path"] = volume;
    Json::Value answer;
    if (!askShareAPI("validate_share_set", params, answer)) return true;
    switch (codeOf(answer)) {
        case kReplicaBusy:
            return Refuse("a share replica of share " + share +
                          " is sending, importing or exporting (validate_share_set: 3336)");
        case kMoveToNonBtrfs:
            return Refuse("share " + share +
                          " is replicated and cannot move to a volume that is not btrfs "
                          "(validate_share_set: 3335)");
        // Other codes do not stop the change; askShareAPI has already added the warning for those
        // that are no verdict.
        default:
            return true;
    }
}

// The first of words names the check in the messages, so words must not be empty. Status 0 allows
// and 1 refuses; a kill, a time-out or a status such as 127 is no verdict, and silence then
// decides.
bool ChangeAsk::HardCheck(const std::vector<std::string> &words, const std::string &typeWord,
                          const std::string &targetId, const std::string &shown,
                          NoVerdict silence) {
    const ProgramRun run = RunProductProgram(drTool(words), true);
    if (!run.installed) return true;
    const std::string check = "kestdrtool " + words.front();
    if (!answered(run)) {
        const std::string none = check + " gave no verdict (" + EndingOf(run) + ")";
        if (silence == NoVerdict::Refuses) return Refuse(none);
        warn(none);
        return true;
    }
    if (run.status == 0) return true;
    // Asked only once the check has said no: the plans shape the reason alone, so a listing that
    // fails changes the wording and not the refusal.
    const std::vector<std::string> plans = plansOf(typeWord, targetId);
    if (plans.empty()) return Refuse("a DR plan operation runs on " + shown + " (" + check + ")");
    // Ids a1 and b2 give "DR plans a1 b2 protect share photos (kestdrtool
    // share_delete_hard_check)".
    return Refuse(std::string(plans.size() > 1 ? "DR plans " : "DR plan ") + joined(plans) +
                  (plans.size() > 1 ? " protect " : " protects ") + shown + " (" + check + ")");
}

void ChangeAsk::SoftCheck(const std::vector<std::string> &words, const std::string &warning) {
    const ProgramRun run = RunProductProgram(drTool(words), true);
    if (!run.installed) return;
    if (!answered(run))
        warn("kestdrtool " + words.front() + " gave no verdict (" + EndingOf(run) + ")");
    else if (run.status == 1)
        warn(warning);
}

void ChangeAsk::hook(const std::vector<std::string> &argv) {
    // Standard error is read too, so the "err [" line is found whichever stream it went to.
    const ProgramRun run = RunProductProgram(argv, true);
    if (!run.installed) return;
    // The deletion hooks answer 0 also when an operation they ran failed; its
    // error object is the line "err [...]".
    const size_t err = run.output.rfind("err [");
    // The text counts only at the start of a line: "done\nerr [5]" matches, "no err [5]" does not.
    // The npos test comes first because err then serves as an index.
    const bool failedInside = err != std::string::npos && (err == 0 || run.output[err - 1] == '\n');
    if (run.exited && run.status == 0 && !failedInside) return;
    std::string failure = joined(argv) + " (" + EndingOf(run) + ")";
    // Takes the line from err up to its newline. Without a newline find gives npos, and npos minus
    // err is still long enough for substr to take the rest.
    if (failedInside) failure += ": " + run.output.substr(err, run.output.find('\n', err) - err);
    hookFailures_.push_back(failure);
    syslog(LOG_ERR, "%s:%d hook failed after the change: %s", __FILE_NAME__, __LINE__,
           failure.c_str());
}

void ChangeAsk::DRToolHook(const std::vector<std::string> &words) { hook(drTool(words)); }

void ChangeAsk::ShareSetHook(const std::string &share, const std::string &newName,
                             const std::string &oldPath, const std::string &newPath) {
    // Each value a word of its own: the tool reads them by position.
    hook({kShareReplicaToolPath, "--shareset_hook", share, newName, oldPath, newPath});
}

void ChangeAsk::SyncFinish() {
    // A notification: its answer decides nothing.
    RunProductProgram({kWebAPIRunnerPath, "--api", kShareAPI, "--version", "1", "--method",
                       "sync_finish", "--params", "{}"},
                      false);
}

void ChangeAsk::Print(const char *tool) const {
    if (Refused()) fprintf(stderr, "%s: refused: %s\n", tool, refusal_.c_str());
    for (const std::string &w : Warnings()) fprintf(stderr, "%s: warning: %s\n", tool, w.c_str());
    for (const std::string &h : hookFailures_)
        fprintf(stderr, "%s: done, but a hook after it failed; run it again: %s\n", tool,
                h.c_str());
}

int ChangeAsk::ExitStatus(ChangeResult result) const {
    // Failed gives 1 as well as Refused; 3 needs a change that was made.
    if (result != ChangeResult::Done) return 1;
    return hookFailures_.empty() ? 0 : 3;
}

Json::Value ChangeAsk::ToJson() const {
    Json::Value out(Json::objectValue);
    // append creates the array with its first entry, which is why an empty list leaves no member
    // behind.
    for (const std::string &w : Warnings()) out["warnings"].append(w);
    for (const std::string &h : hookFailures_) out["hook_failures"].append(h);
    return out;
}

}  // namespace KestStorage
