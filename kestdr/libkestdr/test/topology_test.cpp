// Stored topologies: what is stored reads back whole, a stored text of the
// wrong shape is never taken for a topology, and a plan's topology goes with
// its plan.
#include "kestdr/topology.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "json_ext.h"
#include "plan_db_fixture.h"
#include "topology_store.h"

namespace {

using KestDR::Topology::TopologyInfo;

// One plan with a row for each of two sites, in roles 1 and 2, and a link between them. The plan
// id is written into the plans and the link, so samples made with different ids differ in their
// JSON and can be told apart.
TopologyInfo Sample(const std::string &planId) {
    TopologyInfo info;
    info.sites = {{"node-a", "unit-a"}, {"node-b", "unit-b"}};
    info.plans = {{planId, "node-a", 1}, {planId, "node-b", 2}};
    info.links = {{"node-a", "node-b", planId}};
    return info;
}

TEST(TopologyInfoTest, ReadsBackWhatItWrites) {
    TopologyInfo read;
    ASSERT_TRUE(read.FromJson(Sample("p1").ToJson()));
    EXPECT_EQ(read.ToJson(), Sample("p1").ToJson());
}

TEST(TopologyInfoTest, AWrongTypeAnywhereLeavesItUnchanged) {
    const Json::Value good = Sample("p1").ToJson();
    // Each case spoils one place, from the whole value down to a single member of a nested row, so
    // every level of the parser has to check types for itself.
    const std::vector<std::pair<const char *, std::function<void(Json::Value &)>>> cases = {
        {"not an object", [](Json::Value &v) { v = Json::Value("text"); }},
        {"no sites", [](Json::Value &v) { v.removeMember("sites"); }},
        {"links an object", [](Json::Value &v) { v["links"] = Json::Value(Json::objectValue); }},
        {"a site a string", [](Json::Value &v) { v["sites"][0] = "node-a"; }},
        {"a node id a number", [](Json::Value &v) { v["sites"][1]["node_id"] = 7; }},
        {"a role a string", [](Json::Value &v) { v["plans"][0]["role"] = "1"; }},
        {"a link without its plan", [](Json::Value &v) { v["links"][0].removeMember("plan_id"); }},
    };
    for (const auto &c : cases) {
        // A new copy for each case, so that no case inherits the damage of the one before it.
        Json::Value bad = good;
        c.second(bad);
        // Filled with another plan id than the input's, so rows taken over before the bad one was
        // reached would show in the comparison below.
        TopologyInfo info = Sample("kept");
        EXPECT_FALSE(info.FromJson(bad)) << c.first;
        EXPECT_EQ(info.ToJson(), Sample("kept").ToJson()) << c.first;
    }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class TopologyStoreTest : public PlanDBTest {};

TEST_F(TopologyStoreTest, StoredPerPlanAndReplaced) {
    const std::string id = AddPlan();
    TopologyInfo info;
    EXPECT_FALSE(KestDR::Topology::Operation::Query(id, info)) << "nothing stored yet";
    ASSERT_TRUE(KestDR::Topology::StoreTopology(id, Sample(id)));
    TopologyInfo changed = Sample(id);
    // The link is turned round and the rest stays the same, so the comparison below fails if the
    // first topology is still stored or only partly replaced.
    changed.links = {{"node-b", "node-a", id}};
    ASSERT_TRUE(KestDR::Topology::StoreTopology(id, changed));
    ASSERT_TRUE(KestDR::Topology::Operation::Query(id, info));
    EXPECT_EQ(info.ToJson(), changed.ToJson());
    EXPECT_FALSE(KestDR::Topology::Operation::Query("other", info));
    EXPECT_FALSE(KestDR::Topology::Operation::Query("", info));
}

TEST_F(TopologyStoreTest, ADamagedRowIsNotATopology) {
    const std::string id = AddPlan();
    KestDRCore::SqliteDB db = KestDR::DBHandler::GetDBHandler();
    // The text is valid JSON, so parsing it succeeds and only the check of its shape can refuse
    // it. The values are given without column names, which ties this statement to the table's two
    // columns and their order.
    ASSERT_TRUE(db.Exec("INSERT INTO plan_topology VALUES ('" + id + "', '{\"sites\": 3}')"));
    TopologyInfo info;
    EXPECT_FALSE(KestDR::Topology::Operation::Query(id, info));
}

TEST_F(TopologyStoreTest, GoesWithItsPlan) {
    const std::string deleted = AddPlan("one");
    const std::string vanished = AddPlan("two");
    const std::string kept = AddPlan("three");
    for (const std::string &id : {deleted, vanished, kept})
        ASSERT_TRUE(KestDR::Topology::StoreTopology(id, Sample(id)));
    // One plan leaves through PlanDB and the other by plain SQL below, which runs no library code
    // of PlanDB's Delete. The drop call then has to find topologies by the absence of their plan
    // row.
    ASSERT_TRUE(KestDR::PlanDB().Delete(deleted));
    // A row removed behind the library's back.
    KestDRCore::SqliteDB db = KestDR::DBHandler::GetDBHandler();
    ASSERT_TRUE(db.Exec("DELETE FROM plan WHERE plan_id = '" + vanished + "'"));
    ASSERT_TRUE(KestDR::Topology::DropTopologiesOfPlansGone());
    TopologyInfo info;
    EXPECT_FALSE(KestDR::Topology::Operation::Query(deleted, info));
    EXPECT_FALSE(KestDR::Topology::Operation::Query(vanished, info));
    // The plan that remains shows that the drop is selective; clearing the whole table would pass
    // the two checks above.
    EXPECT_TRUE(KestDR::Topology::Operation::Query(kept, info));
}

}  // namespace
