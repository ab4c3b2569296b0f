/*
 * Stores DR plans through PlanDB and reads them back through PlanDB, PlanAPI or a direct select,
 * checking what the table accepts, refuses and returns. The fixture points the database at a fresh
 * directory for each test, so lists start with no plans in them. The missing-column test builds
 * its rows in memory, and the role test at the end uses neither the fixture nor a database.
 */
#include <sys/stat.h>

#include <set>

#include "kestdr/err.h"
#include "kestdr/plan.h"
#include "plan_db_fixture.h"

using namespace KestDR;

TEST_F(PlanDBTest, APlanRoundTripsThroughItsRowAndTheFileIsRootsOnly) {
    DRPlan plan = MakePlan();
    // MakePlan leaves these two fields unset; they are filled so that the round trip carries more
    // than the fixture's values.
    plan.SetDRVolume("/volume2");
    plan.SetCreateTime(1700000000);
    PlanDB db;
    ASSERT_TRUE(db.Insert(plan));

    DRPlan got;
    ASSERT_TRUE(db.Get(plan.GetPlanId(), got));
    EXPECT_EQ(got.ToJson(), plan.ToJson());

    struct stat st;
    ASSERT_EQ(stat(DBHandler::GetPath().c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: 0600 lets the owner
    // read and write, and gives group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PlanDBTest, InvalidPlansAreRefusedBeforeTheDatabase) {
    // Each case spoils one field of an otherwise valid plan, so a refusal points to that field
    // alone.
    struct Case {
        const char *what;
        void (*spoil)(DRPlan &);
    } cases[] = {
        {"id not uuid", [](DRPlan &p) { p.SetPlanId("plan-1"); }},
        {"empty id", [](DRPlan &p) { p.SetPlanId(""); }},
        {"type 0", [](DRPlan &p) { p.SetTargetType(0); }},
        {"type 4", [](DRPlan &p) { p.SetTargetType(4); }},
        {"empty target", [](DRPlan &p) { p.SetTargetId(""); }},
        {"dot target", [](DRPlan &p) { p.SetTargetId(".."); }},
        {"target with slash", [](DRPlan &p) { p.SetTargetId("a/../../etc"); }},
        {"no main site", [](DRPlan &p) { p.SetMainSite(""); }},
        {"no dr site", [](DRPlan &p) { p.SetDRSite(""); }},
    };
    for (const Case &c : cases) {
        DRPlan plan = MakePlan();
        c.spoil(plan);
        PlanDB db;
        EXPECT_FALSE(db.Insert(plan)) << c.what;
        EXPECT_EQ(db.GetErrCode(), ERR::BAD_PARAMETER) << c.what;
    }
    // The error code alone would not show that nothing was written, so the table is read as well.
    EXPECT_TRUE(PlanAPI::ListPlans().empty());
}

TEST_F(PlanDBTest, ValuesStayValuesWhateverTheyHold) {
    // A share name that would change a spliced statement.
    const std::string tricky = "x' OR '1'='1";
    const std::string trickyId = AddPlan(tricky);
    // Spliced between quotes, the tricky name would read target_id = 'x' OR '1'='1', which is true
    // for every row. This second plan makes that visible: the select would then give two rows
    // instead of one.
    const std::string plainId = AddPlan("plain");

    KestDRCore::SelectCommand select;
    select.SetTable(PlanSqliteTable());
    select.SetCondition(KestDRCore::SqliteEqual("target_id", tricky));
    std::vector<KestDRCore::SqliteValueList> rows;
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    ASSERT_TRUE(db.SelectRecords(select, rows));
    ASSERT_EQ(rows.size(), 1u);
    DRPlan got;
    ASSERT_TRUE(got.FromSqliteValues(rows[0]));
    EXPECT_EQ(got.GetPlanId(), trickyId);
    EXPECT_EQ(got.GetTargetId(), tricky);
    EXPECT_TRUE(PlanAPI::GetPlan(plainId).IsValid());
}

TEST_F(PlanDBTest, UpdateDeleteAndUnknownIds) {
    DRPlan plan = MakePlan();
    PlanDB db;
    ASSERT_TRUE(db.Insert(plan));
    EXPECT_FALSE(db.Insert(plan)) << "a second row with the same id";

    plan.SetReplicaConn(ReplicaConn("10.0.0.9", 7000));
    ASSERT_TRUE(db.Update(plan));
    EXPECT_EQ(PlanAPI::GetPlan(plan.GetPlanId()).GetReplicaConn().GetAddr(), "10.0.0.9");

    // A valid plan whose new id was never inserted: Update must report it as not found, and the
    // lookup below shows that it did not add the row instead.
    DRPlan stranger = MakePlan();
    EXPECT_FALSE(db.Update(stranger));
    EXPECT_EQ(db.GetErrCode(), ERR::PLAN_NOT_FOUND);

    EXPECT_FALSE(PlanAPI::GetPlan(stranger.GetPlanId()).IsValid());
    EXPECT_FALSE(PlanAPI::GetPlan("").IsValid());

    ASSERT_TRUE(db.Delete(plan.GetPlanId()));
    EXPECT_FALSE(PlanAPI::GetPlan(plan.GetPlanId()).IsValid());
    // An empty id is a bad parameter, not a plan that was not found.
    EXPECT_FALSE(db.Delete(""));
    EXPECT_EQ(db.GetErrCode(), ERR::BAD_PARAMETER);
}

TEST_F(PlanDBTest, ListGivesEveryPlanAndIds) {
    std::set<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.insert(AddPlan("share" + std::to_string(i)));
    const std::vector<std::string> listed = PlanAPI::ListPlanIds();
    // Compared as sets, because the order of the listed ids is not part of what is checked.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), ids);
}

TEST_F(PlanDBTest, ARowWithoutARequiredColumnIsNoPlan) {
    DRPlan plan = MakePlan();
    // One column is left out at a time while the others stay, so each is shown to be required by
    // itself.
    for (const char *missing : {"plan_id", "target_type", "target_id", "main_site", "dr_site"}) {
        std::vector<std::string> fields;
        for (const std::string &f : plan.ListSqliteField())
            if (f != missing) fields.push_back(f);
        DRPlan got;
        EXPECT_FALSE(got.FromSqliteValues(plan.ToSqliteValues(fields))) << missing;
    }
}

TEST(DRPlanRole, RoleFollowsTheSites) {
    DRPlan plan;
    plan.SetMainSite("a");
    plan.SetDRSite("b");
    const struct {
        const char *node;
        int role;
    } cases[] = {{"a", DR_ROLE_MAIN_SITE},
                 {"b", DR_ROLE_DR_SITE},
                 {"c", DR_ROLE_UNKNOWN},
                 {"", DR_ROLE_UNKNOWN}};
    // The empty node name matches neither site, since both are set here.
    for (const auto &c : cases) EXPECT_EQ(plan.GetRoleOf(c.node), c.role) << c.node;
    // Both sites on one unit: it is the main site.
    plan.SetDRSite("a");
    EXPECT_EQ(plan.GetRoleOf("a"), DR_ROLE_MAIN_SITE);
}
