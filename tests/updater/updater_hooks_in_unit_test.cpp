// The hook runner and the key store inside a unit: the unit's kernel files
// give the serial number and MAC addresses, /dev/kestboot2 holds the store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "patch_builder.h"
#include "support/temp_dir.h"
#include "updater/updater_hooks.h"

using TidewellTest::readFile;
using UpdaterTest::writeFile;

namespace {

// The runner has to call this in a child process: the signal's default action would otherwise end
// the test program itself, before the return.
int crashes() {
    raise(SIGSEGV);
    return 0;
}
int failsWith3() { return 3; }
// A file serves as the marker because a variable set in the hook's child process would not reach
// the test.
int leavesMarker() { return writeFile("/tmp/hook.ran", "ran") ? 0 : 1; }

}  // namespace

TEST(Hooks, EntryResults) {
    struct Case {
        UPDTHookEntry row;
        uint32_t build;
        int result;
        bool ran;
    };
    // The row's version is the last build it applies to, and 0 sets no limit: 23722 runs at build
    // 23722 but not at 23723, where a skipped row reports 0. A hook's own exit code comes back as
    // it is, while death by signal 11 gives 128 + 11 = 139.
    const Case cases[] = {
        // A crashed child did not do its work.
        {{0, crashes, UPDT_HOOK_HARD}, 7400, 128 + SIGSEGV, false},
        {{0, failsWith3, UPDT_HOOK_SOFT}, 7400, 3, false},
        {{0, leavesMarker, UPDT_HOOK_HARD}, 99999, 0, true},
        {{23722, leavesMarker, UPDT_HOOK_SOFT}, 23722, 0, true},
        {{23722, leavesMarker, UPDT_HOOK_SOFT}, 23723, 0, false},
        // No build read: every row runs.
        {{23722, leavesMarker, UPDT_HOOK_SOFT}, 0, 0, true},
    };
    for (const Case &c : cases) {
        // A marker left by an earlier row would make a skipped hook look as if it had run.
        unlink("/tmp/hook.ran");
        EXPECT_EQ(UPDTRunHookEntry(&c.row, c.build), c.result) << c.row.version << "@" << c.build;
        EXPECT_EQ(access("/tmp/hook.ran", F_OK) == 0, c.ran) << c.row.version << "@" << c.build;
    }
    EXPECT_EQ(UPDTRunHookEntry(nullptr, 1), -1);
}

// Tests here overwrite kernel settings that the whole unit shares, so the fixture keeps the
// original texts and writes them back even when a test body stops at a failed ASSERT.
class Vault : public ::testing::Test {
protected:
    void SetUp() override {
        // sodium_init returns 1 when the library is already initialised, as from the second test
        // on; only -1 is a failure.
        ASSERT_GE(sodium_init(), 0);
        macs_ = readFile(kMacs);
        count_ = readFile(kCount);
    }
    void TearDown() override {
        writeFile(kMacs, macs_);
        writeFile(kCount, count_);
    }
    static constexpr const char *kMacs = "/proc/sys/kernel/kest_mac_addresses";
    static constexpr const char *kCount = "/proc/sys/kernel/kest_internal_netif_num";
    std::string macs_, count_;
};

TEST_F(Vault, DigestLengths) {
    using Hash = bool (*)(unsigned char *, size_t);
    // Each digest accepts 16 to 64 bytes, both ends included, so the lengths just outside are
    // tried too.
    for (Hash hash : {PKIVaultHashSerial, PKIVaultHashMacs, PKIVaultHashCpuId}) {
        unsigned char out[80];
        EXPECT_FALSE(hash(out, 15));
        EXPECT_TRUE(hash(out, 16));
        EXPECT_TRUE(hash(out, 64));
        EXPECT_FALSE(hash(out, 65));
    }
}

TEST_F(Vault, BadMacInputsLeaveBothKeysUnderivable) {
    const struct {
        const char *count;
        const char *macs;
    } cases[] = {
        {"0\n", "0211aabbccdd\n"},     {"1\n", "0211aabbccd\n"},  // eleven digits
        {"2\n", "0211aabbccdd\n"},                                // fewer lines than addresses
        {"1\n", "0211aabbccdd"},                                  // no line feed
        {"1\n", "0211aabbccgg\n"},                                // not hexadecimal
        {"65536\n", "0211aabbccdd\n"},
    };
    unsigned char key[PKI_VAULT_KEY_SIZE];
    // Deriving with the unit's own values first shows that the failures below come from the
    // inputs.
    ASSERT_TRUE(PKIVaultDeriveKey(key));
    for (const auto &c : cases) {
        ASSERT_TRUE(writeFile(kCount, c.count));
        ASSERT_TRUE(writeFile(kMacs, c.macs));
        EXPECT_FALSE(PKIVaultDeriveKey(key)) << c.count << c.macs;
        EXPECT_FALSE(PKIVaultDeriveLegacyKey(key)) << c.count << c.macs;
    }
    // Valid input works again after the refusals, and hexadecimal digits may mix upper and lower
    // case.
    ASSERT_TRUE(writeFile(kCount, "1\n"));
    ASSERT_TRUE(writeFile(kMacs, "0211AABBccdd\n"));
    EXPECT_TRUE(PKIVaultDeriveKey(key));
}

TEST_F(Vault, SealingTwiceGivesTheSameBytesAndOnlyTheStoreRemains) {
    ASSERT_TRUE(PKIVaultMountBoot());
    unsigned char record[PKI_VAULT_RECORD_SIZE];
    // The cast keeps the low byte, so i = 37 gives 259 - 256 = 3.
    for (size_t i = 0; i < sizeof record; i++) record[i] = static_cast<unsigned char>(i * 7);
    ASSERT_TRUE(PKIVaultFlush(record, sizeof record));
    std::string first = readFile(PKI_VAULT_PATH);
    ASSERT_TRUE(PKIVaultFlush(record, sizeof record));
    EXPECT_EQ(readFile(PKI_VAULT_PATH), first);
    EXPECT_EQ(first.size(), 512u);
    struct stat st;
    ASSERT_EQ(stat(PKI_VAULT_PATH, &st), 0);
    // The mask keeps the setuid, setgid and sticky bits, so these must be clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_TRUE(PKIVaultLoad());
    // The legacy key does not open what the current key sealed.
    unsigned char opened[PKI_VAULT_RECORD_SIZE];
    EXPECT_FALSE(PKIVaultLoadLegacy(opened, sizeof opened));
    EXPECT_FALSE(PKIVaultFlush(record, sizeof record - 1));
    // system returns a wait status: grep's exit code 1, no match, appears as 1 * 256. The
    // pattern's last dot needs a character after the 9, so the store's own name does not match.
    EXPECT_EQ(system("ls -A /tmp/bootmnt | grep -q 'Sone.9.'"), 256) << "a temporary copy is left";
    // One byte short: refused.
    ASSERT_EQ(truncate(PKI_VAULT_PATH, 511), 0);
    EXPECT_FALSE(PKIVaultLoadLegacy(opened, sizeof opened));
    EXPECT_FALSE(PKIVaultLoad());
    EXPECT_TRUE(PKIVaultUnmountBoot());
}
