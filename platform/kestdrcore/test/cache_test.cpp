#include "kestdrcore/cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <functional>

#include "support/temp_dir.h"

using KestDRCore::Cache;
using TidewellTest::TempDir;

namespace {

// A cache whose refresh is scripted by the test and counted.
class CountingCache : public Cache {
public:
    CountingCache(const std::string &dir, const std::string &key, long ttl = 3600)
        : Cache(dir, key, ttl, true, 3) {}
    virtual ~CountingCache() {}

    bool GetUpdatedData(Json::Value &out) const override {
        ++refreshes;
        if (duringRefresh) duringRefresh();
        if (!refreshOk) return false;
        out = next;
        return true;
    }
    bool IsNeedUpdate(const Json::Value &data) const override {
        return !needMember.empty() && !data.isMember(needMember);
    }
    bool IsUpdatedDataRequired(const Json::Value &) const override { return required; }

    mutable int refreshes = 0;
    Json::Value next;
    bool refreshOk = true;
    bool required = false;
    std::string needMember;
    std::function<void()> duringRefresh;
};

Json::Value obj(const char *k, int v) {
    Json::Value o(Json::objectValue);
    o[k] = v;
    return o;
}

// Runs f in a child process and waits for it.
void inChild(const std::function<void()> &f) {
    pid_t pid = fork();
    if (pid == 0) {
        f();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

TEST(Cache, ReadRefreshesOnlyWhenNeeded) {
    TempDir dir;
    CountingCache c(dir.path() + "/c", "k");
    c.next = obj("a", 1);
    EXPECT_EQ(obj("a", 1), c.Read());
    EXPECT_EQ(1, c.refreshes);

    CountingCache other(dir.path() + "/c", "k");  // another reader of the same entry
    other.next = obj("a", 2);
    EXPECT_EQ(obj("a", 1), other.Read());
    EXPECT_EQ(0, other.refreshes);

    other.needMember = "b";  // the data lacks what the reader needs
    other.next = obj("b", 2);
    EXPECT_EQ(obj("b", 2), other.Read());
    EXPECT_EQ(1, other.refreshes);

    CountingCache expired(dir.path() + "/c", "k", 0);
    expired.next = obj("c", 3);
    EXPECT_EQ(obj("c", 3), expired.Read());
    EXPECT_EQ(1, expired.refreshes);

    c.next = obj("z", 9);
    EXPECT_EQ(obj("c", 3), c.GetCachedData());
    EXPECT_EQ(1, c.refreshes);  // GetCachedData never refreshes
}

TEST(Cache, StoredNullIsDataButRemoveLeavesNothing) {
    TempDir dir;
    CountingCache c(dir.path() + "/c", "k");
    c.next = Json::Value();
    EXPECT_TRUE(c.Read().isNull());
    EXPECT_TRUE(c.Read().isNull());
    EXPECT_EQ(1, c.refreshes);  // null was stored and served
    EXPECT_TRUE(c.Remove());
    EXPECT_TRUE(c.Read().isNull());
    EXPECT_EQ(2, c.refreshes);
}

TEST(Cache, FailedRefreshKeepsStaleDataUnlessFreshIsRequired) {
    TempDir dir;
    CountingCache c(dir.path() + "/c", "k", 0);  // always stale
    ASSERT_TRUE(c.UpdateWithData(obj("old", 1)));
    c.refreshOk = false;
    EXPECT_EQ(obj("old", 1), c.Read());
    c.required = true;
    EXPECT_TRUE(c.Read().isNull());
    EXPECT_EQ(obj("old", 1), c.GetCachedData());
    EXPECT_FALSE(c.Update());
}

// Data counts from when it was got, not from when its getting began: a peer
// asked over a slow, lossy link may take longer than the ttl to answer, and
// its answer must still serve the reads that follow instead of being asked
// for again at once.
TEST(Cache, DataIsAsOldAsTheTimeSinceItWasGot) {
    TempDir dir;
    const long ttl = 2;
    CountingCache slow(dir.path() + "/slow", "k", ttl);
    slow.next = obj("a", 1);
    slow.duringRefresh = [] { usleep(2200 * 1000); };  // longer than the ttl
    EXPECT_EQ(obj("a", 1), slow.Read());
    slow.duringRefresh = nullptr;
    slow.next = obj("a", 2);
    EXPECT_EQ(obj("a", 1), slow.Read());
    EXPECT_EQ(1, slow.refreshes);

    // A probe that began ten seconds ago and answered now.
    CountingCache stamped(dir.path() + "/stamped", "k", ttl);
    const long now = static_cast<long>(time(nullptr));
    ASSERT_TRUE(stamped.UpdateWithData(obj("b", 1), now - 10, now));
    stamped.next = obj("b", 2);
    EXPECT_EQ(obj("b", 1), stamped.Read());
    EXPECT_EQ(0, stamped.refreshes);
}

TEST(Cache, RefreshOvertakenByAnotherProcessIsNotStored) {
    TempDir dir;
    const std::string d = dir.path() + "/c";
    CountingCache c(d, "k");
    c.next = obj("old", 1);
    // While the refresh works on old data, another process drops the entry.
    c.duringRefresh = [&] { inChild([&] { Cache(d, "k", 3600).Remove(); }); };
    EXPECT_EQ(obj("old", 1), c.Read());  // the reader itself gets what it read
    EXPECT_TRUE(Cache(d, "k", 3600).GetCachedData().isNull());

    c.duringRefresh = [&] { inChild([&] { Cache(d, "k", 3600).UpdateWithData(obj("new", 2)); }); };
    c.Read();
    EXPECT_EQ(obj("new", 2), Cache(d, "k", 3600).GetCachedData());
}

TEST(Cache, RefreshMayWriteItsOwnEntryWithoutDeadlock) {
    TempDir dir;
    const std::string d = dir.path() + "/c";
    CountingCache c(d, "k");
    c.next = Json::Value(false);
    // Like a sender that records its outcome in the entry it is refreshing.
    c.duringRefresh = [&] { EXPECT_TRUE(Cache(d, "k", 3600).UpdateWithData(true)); };
    EXPECT_EQ(Json::Value(false), c.Read());
    EXPECT_EQ(Json::Value(false), c.GetCachedData());  // the refresh's value is stored last
}

TEST(Cache, EditChangesAndDropsInOneStep) {
    TempDir dir;
    Cache c(dir.path() + "/c", "k", 3600);
    ASSERT_TRUE(c.Edit([](Json::Value &d) {
        EXPECT_TRUE(d.isNull());
        d = obj("a", 1);
        return true;
    }));
    ASSERT_TRUE(c.Edit([](Json::Value &d) {
        d["b"] = 2;
        return true;
    }));
    Json::Value want = obj("a", 1);
    want["b"] = 2;
    EXPECT_EQ(want, c.GetCachedData());
    ASSERT_TRUE(c.Edit([](Json::Value &) { return false; }));
    EXPECT_TRUE(c.GetCachedData().isNull());
}

TEST(Cache, EditsOfTwoProcessesAreNeverLost) {
    TempDir dir;
    const std::string d = dir.path() + "/c";
    const int rounds = 300;
    auto count = [&] {
        Cache c(d, "counter", 3600);
        for (int i = 0; i < rounds; ++i) {
            c.Edit([](Json::Value &v) {
                v = v.isInt() ? v.asInt() + 1 : 1;
                return true;
            });
        }
    };
    pid_t a = fork();
    if (a == 0) {
        count();
        _exit(0);
    }
    count();
    int status = 0;
    ASSERT_EQ(a, waitpid(a, &status, 0));
    EXPECT_EQ(Json::Value(2 * rounds), Cache(d, "counter", 3600).GetCachedData());
}

TEST(Cache, KeysNeverLeaveTheDirectoryOrCollide) {
    TempDir dir;
    const std::string d = dir.path() + "/c";
    const std::string keys[] = {"../../escape",
                                "a/b",
                                "a.b",
                                "a%2Eb",
                                ".hidden",
                                "x.lock",
                                std::string(300, 'k'),
                                std::string(299, 'k') + "j"};
    for (size_t i = 0; i < sizeof(keys) / sizeof(keys[0]); ++i) {
        ASSERT_TRUE(Cache(d, keys[i], 3600).UpdateWithData(static_cast<int>(i))) << keys[i];
    }
    for (size_t i = 0; i < sizeof(keys) / sizeof(keys[0]); ++i) {
        EXPECT_EQ(Json::Value(static_cast<int>(i)), Cache(d, keys[i], 3600).GetCachedData())
            << keys[i];
    }
    struct stat st;
    EXPECT_NE(0, stat((dir.path() + "/escape.json").c_str(), &st));
    EXPECT_NE(0, stat((dir.path() + "/../escape.json").c_str(), &st));

    Cache empty(d, "", 3600);
    EXPECT_FALSE(empty.UpdateWithData(1));
    EXPECT_FALSE(empty.Remove());
    EXPECT_TRUE(empty.GetCachedData().isNull());
}

TEST(Cache, RefusesADirectoryItCannotTrust) {
    TempDir dir;
    ASSERT_EQ(0, mkdir((dir.path() + "/real").c_str(), 0700));
    ASSERT_EQ(0, symlink((dir.path() + "/real").c_str(), (dir.path() + "/link").c_str()));
    CountingCache viaLink(dir.path() + "/link", "k");
    EXPECT_FALSE(viaLink.UpdateWithData(1));
    viaLink.next = 5;
    EXPECT_EQ(Json::Value(5), viaLink.Read());  // still answers, stores nothing

    ASSERT_EQ(0, mkdir((dir.path() + "/open").c_str(), 0777));
    ASSERT_EQ(0, chmod((dir.path() + "/open").c_str(), 0777));  // writable by all, not sticky
    EXPECT_FALSE(Cache(dir.path() + "/open/c", "k", 3600).UpdateWithData(1));

    Cache made(dir.path() + "/new/deeper", "k", 3600);
    ASSERT_TRUE(made.UpdateWithData(1));
    struct stat st;
    ASSERT_EQ(0, stat((dir.path() + "/new/deeper").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
}
