// Migration of an old package's share replica database into engine records,
// inside a unit with real shares; the old database is written here with
// SQLite directly, as the old package left it.
#include "kestsharereplica/replica_updater.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestbtrfsreplica/replica_conf.h"
#include "support/in_unit.h"

namespace {

using TidewellTest::runCommand;

const char kDb[] = "/usr/kest/etc/share_replica/share_replica.db";
const char kNowhere[] = "0c5b2d3e-1111-4222-8333-944455556666";  // a node nobody knows

// With -e the script stops at its first failing command. The failure is recorded with the output
// and the test goes on, so callers wrap the call in ASSERT_TRUE where later steps depend on it.
bool sh(const std::string &script) {
    TidewellTest::RunResult r = runCommand({"bash", "-ec", script});
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out;
    return r.status == 0;
}

std::string bytesOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat does not follow links, so a dangling symlink counts as existing.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Plain pointers let nullptr stand for SQL NULL; the strings are not owned and must outlive the
// row.
struct Row {
    const char *id, *direction, *src, *dst, *node;
};

// The old database with one row per entry; NULL values stay SQL NULL.
void writeLegacyDb(const std::vector<Row> &rows) {
    // Any earlier file is removed first, since CREATE TABLE would fail on a table already there.
    // The ASSERT macros need a void function and on failure leave only this helper, not the
    // calling test.
    ASSERT_TRUE(sh("mkdir -p /usr/kest/etc/share_replica && rm -f " + std::string(kDb)));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(kDb, &db), SQLITE_OK);
    const std::string create = "CREATE TABLE share_replica_conf (" +
                               KestShareReplica::ConfSqliteTable::CreateTableCmd() + ")";
    ASSERT_EQ(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    for (const Row &row : rows) {
        sqlite3_stmt *stmt = nullptr;
        // Eight columns in table order: plan_status, token and snap_attr are fixed text, the other
        // five are bound from the row.
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "INSERT INTO share_replica_conf VALUES "
                                     "(?, '1', ?, ?, ?, ?, 'old-token', '{}')",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        const char *values[] = {row.id, row.direction, row.src, row.dst, row.node};
        for (int i = 0; i < 5; ++i) {
            if (values[i] == nullptr)
                sqlite3_bind_null(stmt, i + 1);
            else
                sqlite3_bind_text(stmt, i + 1, values[i], -1, SQLITE_TRANSIENT);
        }
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << row.id;
        // Each statement is finalized before the close below, because sqlite3_close refuses with
        // SQLITE_BUSY while one is open.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
}

std::vector<KestBtrfsReplica::ReplicaConf> records() {
    std::vector<KestBtrfsReplica::ReplicaConf> confs;
    KestBtrfsReplica::ReplicaConf::List(confs);
    return confs;
}

bool hasRecord(const std::string &id) {
    KestBtrfsReplica::ReplicaConf conf;
    return KestBtrfsReplica::ReplicaConf::Get(id, conf) == 0 && conf.getID() == id;
}

const char kIdA[] = "aaaaaaaa-2222-4333-8444-555555555555";
const char kIdB[] = "bbbbbbbb-2222-4333-8444-555555555555";

}  // namespace

// The comparison is exact down to the space before the first comma, so any change to a column's
// name, type or place shows up here.
TEST(ShareReplicaUpdater, ColumnTextIsTheOldTableDefinition) {
    EXPECT_EQ(KestShareReplica::ConfSqliteTable::CreateTableCmd(),
              "replica_id TEXT PRIMARY KEY ,plan_status TEXT, direction TEXT, srcshare TEXT, "
              "dstshare TEXT, dstnodeid TEXT, token TEXT, snap_attr TEXT");
    KestShareReplica::ConfSqliteTable table;
    EXPECT_EQ(table.GetName(), "share_replica_conf");
}

TEST(ShareReplicaUpdater, NoOldDatabaseIsNothingToMigrateAndCreatesNoFile) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_FALSE(exists(kDb));
    EXPECT_EQ(KESTShareReplicaUpdater(), 0);
    EXPECT_FALSE(exists(kDb));
    EXPECT_TRUE(records().empty());

    // An empty table: nothing made, and the file is left as it was.
    writeLegacyDb({});
    const std::string before = bytesOf(kDb);
    EXPECT_EQ(KESTShareReplicaUpdater(), 0);
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(bytesOf(kDb), before);
    // SQLite names its rollback journal after the database, so a leftover would sit at this path.
    EXPECT_FALSE(exists(std::string(kDb) + "-journal"));

    // A file that is no database: the select fails.
    ASSERT_TRUE(sh("echo garbage > " + std::string(kDb)));
    // SQLite reads the file header only when a statement needs it, so opening garbage can succeed
    // and the error comes later.
    EXPECT_EQ(KESTShareReplicaUpdater(), -1);
    EXPECT_EQ(bytesOf(kDb), "garbage\n");
}

TEST(ShareReplicaUpdater, RowsBecomeRecordsOnceAndTheOldFileStaysUnchanged) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(sh("kest-storage share-create s volume1 && kest-storage share-create t volume1"));
    // One row per direction, so a fixed value in place of the column would fail one of the checks
    // below.
    writeLegacyDb({{kIdA, "2", "s", "d", kNowhere}, {kIdB, "1", "t", "e", kNowhere}});
    const std::string before = bytesOf(kDb);

    EXPECT_EQ(KESTShareReplicaUpdater(), 0);
    KestBtrfsReplica::ReplicaConf a, b;
    ASSERT_EQ(KestBtrfsReplica::ReplicaConf::Get(kIdA, a), 0);
    ASSERT_EQ(KestBtrfsReplica::ReplicaConf::Get(kIdB, b), 0);
    EXPECT_EQ(a.getDirection(), 2);
    EXPECT_EQ(b.getDirection(), 1);
    EXPECT_EQ(a.getSrcPath(), "/volume1/@sharesnap/s");
    // The peer cannot be reached: its share is taken to be on this volume.
    EXPECT_EQ(a.getDstPath(), "/volume1/@sharesnap/d");
    EXPECT_EQ(b.getDstPath(), "/volume1/@sharesnap/e");
    EXPECT_EQ(a.getDstNodeID(), kNowhere);
    EXPECT_EQ(a.getAdditional()["srcshare"].asString(), "s");
    EXPECT_EQ(a.getAdditional()["dstshare"].asString(), "d");
    EXPECT_EQ(bytesOf(kDb), before);

    // A second run retries every row; the ids exist, so it fails and
    // changes nothing.
    EXPECT_EQ(KESTShareReplicaUpdater(), -1);
    KestBtrfsReplica::ReplicaConf again;
    ASSERT_EQ(KestBtrfsReplica::ReplicaConf::Get(kIdA, again), 0);
    EXPECT_EQ(again.toJson(), a.toJson());
    // The count of 2 shows that the retry added no record under another id.
    EXPECT_EQ(records().size(), 2u);
    EXPECT_EQ(bytesOf(kDb), before);
    EXPECT_FALSE(exists(std::string(kDb) + "-journal"));
}

TEST(ShareReplicaUpdater, BadRowsFailAloneAndTheOthersAreMigrated) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(sh("kest-storage share-create s volume1"));
    // Each row has one fault: direction text that is no number, NULL or 0, a target share with
    // path parts, a source share that does not exist or is NULL, a NULL node, and an id with path
    // parts.
    const std::vector<Row> bad = {
        {"10000000-2222-4333-8444-555555555555", "two", "s", "d", kNowhere},
        {"20000000-2222-4333-8444-555555555555", nullptr, "s", "d", kNowhere},
        {"30000000-2222-4333-8444-555555555555", "0", "s", "d", kNowhere},
        {"40000000-2222-4333-8444-555555555555", "2", "s", "../../etc", kNowhere},
        {"50000000-2222-4333-8444-555555555555", "2", "missing", "d", kNowhere},
        {"60000000-2222-4333-8444-555555555555", "2", nullptr, "d", kNowhere},
        {"70000000-2222-4333-8444-555555555555", "2", "s", "d", nullptr},
        {"../escape", "2", "s", "d", kNowhere},
    };
    std::vector<Row> rows = bad;
    // The good row goes in last, so a migration that read in insertion order and stopped at the
    // first failure would never reach it.
    rows.push_back({kIdA, "2", "s", "d", kNowhere});
    writeLegacyDb(rows);

    // One failed row is enough for -1, even though the good row is migrated.
    EXPECT_EQ(KESTShareReplicaUpdater(), -1);
    EXPECT_TRUE(hasRecord(kIdA));
    for (const Row &row : bad) EXPECT_FALSE(hasRecord(row.id)) << row.id;
    // The total catches a record made from a bad row under some other id.
    EXPECT_EQ(records().size(), 1u);
}
