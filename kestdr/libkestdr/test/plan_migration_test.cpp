// Plan rows an earlier build stored: the main site's target in "target_id" on
// both sites, the DR site's copy beside it in "dr_target_id". Opening the
// database rewrites them once so that each names this unit's own target.
#include "plan_migration.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "kestdr/plan.h"
#include "plan_db_fixture.h"
#include "plan_tables.h"

using namespace KestDR;

TEST(EarlierPlanRows, TheOwnTargetIsTheNameThisUnitsReplicaOrRoleGives) {
    const struct {
        const char *what;
        EarlierPlanRow row;
        std::string own;
    } cases[] = {
        {"one name for both", {DR_TARGET_SHARE, "projects", "projects", 0, ""}, "projects"},
        {"main site's replica", {DR_TARGET_SHARE, "projects", "copy", 0, "projects"}, "projects"},
        {"DR site's replica", {DR_TARGET_SHARE, "projects", "copy", 0, "copy"}, "copy"},
        // Roles say nothing of a share plan: its sites may have swapped them.
        {"swapped roles", {DR_TARGET_SHARE, "projects", "copy", DR_ROLE_MAIN_SITE, "copy"}, "copy"},
        {"volume", {DR_TARGET_VOLUME, "volume1", "volume2", 0, "volume2"}, "volume2"},
        {"no replica record", {DR_TARGET_SHARE, "projects", "copy", DR_ROLE_DR_SITE, ""}, ""},
        {"replica of a third share", {DR_TARGET_SHARE, "projects", "copy", 0, "notes"}, ""},
        {"LUN on its main site", {DR_TARGET_LUN, "lun-a", "lun-b", DR_ROLE_MAIN_SITE, ""}, "lun-a"},
        {"LUN on its DR site", {DR_TARGET_LUN, "lun-a", "lun-b", DR_ROLE_DR_SITE, ""}, "lun-b"},
        {"LUN of no role here", {DR_TARGET_LUN, "lun-a", "lun-b", 0, ""}, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(OwnTargetOfEarlierRow(c.row), c.own) << c.what;
}

class EarlierPlanDB : public PlanDBTest {
protected:
    // The database as an earlier build left it: its tables and these rows,
    // never opened by this build.
    void StoreEarlierRows(const std::vector<std::string> &inserts) {
        ASSERT_EQ(mkdir((dir_ + "/etc").c_str(), 0700), 0);
        KestDRCore::SqliteDB db(DBHandler::GetPath(), 50, "");
        for (const char *create : PlanDBCreateStatements()) ASSERT_TRUE(db.Exec(create));
        for (const std::string &insert : inserts) ASSERT_TRUE(db.Exec(insert)) << insert;
    }

    // target_id and dr_target_id of the row as stored, without opening the
    // database the library's way.
    static std::string Stored(const std::string &planId) {
        KestDRCore::SqliteDB db(DBHandler::GetPath(), 50, "");
        KestDRCore::SelectCommand select;
        select.SetTable(PlanSqliteTable());
        select.SetCondition(KestDRCore::SqliteEqual("plan_id", planId));
        KestDRCore::SqliteValueList row;
        std::string target, copy;
        if (!db.SelectRecord(select, row)) return "unreadable";
        row.GetValue("target_id", target);
        row.GetValue("dr_target_id", copy);
        return target + "|" + copy;
    }

    static std::string Row(const std::string &planId, const std::string &target,
                           const std::string &copy) {
        return "INSERT INTO plan (plan_id, target_type, target_id, main_site, dr_site, "
               "replica_id, dr_target_id) VALUES ('" +
               planId + "', 2, '" + target + "', 'main-node', 'dr-node', '', '" + copy + "')";
    }

    std::string Log() const {
        std::ifstream in(KestDRLog::GetPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Without a replica record to tell them apart, the two names of a row stay
// as they are (and the DR log says so); one name for both needs nothing.
TEST_F(EarlierPlanDB, RowsAreRewrittenOnceWhenTheDatabaseIsOpened) {
    const std::string same = KestDRCore::GenerateUUID();
    const std::string untold = KestDRCore::GenerateUUID();
    StoreEarlierRows({Row(same, "projects", "projects"), Row(untold, "projects", "copy")});

    EXPECT_EQ(PlanAPI::GetPlan(same).GetTargetId(), "projects");
    EXPECT_EQ(Stored(same), "projects|");
    EXPECT_EQ(Stored(untold), "projects|copy");
    const std::string log = Log();
    EXPECT_NE(log.find(untold + " row left naming target projects and copy copy"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(same + " row left"), std::string::npos) << log;

    // Done once: a row of the earlier form written afterwards stays.
    {
        KestDRCore::SqliteDB db(DBHandler::GetPath(), 50, "");
        ASSERT_TRUE(
            db.Exec("UPDATE plan SET dr_target_id = 'later' WHERE plan_id = '" + same + "'"));
    }
    EXPECT_EQ(PlanAPI::ListPlans().size(), 2u);
    EXPECT_EQ(Stored(same), "projects|later");
    EXPECT_EQ(Log(), log);
}
