// The snapshot state files are JSON that a damaged disk or a hand edit may
// leave in any shape: reading them must answer, never throw.
#include "snapshot/snap_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

class SnapStoreState : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/snap-store-test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        holder_.stateDir = root_ + "/state";
    }
    void TearDown() override { system(("rm -rf '" + root_ + "'").c_str()); }

    void writeLocks(const std::string &text) {
        // The first change makes the state directory as the layer wants it.
        ASSERT_EQ(KestStorage::changeLock(holder_, "other", "kestdr", 1), 0);
        std::ofstream(holder_.stateDir + "/snap_lock") << text;
    }

    std::string root_;
    KestStorage::SnapHolder holder_;
};

TEST_F(SnapStoreState, LockCountsOfAnyShapeReadAsNoLock) {
    for (const char *entry : {"\"text\"", "7", "[1, 2]", "true", "null", "{\"fuzz\": \"2\"}",
                              "{\"fuzz\": [2]}", "{\"fuzz\": 2.5}"}) {
        SCOPED_TRACE(entry);
        writeLocks(std::string("{\"snap\": ") + entry + "}");
        EXPECT_EQ(KestStorage::lockCount(holder_, "snap", "fuzz"), 0);
        // A lock taken over the damaged entry counts from there.
        EXPECT_EQ(KestStorage::changeLock(holder_, "snap", "fuzz", 1), 0);
        EXPECT_EQ(KestStorage::lockCount(holder_, "snap", "fuzz"), 1);
    }
}

TEST_F(SnapStoreState, ATakenLockCountsWhateverCountWasStored) {
    // A count below zero never holds; one at the top stays there.
    const struct {
        const char *stored;
        int after;
    } cases[] = {{"-5", 1}, {"-2147483648", 1}, {"0", 1}, {"2147483647", 2147483647}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        writeLocks(std::string("{\"snap\": {\"fuzz\": ") + c.stored + "}}");
        EXPECT_EQ(KestStorage::changeLock(holder_, "snap", "fuzz", 1), 0);
        EXPECT_EQ(KestStorage::lockCount(holder_, "snap", "fuzz"), c.after);
    }
}

TEST_F(SnapStoreState, WellFormedLockCountsAreRead) {
    writeLocks("{\"snap\": {\"fuzz\": 3, \"kestdr\": 1}}");
    EXPECT_EQ(KestStorage::lockCount(holder_, "snap", "fuzz"), 3);
    EXPECT_EQ(KestStorage::lockCount(holder_, "snap", "kestdr"), 1);
    EXPECT_EQ(KestStorage::lockCount(holder_, "snap", "nobody"), 0);
}

TEST_F(SnapStoreState, ASnapshotIsLockedWhileAnyOwnerHoldsALock) {
    const struct {
        const char *stored;
        int locked;
    } cases[] = {
        {"{\"snap\": {\"share_replica_recv\": 0, \"kestdr-retention-7\": 2}}", 1},
        {"{\"snap\": {\"share_replica\": 1}}", 1},
        {"{\"snap\": {\"fuzz\": 0, \"kestdr\": -3}}", 0},
        {"{\"snap\": {\"fuzz\": \"2\"}}", 0},
        {"{\"snap\": [1]}", 0},
        {"{\"snap-2\": {\"fuzz\": 1}}", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        writeLocks(c.stored);
        EXPECT_EQ(KestStorage::anyLock(holder_, "snap"), c.locked);
    }
    EXPECT_EQ(KestStorage::anyLock(holder_, "../snap"), -1);
}

TEST_F(SnapStoreState, AKeyHoldingANulDoesNotShadowTheKeyBeforeIt) {
    // Read into a table of C strings, "desc\0x" would stand for "desc".
    ASSERT_EQ(KestStorage::setMetaValue(holder_, "other", "desc", "made"), 0);
    std::ofstream(holder_.stateDir + "/snap_meta")
        << "{\"snap\": {\"desc\": \"stored\", \"desc\\u0000x\": \"shadow\"}}";
    for (const char *set : {static_cast<const char *>(nullptr), "changed"}) {
        SCOPED_TRACE(set ? set : "as stored");
        if (set != nullptr) {
            ASSERT_EQ(KestStorage::setMetaValue(holder_, "snap", "desc", set), 0);
        }
        PWLIBSZHASH meta = WLIBCSzHashAlloc(0);
        ASSERT_EQ(KestStorage::metaGet(holder_, "snap", &meta), 0);
        ASSERT_NE(WLIBCSzHashGetValue(meta, "desc"), nullptr);
        EXPECT_STREQ(WLIBCSzHashGetValue(meta, "desc"), set ? set : "stored");
        WLIBCSzHashFree(meta);
    }
}

}  // namespace
