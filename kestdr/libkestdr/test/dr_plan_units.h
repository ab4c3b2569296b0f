// Two units paired both ways with a share "projects" on A, and the calls a
// test or benchmark makes there through the web API runner: create a share
// plan from A to B, sync it and wait for the sync.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "support/peer_units.h"

namespace TidewellTest {

// text quoted for a shell.
std::string ShellQuoted(const std::string &text);

// The JSON a unit's command printed; {"success": false, "raw": output} when
// it printed no JSON.
Json::Value ParsedOutput(const RunResult &result);

class DRPlanUnits : public PeerUnits {
public:
    // volumesB: sizes of B's volumes (empty: one of 1G).
    explicit DRPlanUnits(const std::string &tag, const std::vector<std::string> &volumesB = {})
        : PeerUnits(tag, {}, volumesB) {}

    // setUp, joinBack and the share "projects" on A holding a file.
    bool setUpPaired(std::string &why);

    // One method through the unit's web API runner, version 1.
    static Json::Value call(const Unit &unit, const std::string &api, const std::string &method,
                            const Json::Value &params);
    static Json::Value planCall(const Unit &unit, const std::string &api, const std::string &method,
                                const std::string &planId,
                                Json::Value params = Json::Value(Json::objectValue));

    // A plan of A's target (type 2 a share, 3 a volume) to B's "/volume1",
    // not synced yet; its id, or "" with the reason in why.
    std::string create(int type, const std::string &target, std::string &why);
    // A share plan of "projects" from A to B, synced once; its id, or "" with
    // the reason in why.
    std::string createAndSync(std::string &why);
    // Starts a manual sync on A; the task id ("" when refused).
    std::string startSync(const std::string &planId);
    // The state of a task of A (or of `unit`) once it left "running"; a
    // task still running after five minutes fails the test.
    std::string waitTask(const std::string &taskId) { return waitTask(a(), taskId); }
    static std::string waitTask(const Unit &unit, const std::string &taskId);
    // The task's data as get_poll_task answers it once it left "running"
    // (the same wait).
    static Json::Value endedTask(const Unit &unit, const std::string &taskId);
};

}  // namespace TidewellTest
