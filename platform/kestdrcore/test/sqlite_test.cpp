/*
 * Exercises a small SQLite layer from both ends: commands and conditions are built as objects, run
 * through a database object, and read back as rows of typed values. The fixture tests work on one
 * database file and often open a new connection per call, so what they read has to come from the
 * file and not from a connection's own state. The main rules are that values are bound and not
 * pasted into the SQL, that a broken condition makes the statement fail, and that an error code
 * stays with the connection that met it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "kestdrcore/sqlite_db.h"
#include "support/temp_dir.h"

using TidewellTest::TempDir;
using namespace KestDRCore;

namespace {

const SqliteTableHandler kTable("t", "");

// gtest makes a new fixture object for each test, so each one starts with its own directory and an
// empty table t.
class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.path() + "/test.db";
        SqliteDB db = open();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // table.
        ASSERT_TRUE(db.IsOpen());
        ASSERT_TRUE(db.Exec("CREATE TABLE t (id TEXT PRIMARY KEY, path TEXT, n INTEGER)"));
    }
    // Gives a new connection to the same file. The second argument is the lock wait, in tenths of
    // a second going by the waiter further down, so 20 allows about two seconds.
    SqliteDB open() { return SqliteDB(path_, 20, "kestdrcore_db_info"); }

    // The parameters are SqliteValue so that a test can pass text, a number, or a default-made
    // value, which is stored as NULL.
    bool insert(const SqliteValue &id, const SqliteValue &path, const SqliteValue &n) {
        InsertCommand cmd;
        cmd.SetTable(kTable);
        cmd.AddFieldValue("id", id);
        cmd.AddFieldValue("path", path);
        cmd.AddFieldValue("n", n);
        return open().InsertRecord(cmd);
    }
    // Gives all rows when cond is null. gtest's ASSERT macros need a function returning void, so a
    // failed select is recorded with EXPECT and the caller's own row count has to stop the test.
    std::vector<SqliteValueList> select(const SqliteCondition *cond = nullptr) {
        SelectCommand cmd;
        cmd.SetTable(kTable);
        cmd.SelectAll();
        if (cond != nullptr) cmd.SetCondition(*cond);
        std::vector<SqliteValueList> rows;
        EXPECT_TRUE(open().SelectRecords(cmd, rows));
        return rows;
    }

    // Lives as long as the fixture, so the directory outlasts the connections made in a test body.
    TempDir dir_;
    std::string path_;
};

}  // namespace

TEST_F(SqliteTest, HostileTextIsStoredAndFoundVerbatim) {
    // The last entry passes its length, 8, because a string built from the bare literal would end
    // at the NUL and hold just "nul".
    const std::string ids[] = {
        "x'); DROP TABLE t; --",
        "a\"b",
        "'; DELETE FROM t WHERE '1'='1",
        "SELECT * FROM t",
        "semi;colon",
        "1 OR 1=1",
        "?",
        "tab\tnew\nline",
        std::string("nul\0byte", 8),
    };
    for (const std::string &id : ids) {
        ASSERT_TRUE(insert(id, "/volume1/" + id, 1)) << id;
    }
    for (const std::string &id : ids) {
        // Each text is checked twice, as the key that finds its row and as part of the path
        // column. If "1 OR 1=1" acted as SQL, the count of exactly one row would fail.
        SqliteEqual cond("id", id);
        auto rows = select(&cond);
        ASSERT_EQ(1u, rows.size()) << id;
        std::string gotId, gotPath;
        ASSERT_TRUE(rows[0].GetValue("id", gotId));
        ASSERT_TRUE(rows[0].GetValue("path", gotPath));
        EXPECT_EQ(id, gotId);
        EXPECT_EQ("/volume1/" + id, gotPath);
        // Values never become SQL text.
        EXPECT_EQ(std::string::npos, SelectCommand().ToStr().find(id));
    }
    EXPECT_EQ(sizeof(ids) / sizeof(ids[0]), select().size());
}

TEST_F(SqliteTest, ValuesKeepTheirTypesAndRange) {
    // 2^63 - 1 is the largest integer SQLite stores. 2^64 - 1 does not fit, so it goes into the
    // text column and must return digit for digit.
    ASSERT_TRUE(insert("big", "18446744073709551615", 9223372036854775807LL));
    ASSERT_TRUE(insert("neg", "", -1));
    ASSERT_TRUE(insert("text-in-int", "p", "-4"));  // integer column: decimal text becomes a number
    ASSERT_TRUE(insert("null", SqliteValue(), SqliteValue()));

    SqliteEqual big("id", "big");
    auto rows = select(&big);
    ASSERT_EQ(1u, rows.size());
    std::string text;
    long long n = 0;
    int small = 0;
    EXPECT_TRUE(rows[0].GetValue("path", text));
    EXPECT_EQ("18446744073709551615", text);
    EXPECT_TRUE(rows[0].GetValue("n", n));
    EXPECT_EQ(9223372036854775807LL, n);
    EXPECT_FALSE(rows[0].GetValue("n", small));  // does not fit an int

    SqliteEqual conv("id", "text-in-int");
    rows = select(&conv);
    ASSERT_EQ(1u, rows.size());
    EXPECT_TRUE(rows[0].GetValue("n", small));
    EXPECT_EQ(-4, small);
    EXPECT_EQ(Json::Value(-4), rows[0].ToJson()["n"]);

    SqliteEqual none("id", "null");
    rows = select(&none);
    ASSERT_EQ(1u, rows.size());
    // NULL differs from a missing column: HasValue answers true, while GetValue into a string
    // fails and the JSON member is null.
    EXPECT_TRUE(rows[0].HasValue("path"));
    EXPECT_FALSE(rows[0].GetValue("path", text));
    EXPECT_TRUE(rows[0].ToJson()["path"].isNull());
}

TEST_F(SqliteTest, SelectRecordsAppendsAndSelectRecordGivesFirstOrEmpty) {
    ASSERT_TRUE(insert("a", "p", 1));
    ASSERT_TRUE(insert("b", "p", 2));
    SelectCommand cmd;
    cmd.SetTable(kTable);
    cmd.AddField("id");
    // One empty element is there beforehand, so appending shows: 1 + 2 rows make 3, and the first
    // stays empty.
    std::vector<SqliteValueList> rows(1);
    ASSERT_TRUE(open().SelectRecords(cmd, rows));
    ASSERT_EQ(3u, rows.size());
    EXPECT_TRUE(rows[0].Empty());
    EXPECT_EQ(1u, rows[1].Size());

    SqliteValueList row;
    // The old column has to vanish even when no row matches. An empty row together with true means
    // no match; false is left for a failed statement.
    row.AddValue("stale", 1);
    cmd.SetCondition(SqliteEqual("id", "zzz"));
    ASSERT_TRUE(open().SelectRecord(cmd, row));
    EXPECT_TRUE(row.Empty());
    cmd.SetCondition(SqliteEqual("n", 2));
    ASSERT_TRUE(open().SelectRecord(cmd, row));
    std::string id;
    EXPECT_TRUE(row.GetValue("id", id));
    EXPECT_EQ("b", id);
}

TEST_F(SqliteTest, ConditionsCombineAndBrokenOnesNeverWiden) {
    ASSERT_TRUE(insert("a", "x", 1));
    ASSERT_TRUE(insert("b", "y", 2));
    ASSERT_TRUE(insert("c", "y", 3));

    // Rows b and c have path "y" but only c has n 3, so the And leaves one row. The Or below takes
    // a by its id and b by its n.
    SqliteAnd both(SqliteEqual("path", "y"), SqliteEqual("n", 3));
    EXPECT_EQ(1u, select(&both).size());
    SqliteOr either(SqliteEqual("id", "a"), SqliteEqual("n", 2));
    EXPECT_EQ(2u, select(&either).size());
    SqliteTrueCondition all;
    EXPECT_EQ(3u, select(&all).size());
    // Text given to the base class is used as SQL as it stands, with no bound value; it matches n
    // 2 and 3.
    SqliteCondition raw("n > 1");
    EXPECT_EQ(2u, select(&raw).size());

    SelectCommand inner;
    inner.SetTable(kTable);
    inner.AddField("id");
    inner.SetCondition(SqliteEqual("path", "y"));
    // The subquery's placeholder comes before the one for n, so the values must be joined in that
    // order, "y" then 2. Swapped, they would match nothing.
    SqliteAnd in(SqliteIn("id", inner.GetCommand()), SqliteEqual("n", 2));
    auto rows = select(&in);
    ASSERT_EQ(1u, rows.size());

    // A condition with a broken part is invalid: select, update and delete refuse it.
    SqliteAnd broken(SqliteEqual("", "a"), SqliteTrueCondition());
    EXPECT_FALSE(broken.IsValid());
    SelectCommand sel;
    sel.SetTable(kTable);
    sel.SetCondition(broken);
    std::vector<SqliteValueList> out;
    SqliteDB db = open();
    EXPECT_FALSE(db.SelectRecords(sel, out));
    // The refusal also leaves an error code on the connection, which is why this one is kept in a
    // variable.
    EXPECT_NE(0, db.GetErrCode());
    EXPECT_TRUE(out.empty());

    UpdateCommand upd;
    upd.SetTable(kTable);
    upd.AddFieldValue("path", "gone");
    upd.SetCondition(broken);
    EXPECT_FALSE(open().UpdateRecord(upd));
    // An update that was given no condition is refused and not applied to the whole table; the
    // default SqliteCondition below gets the same answer for a delete.
    UpdateCommand noWhere;
    noWhere.SetTable(kTable);
    noWhere.AddFieldValue("path", "gone");
    EXPECT_FALSE(open().UpdateRecord(noWhere));
    EXPECT_FALSE(open().DeleteRecord(broken, kTable));
    EXPECT_FALSE(open().DeleteRecord(SqliteCondition(), kTable));
    // The refusals are confirmed in the data: no path became "gone" and the three rows are still
    // there.
    SqliteEqual gone("path", "gone");
    EXPECT_EQ(0u, select(&gone).size());
    EXPECT_EQ(3u, select().size());
}

TEST_F(SqliteTest, UpdateAndDeleteTouchOnlyTheirRows) {
    ASSERT_TRUE(insert("a", "x", 1));
    ASSERT_TRUE(insert("b", "x", 2));
    UpdateCommand upd;
    upd.SetTable(kTable);
    upd.AddFieldValue("path", "z; DROP TABLE t");
    upd.AddFieldValue("n", 7);
    upd.SetCondition(SqliteEqual("id", "a"));
    // The change count belongs to the connection that ran the update, so both calls need the same
    // object.
    SqliteDB db = open();
    ASSERT_TRUE(db.UpdateRecord(upd));
    EXPECT_EQ(1, db.GetChanges());
    SqliteEqual a("id", "a");
    auto rows = select(&a);
    std::string path;
    ASSERT_EQ(1u, rows.size());
    rows[0].GetValue("path", path);
    EXPECT_EQ("z; DROP TABLE t", path);

    // No column to write: done without running anything.
    UpdateCommand empty;
    empty.SetTable(kTable);
    empty.SetCondition(SqliteEqual("id", "a"));
    EXPECT_TRUE(open().UpdateRecord(empty));

    // Matching no row is a success: true says that the statement ran, not that something was
    // deleted.
    EXPECT_TRUE(open().DeleteRecord(SqliteEqual("id", "nobody"), kTable));
    ASSERT_TRUE(open().DeleteRecord(SqliteEqual("id", "a"), kTable));
    rows = select();
    ASSERT_EQ(1u, rows.size());
    std::string id;
    rows[0].GetValue("id", id);
    EXPECT_EQ("b", id);
}

TEST_F(SqliteTest, DuplicateKeyAndLockedDatabaseFailWithTheirCode) {
    ASSERT_TRUE(insert("a", "x", 1));
    InsertCommand dup;
    dup.SetTable(kTable);
    // The other columns accept NULL, so the repeated primary key is the one constraint broken
    // here.
    dup.AddFieldValue("id", "a");
    SqliteDB db = open();
    EXPECT_FALSE(db.InsertRecord(dup));
    EXPECT_EQ(SQLITE_CONSTRAINT, db.GetErrCode());

    SqliteDB holder = open();
    // BEGIN EXCLUSIVE takes the lock at once and, outside WAL mode, keeps other connections even
    // from reading, so a plain select is enough to run into it.
    ASSERT_TRUE(holder.Exec("BEGIN EXCLUSIVE"));
    SqliteDB waiter(path_, 1, "kestdrcore_db_info");  // waits 0.1 s
    std::vector<SqliteValueList> rows;
    SelectCommand sel;
    sel.SetTable(kTable);
    EXPECT_FALSE(waiter.SelectRecords(sel, rows));
    EXPECT_EQ(SQLITE_BUSY, waiter.GetErrCode());
    ASSERT_TRUE(holder.Exec("COMMIT"));
    // The same connection has to recover: once the lock is gone the select works and the stored
    // code returns to 0.
    EXPECT_TRUE(waiter.SelectRecords(sel, rows));
    EXPECT_EQ(0, waiter.GetErrCode());
}

TEST(SqliteDB, MissingDirectoryFailsEveryStatement) {
    TempDir dir;
    // SQLite creates a missing database file but not missing directories, so this open fails
    // although SetUp can start without a file.
    SqliteDB db(dir.path() + "/no/such/dir/x.db", 20, "kestdrcore_db_info");
    EXPECT_FALSE(db.IsOpen());
    EXPECT_NE(0, db.GetErrCode());
    SelectCommand sel;
    sel.SetTable("t");
    std::vector<SqliteValueList> rows;
    EXPECT_FALSE(db.SelectRecords(sel, rows));
    EXPECT_FALSE(db.Exec("SELECT 1"));
}

TEST(SqliteCommand, TextHasPlaceholdersAndQuotedNames) {
    InsertCommand ins;
    ins.SetTable("snap_replica_conf");
    ins.AddFieldValue("replica_id", "r'1");
    ins.AddFieldValue("direction", 2);
    // Each value leaves just a question mark in the text; neither the quote in r'1 nor the 2
    // appears.
    EXPECT_EQ("INSERT INTO \"snap_replica_conf\" (\"replica_id\", \"direction\") VALUES (?, ?)",
              ins.ToStr());
    SelectCommand sel;
    sel.SetTable("t");
    sel.AddField("we\"ird");
    sel.SetCondition(SqliteAnd(SqliteEqual("a", 1), SqliteEqual("b", "x")));
    SqliteStatement st = sel.GetCommand();
    // A double quote inside a name is doubled, so it cannot end the identifier early. The values
    // follow the order of the placeholders, which puts "x", the value for b, at index 1.
    EXPECT_EQ("SELECT \"we\"\"ird\" FROM \"t\" WHERE (\"a\" = ?) AND (\"b\" = ?)", st.text);
    ASSERT_EQ(2u, st.values.size());
    EXPECT_EQ(Json::Value("x"), st.values[1].ToJson());
    EXPECT_EQ("", SelectCommand().ToStr());  // no table
}
