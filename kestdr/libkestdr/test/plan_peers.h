// A test fixture over two units paired both ways with a shared folder
// "projects" on A (DRPlanUnits), for the DR tests written as gtest fixtures.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dr_plan_units.h"

namespace DRPlanTest {

using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::Unit;

const std::string kBin = "/var/packages/Tidewell/target/bin/";

inline std::string quoted(const std::string &text) { return TidewellTest::ShellQuoted(text); }

// One method through the unit's runner; the answer's envelope.
inline Json::Value call(const Unit &unit, const std::string &api, const std::string &method,
                        const Json::Value &params) {
    return TidewellTest::DRPlanUnits::call(unit, api, method, params);
}

class PlanPeersTest : public ::testing::Test {
protected:
    explicit PlanPeersTest(const std::string &tag) : units_(tag) {}

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(units_.setUpPaired(why)) << why;
    }

    Unit &a() { return units_.a(); }
    Unit &b() { return units_.b(); }

    Json::Value planCall(const Unit &unit, const std::string &api, const std::string &method,
                         const std::string &planId, Json::Value params = Json::objectValue) {
        return TidewellTest::DRPlanUnits::planCall(unit, api, method, planId, params);
    }

    // A share plan of "projects" from A to B, synced once; its id.
    std::string createAndSync() {
        std::string why;
        const std::string id = units_.createAndSync(why);
        EXPECT_FALSE(id.empty()) << why;
        return id;
    }

    // A manual sync started on A; its task id.
    std::string startSync(const std::string &id) {
        const std::string task = units_.startSync(id);
        EXPECT_FALSE(task.empty()) << "sync of " << id << " refused";
        return task;
    }

    std::string waitTask(const std::string &taskId) { return units_.waitTask(taskId); }
    std::string waitTask(const Unit &unit, const std::string &taskId) {
        return TidewellTest::DRPlanUnits::waitTask(unit, taskId);
    }

    TidewellTest::DRPlanUnits units_;
};

}  // namespace DRPlanTest
