/*
 * These tests pin down small values that other code and people rely on: error names and messages,
 * the words for target types and roles, which names are accepted as one path component, and the
 * form of log lines. Most of them compare pure functions with tables of expected answers. The last
 * one writes through both AddLog and Notify and reads the log back, since both end up in the same
 * file.
 */
#include <fstream>
#include <set>
#include <sstream>

#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/utils.h"
#include "plan_db_fixture.h"

using namespace KestDR;

TEST(ErrTable, EveryCodeHasItsOwnNameAndAMessage) {
    std::set<std::string> names;
    for (int code = 0; code < ERR::CODE_COUNT; ++code) {
        // insert reports false for a name already in the set, so the later of two codes sharing a
        // name fails and is printed. The loop needs the codes to run from 0 without gaps.
        EXPECT_TRUE(names.insert(ERR::ToString(code)).second) << code;
        EXPECT_FALSE(ERR::ToMessage(code).empty()) << code;
    }
    EXPECT_EQ(ERR::ToString(ERR::PLAN_BUSY), "ERR_PLAN_BUSY");
    EXPECT_EQ(ERR::ToString(-1), "ERR_UNKNOWN_CODE");
    // CODE_COUNT is one past the last code, so together with -1 it tests both edges of the table.
    EXPECT_EQ(ERR::ToString(ERR::CODE_COUNT), "ERR_UNKNOWN_CODE");
    EXPECT_NE(ERR::ToMessage(9999).find("9999"), std::string::npos);
}

// A replica code reaches an answer with the name and the cause of its own
// table: the share and the volume replica number the 3000 range apart.
TEST(ErrTable, ReplicaCodesAreReadInTheirOwnTable) {
    // 3025 shows why the type is needed: for a share it is ERR_SNAP_TAKE_TEMP, for a volume it
    // means that the other site has the snapshot, which a share reports as 3026. A code without a
    // cause of its own gets a sentence holding its number.
    const struct {
        int type;
        int code;
        const char *name;
        const char *cause;
    } cases[] = {
        {DR_TARGET_SHARE, 1056, "ERR_REMOTE_VOLUME_NO_SPACE", "the DR site's volume is full"},
        {DR_TARGET_VOLUME, 1056, "ERR_REMOTE_VOLUME_NO_SPACE", "the DR site's volume is full"},
        {DR_TARGET_SHARE, 2006, "ERR_REMOTE_HAS_SNAP",
         "the other site holds this snapshot already"},
        {DR_TARGET_SHARE, 2025, "ERR_RECV_POST_ACTION",
         "the snapshot's stream arrived, but the DR site could not finish it (the link was lost, "
         "or its post-receive step failed): it stays pending and the next sync sends it again"},
        {DR_TARGET_SHARE, 3026, "ERR_SNAPSHOT_REMOTE_EXIST",
         "the other site holds this snapshot already"},
        {DR_TARGET_SHARE, 3025, "ERR_SNAP_TAKE_TEMP", "the replica answered code 3025"},
        {DR_TARGET_VOLUME, 3025, "VOLUME_REPLICA_ERR_REMOTE_HAS_SNAPSHOT",
         "the other site holds this snapshot already"},
        {DR_TARGET_SHARE, 3044, "ERR_CREATE_INFO_INIT",
         "the share or the destination volume is missing"},
        {DR_TARGET_VOLUME, 3044, "VOLUME_REPLICA_ERR_CREATE_REPLICA",
         "the replica answered code 3044"},
    };
    for (const auto &c : cases) {
        const Json::Value msg = ERR::ReplicaFailure(c.type, c.code);
        EXPECT_EQ(msg["replica_code"], c.code);
        EXPECT_EQ(msg["replica_code_str"], c.name) << c.type << " " << c.code;
        EXPECT_EQ(msg["cause"], c.cause) << c.type << " " << c.code;
    }
    // A cause given replaces the code's own; the library's codes stay its own.
    EXPECT_EQ(ERR::ReplicaFailure(DR_TARGET_SHARE, 3045, "share x is replicated")["cause"],
              "share x is replicated");
    EXPECT_EQ(ERR::ToString(3045), "ERR_REPLICA_CREATE");
    EXPECT_EQ(ERR::ToString(ERR::REPLICA_ERROR), "ERR_REPLICA_ERROR");
    EXPECT_EQ(ERR::ToString(35), "ERR_UNKNOWN_CODE");
}

TEST(UtilsValues, WordsOfTypesAndRoles) {
    const struct {
        int type;
        const char *word;
    } types[] = {{1, "lun"}, {2, "share"}, {3, "volume"}, {0, "unknown"}, {4, "unknown"}};
    // 0 and 4 lie just outside the named types 1 to 3. The cast lets them through, so ToString has
    // to answer for values that no enumerator has.
    for (const auto &t : types)
        EXPECT_EQ(Utils::ToString(static_cast<DRProtectedTargetType>(t.type)), t.word) << t.type;
    EXPECT_EQ(Utils::ToString(DR_ROLE_MAIN_SITE), "mainsite");
    EXPECT_EQ(Utils::ToString(DR_ROLE_DR_SITE), "drsite");
    EXPECT_EQ(Utils::ToString(static_cast<DRRole>(7)), "unknown");
}

TEST(UtilsValues, NameComponents) {
    // A control character would make a name that a request gives two lines
    // wherever it is logged or shown.
    for (const char *bad : {"", ".", "..", "a/b", "/abs", "x/", "a\nforged", "tab\t", "del\x7f"})
        EXPECT_FALSE(Utils::IsNameComponent(bad)) << bad;
    // The length is given so that the zero byte stays inside the string; built from the literal
    // alone it would end at "a", an acceptable name.
    EXPECT_FALSE(Utils::IsNameComponent(std::string("a\0b", 3)));
    // 256 bytes is one more than a Linux file name may have.
    EXPECT_FALSE(Utils::IsNameComponent(std::string(256, 'a')));
    // Only exactly "." and ".." are special, so "..." passes. Quotes pass too, so a name that was
    // accepted still needs binding or escaping in SQL.
    for (const char *good : {"projects", "a b", "...", ".hidden", "x' OR '1'='1"})
        EXPECT_TRUE(Utils::IsNameComponent(good)) << good;
}

TEST_F(PlanDBTest, LogLinesStayOneLineEach) {
    ASSERT_TRUE(KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 2, {"plan", "evil\nforged line"}));
    NotifyInfo info;
    // The refused id leaves the object usable, and the next SetId succeeds.
    EXPECT_FALSE(info.SetId("bad id/"));
    ASSERT_TRUE(info.SetId("DRPlanSyncDone"));
    ASSERT_TRUE(info.AddField("plan", "p1\r\n"));
    ASSERT_TRUE(Notify(info));

    std::ifstream in(KestDRLog::GetPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // A line break written as it came would add lines to the file and make this count larger than
    // two; the first entry shows it turned into a blank instead.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[WARN] category=1 event=2 plan evil forged line"), std::string::npos);
    EXPECT_NE(lines[1].find("DRPlanSyncDone plan=p1"), std::string::npos);
}
