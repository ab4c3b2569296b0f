/*
 * Drives DR plans on two paired units by running a web API command in a unit's shell and parsing
 * what it prints. Each request is built as a JSON object, shell-quoted into one command line by
 * call(), and its reply comes back as JSON even when the output was not. Setup must succeed before
 * a plan is created, and a plan needs its id before a sync can start. A sync yields a task id,
 * which is then polled until the task leaves "running". Failures travel back as an empty id or a
 * state string, with a reason in why where the method takes one.
 */
#include "dr_plan_units.h"

#include <unistd.h>

#include "json_ext.h"
#include "support/wait_for.h"

namespace TidewellTest {

namespace {

// Goes into the command line unquoted, so it must hold no spaces or shell metacharacters.
const std::string kRun = "/var/packages/Tidewell/target/bin/webapi-run";

}  // namespace

std::string ShellQuoted(const std::string &text) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Json::Value ParsedOutput(const RunResult &result) {
    Json::Value v;
    if (JsonExt::fromString(result.out, v)) return v;
    v = Json::Value(Json::objectValue);
    v["success"] = false;
    v["raw"] = result.out;
    return v;
}

bool DRPlanUnits::setUpPaired(std::string &why) {
    if (!setUp(why) || !joinBack(why)) return false;
    if (a().sh("kest-storage share-create projects volume1\n"
               "seq 1 5000 > /volume1/projects/f1")
            .status != 0) {
        why = "cannot make the share on A";
        return false;
    }
    return true;
}

Json::Value DRPlanUnits::call(const Unit &unit, const std::string &api, const std::string &method,
                              const Json::Value &params) {
    // Only the params are quoted; api and method reach the shell as they are and must be plain
    // words.
    return ParsedOutput(unit.sh(kRun + " --api " + api + " --version 1 --method " + method +
                                " --params " + ShellQuoted(JsonExt::toString(params))));
}

Json::Value DRPlanUnits::planCall(const Unit &unit, const std::string &api,
                                  const std::string &method, const std::string &planId,
                                  Json::Value params) {
    // Replaces any plan_id already in params; the caller's object stays as it was, since params is
    // a copy.
    params["plan_id"] = planId;
    return call(unit, api, method, params);
}

std::string DRPlanUnits::create(int type, const std::string &target, std::string &why) {
    Json::Value p(Json::objectValue);
    p["plan_id"] = "";
    p["target_type"] = type;
    p["target_id"] = target;
    p["main_site"] = nodeA();
    p["dr_site"] = nodeB();
    p["schedule_mode"] = 2;
    Json::Value params(Json::objectValue);
    params["plan"] = p;
    params["dst_volume"] = "/volume1";
    params["src_cred_id"] = credB();
    params["dst_cred_id"] = credA();
    params["dst_target_name"] = target;
    const Json::Value created = call(a(), "KEST.DR.Plan", "create", params);
    // A reply without data gives null here, which is not a string, so it ends as an empty id and
    // the whole reply goes into why.
    const std::string id = created["data"]["plan_id"].isString()
                               ? created["data"]["plan_id"].asString()
                               : std::string();
    if (created["success"] != true || id.empty()) {
        why = "create: " + JsonExt::toString(created);
        return std::string();
    }
    return id;
}

std::string DRPlanUnits::createAndSync(std::string &why) {
    const std::string id = create(2, "projects", why);
    if (id.empty()) return id;
    // A refused sync gives an empty task id, which waitTask turns into "not started", so why then
    // reads "first sync: not started".
    const std::string state = waitTask(startSync(id));
    if (state != "done") {
        why = "first sync: " + state;
        return std::string();
    }
    return id;
}

std::string DRPlanUnits::startSync(const std::string &planId) {
    Json::Value param(Json::objectValue);
    param["sync_data"] = true;
    param["by_schedule"] = false;
    param["manual"] = true;
    param["send_encrypted"] = false;
    param["snapshot_meta"]["desc"] = "By test";
    param["snapshot_meta"]["locked"] = false;
    param["snapshot_meta"]["app_aware"] = false;
    param["snapshot_meta"]["last"] = "";
    Json::Value params(Json::objectValue);
    params["param"] = param;
    const Json::Value v = planCall(a(), "KEST.DR.Plan", "sync", planId, params);
    return v["success"] == true && v["data"]["task_id"].isString() ? v["data"]["task_id"].asString()
                                                                   : std::string();
}

Json::Value DRPlanUnits::endedTask(const Unit &unit, const std::string &taskId) {
    Json::Value params(Json::objectValue);
    params["task_id"] = taskId;
    // Declared outside the lambda so that the last reply outlives the wait; after a timeout it
    // still says "running".
    Json::Value v;
    EXPECT_TRUE(waitFor("task " + taskId + " on " + unit.name() + " to leave \"running\"",
                        std::chrono::minutes(5), [&](std::string &seen) {
                            v = call(unit, "KEST.DR.Plan", "get_poll_task", params);
                            seen = JsonExt::toString(v);
                            // A reply with no state, such as an error, also ends the wait, and
                            // waitTask then returns "".
                            return v["data"]["state"] != "running";
                        }));
    return v["data"];
}

std::string DRPlanUnits::waitTask(const Unit &unit, const std::string &taskId) {
    if (taskId.empty()) return "not started";
    const Json::Value data = endedTask(unit, taskId);
    return data["state"].isString() ? data["state"].asString() : std::string();
}

}  // namespace TidewellTest
