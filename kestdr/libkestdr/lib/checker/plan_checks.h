// The checkers and the operations' preconditions, run on what is read of a
// plan once (preconditions.h decides): live, or with this unit's site answer
// and connection cache where a check is asked from the caches.
#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <vector>

#include "kestdr/operation.h"
#include "kestdr/plan.h"
#include "preconditions.h"

namespace KestDR {
namespace Check {

// Reads the facts of one plan as the tests ask for them, each once. With
// site (this unit's cached site answer of the plan, see Cache::SiteAnswer),
// storage and the peer's reachability are read from the caches; the plan
// row, its operation state and the other site's answer of the plan are
// always read live, so that a stale cache never lets an operation start
// beside another.
class LiveReader : public SituationReader {
public:
    explicit LiveReader(const std::string &planId, const Json::Value *site = nullptr);
    void Need(Test test, Situation &situation) override;

private:
    void needRow(Situation &s);
    void needPeer(Situation &s);
    std::string planId_;
    std::optional<Json::Value> site_;
};

// What a check asks: a step's preconditions (for this unit's role, or for
// the side an ms_ or ds_ check names), or a list of tests of its own.
struct Question {
    std::optional<Step> step;
    int side = 0;             // 0: this unit's role
    std::vector<Test> tests;  // when there is no step
};

// The question of a numbered check (CheckerCmd::SiteChkCmd); none for an
// unknown number.
std::optional<Question> NumberedQuestion(int number);
// The question of a plan checker name ("can_sync", ...); none for an
// unknown name.
std::optional<Question> NamedQuestion(const std::string &name);
// Every plan checker name.
std::vector<std::string> NamedQuestions();

// Decides a question on the situation (read through reader as needed).
Verdict Ask(const Question &question, Situation &situation, SituationReader &reader);

// The step's preconditions, read live, before the operation changes
// anything: true, or false with the failing test's code and cause on op.
// waived: tests the operation's parameters waive (a forced failover).
bool RunPreconditions(Step step, const std::string &planId, DROperation &op,
                      const std::vector<Test> &waived = {});
// The same, with the plan as read for the tests (this unit's row).
bool RunPreconditions(Step step, const std::string &planId, DRPlan &plan, DROperation &op,
                      const std::vector<Test> &waived = {});

// The main site as a failover meets it, its row asked live now: the
// failover's own test of it (main_site_gone, the one its list runs, over what
// the main site answered), and in answersAsMain
// whether it answered as the plan's main site (then its sync is stopped and it
// is told of the failover).
Verdict AskMainSiteForFailover(const DRPlan &plan, bool &answersAsMain);

// Runs a question's tests on the plan, read live, before an operation
// changes anything: true, or false with the failing test's code and cause.
bool RunQuestion(const Question &question, const std::string &planId, DROperation &op);

// Runs a check: true with {"can_do": true} as the response, else false with
// the failing test's code on op and {"test", "msg"} as its message.
bool RunChecker(const Question &question, const std::string &planId, DROperation &op,
                Json::Value &response, const Json::Value *site = nullptr);

// The sentence of a target missing on this unit.
std::string NoTargetHere(int targetType, const std::string &name);

// The live tests a site answer reports, ERR::SUCCESS or the code found.
int ReplicaRecord(const DRPlan &plan, Json::Value &msg);
int TargetPresent(const DRPlan &plan, Json::Value &msg);
int Snapshots(const DRPlan &plan, Json::Value &msg);
// Whether the receive daemon of the plan's replica connection accepts (only
// asked by the main site, which sends); ERR::SUCCESS elsewhere. One that
// does not run is started as a receive would start it.
int ReceiveDaemonAccepts(const DRPlan &plan, Json::Value &msg);

}  // namespace Check
}  // namespace KestDR
