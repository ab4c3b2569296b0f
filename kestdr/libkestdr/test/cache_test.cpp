// Plan caches on a plan database in a temporary directory: what a cache keeps
// is checked before it is kept and again when it is read back, and an entry
// whose file is damaged is refreshed rather than used.
#include "kestdr/cache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "json_ext.h"
#include "kestdr/err.h"
#include "kestdr/retention.h"
#include "plan_db_fixture.h"

namespace {

using KestDR::Cache::PlanCache;

// A cache whose fresh data counts the refreshes.
class CountingCache : public PlanCache {
public:
    // The name "counting" becomes the prefix of the entry's file and of its "key"; entryFile() and
    // the damaged texts below spell it out again, so a change here must be made there too.
    explicit CountingCache(const std::string &planId)
        : PlanCache(planId, "counting", "counting cache") {}
    // Fills out and counts the call even when failing is set, so a failed refresh still hands over
    // well-formed data and only the returned false can keep it from being stored.
    bool Compute(Json::Value &out) const override {
        ++computed;
        out = Json::Value(Json::objectValue);
        out["n"] = computed;
        return !failing;
    }
    // A missing n reads as null and is refused like text. The string index needs an object or
    // null, so an array has to be turned away before this is asked.
    bool IsValidData(const Json::Value &data) const override { return data["n"].isInt(); }

    // Mutable because Compute is const.
    mutable int computed = 0;
    bool failing = false;
};

class PlanCacheTest : public PlanDBTest {
protected:
    std::string entryFile(const std::string &planId) {
        return KestDR::Cache::CacheDir() + "/counting-" + planId + ".json";
    }
    void overwrite(const std::string &path, const std::string &text) {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the next read.
        std::ofstream(path, std::ios::trunc) << text;
    }
    static Json::Value data(int n) {
        Json::Value v(Json::objectValue);
        v["n"] = n;
        return v;
    }
};

TEST_F(PlanCacheTest, DamagedEntryIsDroppedAndRefreshed) {
    struct Damage {
        const char *what;
        std::string text;
    };
    const std::string id = KestDRCore::GenerateUUID();
    // The first two texts do not parse. The third parses and holds a valid n, but under another
    // plan's key. The last two carry the right key and the current time, so age cannot be what
    // rejects them: one has n as text, the other a valid n but no update_time in its data.
    const std::vector<Damage> damages = {
        {"not JSON", "{\"key\": ["},
        {"empty", ""},
        {"another key",
         "{\"key\": \"counting-other\", \"gen\": 1, \"time\": 1, \"data\": {\"n\": 5}}"},
        {"wrong type", "{\"key\": \"counting-" + id +
                           "\", \"gen\": 1, \"time\": " + std::to_string(time(nullptr)) +
                           ", \"data\": {\"n\": \"5\", \"update_time\": 1}}"},
        {"no stamp", "{\"key\": \"counting-" + id + "\", \"gen\": 1, \"time\": " +
                         std::to_string(time(nullptr)) + ", \"data\": {\"n\": 5}}"},
    };
    for (const Damage &d : damages) {
        // A new object per damage starts computed at 0, while the shared id makes each round reuse
        // the same entry file.
        CountingCache cache(id);
        ASSERT_TRUE(cache.Store(data(100))) << d.what;
        // Shows the entry was readable before the damage. 100 differs from the 5 in the damaged
        // texts and the 1 of a first refresh, so each value tells its source.
        ASSERT_EQ(cache.ReadCachedData()["n"], 100) << d.what;
        overwrite(entryFile(id), d.text);

        // Reading alone answers null and does not compute; the single refresh counted below comes
        // from GetData.
        EXPECT_TRUE(cache.ReadCachedData().isNull()) << d.what;
        const Json::Value fresh = cache.GetData();
        EXPECT_EQ(cache.computed, 1) << d.what;
        EXPECT_EQ(fresh["n"], 1) << d.what;
        // The refreshed data replaced the damaged file.
        EXPECT_EQ(cache.ReadCachedData()["n"], 1) << d.what;
        EXPECT_FALSE(cache.IsStale()) << d.what;
    }
}

TEST_F(PlanCacheTest, OnlyValidDataIsStored) {
    CountingCache cache(KestDRCore::GenerateUUID());
    Json::Value wrong(Json::objectValue);
    wrong["n"] = "1";
    EXPECT_FALSE(cache.Store(wrong));
    EXPECT_FALSE(cache.Store(Json::Value(Json::arrayValue)));
    // The id is new, so null here means neither refused Store left an entry, and a cache without
    // an entry counts as stale.
    EXPECT_TRUE(cache.ReadCachedData().isNull());
    EXPECT_TRUE(cache.IsStale());
}

TEST_F(PlanCacheTest, UpdateRefreshesOnlyWhenStaleOrForced) {
    CountingCache cache(KestDRCore::GenerateUUID());
    ASSERT_TRUE(cache.Store(data(100)));
    // True means the data is usable, not that it was refreshed: the entry just stored is fresh, so
    // computed stays 0.
    EXPECT_TRUE(cache.UpdateIfNeed(false));
    EXPECT_EQ(cache.computed, 0);
    EXPECT_TRUE(cache.UpdateIfNeed(true));
    EXPECT_EQ(cache.computed, 1);
    EXPECT_EQ(cache.ReadCachedData()["n"], 1);

    // A refresh that fails keeps the last good data.
    cache.failing = true;
    // Compute runs again and offers n = 2, but returns false, so the 1 from the forced refresh
    // stays.
    EXPECT_FALSE(cache.UpdateIfNeed(true));
    EXPECT_EQ(cache.ReadCachedData()["n"], 1);
}

TEST_F(PlanCacheTest, DescriptionNamesCacheAndPlan) {
    const std::string id = KestDRCore::GenerateUUID();
    Json::Value description;
    ASSERT_TRUE(JsonExt::fromString(CountingCache(id).GetDescription(), description));
    EXPECT_EQ(description["cache"], "counting cache");
    EXPECT_EQ(description["plan_id"], id);
}

// A site answer as a peer sends it.
Json::Value siteAnswer(const std::string &planId) {
    Json::Value v(Json::objectValue);
    v["plan_id"] = planId;
    v["node_id"] = "node-b";
    v["role"] = 2;
    v["status"] = 1;
    v["op_status"] = 0;
    v["target_type"] = 2;
    v["target_id"] = "projects";
    v["target_name"] = "projects";
    v["replica_existed"] = true;
    v["target_existed"] = true;
    v["has_snap"] = true;
    Json::Value test(Json::objectValue);
    test["target_id"] = "projects_test";
    test["target_name"] = "projects_test";
    test["snapshot"]["version"] = "GMT+00-2026.01.01-00.00.00";
    // The same moment as the version name above, midnight GMT on 1 January 2026, in seconds since
    // the epoch.
    test["snapshot"]["create_time"] = 1767225600;
    // The first append turns the absent member into a list.
    v["testfailover_info"].append(test);
    return v;
}

TEST(SiteAnswer, PeerAnswersAreTypeCheckedBeforeUse) {
    const std::string id = "0b0c0d0e-1111-2222-3333-444455556666";
    // The undamaged answer must pass, or the refusals below would prove nothing about their one
    // change.
    ASSERT_TRUE(KestDR::Cache::IsValidSiteAnswer(siteAnswer(id), id));
    struct Case {
        const char *what;
        void (*damage)(Json::Value &);
    };
    // Each case breaks one thing. The double is 0.5 because jsoncpp's isInt accepts a whole-valued
    // double such as 2.0.
    const std::vector<Case> cases = {
        {"another plan",
         [](Json::Value &v) { v["plan_id"] = "0b0c0d0e-1111-2222-3333-000000000000"; }},
        {"role as text", [](Json::Value &v) { v["role"] = "2"; }},
        {"op status as double", [](Json::Value &v) { v["op_status"] = 0.5; }},
        {"no has_snap", [](Json::Value &v) { v.removeMember("has_snap"); }},
        {"replica flag as number", [](Json::Value &v) { v["replica_existed"] = 1; }},
        {"tests not a list", [](Json::Value &v) { v["testfailover_info"] = "none"; }},
        {"test without snapshot",
         [](Json::Value &v) { v["testfailover_info"][0].removeMember("snapshot"); }},
        {"test name as number",
         [](Json::Value &v) { v["testfailover_info"][0]["target_name"] = 7; }},
        {"not an object", [](Json::Value &v) { v = Json::Value(Json::arrayValue); }},
    };
    for (const Case &c : cases) {
        // Built anew so that damages do not add up.
        Json::Value v = siteAnswer(id);
        c.damage(v);
        EXPECT_FALSE(KestDR::Cache::IsValidSiteAnswer(v, id)) << c.what;
    }
}

TEST(SiteAnswer, ParserListsWellFormedTestCopiesOnly) {
    Json::Value v = siteAnswer("0b0c0d0e-1111-2222-3333-444455556666");
    Json::Value broken(Json::objectValue);
    broken["target_id"] = "other";
    broken["target_name"] = "other";
    broken["snapshot"]["version"] = 3;
    // Appended after the good copy: the parser skips this entry for its numeric version and still
    // lists the other, giving a size of 1.
    v["testfailover_info"].append(broken);
    const auto tests = KestDR::Cache::PlanSiteCacheParser(v).ListTestInfos();
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0].GetTargetName(), "projects_test");
    EXPECT_EQ(tests[0].GetSnapshot().GetVersion(), "GMT+00-2026.01.01-00.00.00");
    // A value that is no object gives an empty list, not an error.
    EXPECT_TRUE(KestDR::Cache::PlanSiteCacheParser(Json::Value("x")).ListTestInfos().empty());
}

TEST_F(PlanDBTest, RetentionPolicyIsKeptOnlyWhenWellFormed) {
    const std::string id = AddPlan();
    KestDR::RetentionPolicyStore store(id);
    EXPECT_TRUE(store.Get().isNull());

    Json::Value policy(Json::objectValue);
    policy["isEnabled"] = true;
    policy["policyType"] = 1;
    for (const char *name : {"hourly", "daily", "weekly", "monthly", "yearly"}) policy[name] = 3;
    policy["extra"] = "dropped";
    ASSERT_TRUE(store.Set(policy)) << store.GetErr();
    // Set drops unknown members instead of refusing the policy, so what is kept is the input
    // without "extra".
    Json::Value kept = policy;
    kept.removeMember("extra");
    EXPECT_EQ(store.Get(), kept);

    // One member each for the flag, the type and the counts, all given as text.
    for (const char *name : {"isEnabled", "policyType", "daily"}) {
        Json::Value bad = policy;
        bad[name] = "1";
        EXPECT_FALSE(store.Set(bad)) << name;
        EXPECT_EQ(store.GetErrCode(), KestDR::ERR::BAD_PARAMETER) << name;
    }
    Json::Value negative = policy;
    // An integer by type, so this is refused for its range.
    negative["weekly"] = -1;
    EXPECT_FALSE(store.Set(negative));
    // None of the four refused calls touched the policy stored first.
    EXPECT_EQ(store.Get(), kept);
}

}  // namespace
