// A plan database, scheduler store and DR log in a temporary directory of
// their own, so tests run in parallel on the host.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "kestdr/log.h"
#include "kestdr/plan.h"
#include "kestdrcore/uuid.h"
#include "kestscheduler/kest_scheduler.h"

class PlanDBTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestdr-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        KestDR::DBHandler::SetPath(dir_ + "/etc/plan.db");
        KESTSchedSetStorePath((dir_ + "/tasks.json").c_str());
        KestDR::KestDRLog::SetPath(dir_ + "/kestdr.log");
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // A valid share plan from node "main-node" to "dr-node".
    static KestDR::DRPlan MakePlan(const std::string &share = "projects") {
        KestDR::DRPlan plan;
        plan.SetPlanId(KestDRCore::GenerateUUID());
        plan.SetTargetType(KestDR::DR_TARGET_SHARE);
        plan.SetTargetId(share);
        plan.SetMainSite("main-node");
        plan.SetDRSite("dr-node");
        plan.SetScheduleMode(2);
        plan.SetCredInfo(KestDR::PlanCredInfo("cred-to-dr", "cred-to-main"));
        plan.SetReplicaConn(KestDR::ReplicaConn("10.0.0.2", 5566));
        plan.SetReplicaId("replica-1");
        return plan;
    }

    // Inserts a plan and answers its id.
    static std::string AddPlan(const std::string &share = "projects") {
        KestDR::DRPlan plan = MakePlan(share);
        KestDR::PlanDB db;
        EXPECT_TRUE(db.Insert(plan)) << db.GetErr().toStyledString();
        return plan.GetPlanId();
    }

    std::string dir_;
};
