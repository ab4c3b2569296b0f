// The checksum program stand-in against the stock program: "-o 3" prints
// what stock prints by default, and inside a unit every other use is the
// stock program's own.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "support/test_unit.h"

using TidewellTest::runCommand;

namespace {

const std::string kStandIn = std::string(TIDEWELL_BUILD_DIR) + "/platform/tools/cksum";

void writeBytes(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

}  // namespace

TEST(CksumStandIn, OptionThreeAnswersAsStockDefault) {
    TidewellTest::TempDir dir;
    std::string big;
    for (unsigned i = 0; i < 300000; i++) big += static_cast<char>((i * 7919u) >> 3);
    const std::pair<const char *, std::string> files[] = {
        {"empty", ""}, {"one", "a"}, {"text", "hello, checksum\n"}, {"big", big}};
    for (const auto &f : files) {
        std::string path = dir.path() + "/" + f.first;
        writeBytes(path, f.second);
        TidewellTest::RunResult ours = runCommand({kStandIn, "-o", "3", path});
        TidewellTest::RunResult stock = runCommand({"/usr/bin/cksum", path});
        EXPECT_EQ(ours.status, 0);
        EXPECT_EQ(ours.out, stock.out) << f.first;
    }
    EXPECT_NE(runCommand({kStandIn, "-o", "3", dir.path() + "/missing"}).status, 0);
}

TEST(CksumStandIn, InUnitOtherUsesAreStock) {
    // The build tree is seen at the same path inside the unit.
    const std::string &file = kStandIn;
    std::string expected = runCommand({"/usr/bin/cksum", "-a", "md5", file}).out;
    ASSERT_FALSE(expected.empty());
    TidewellTest::Unit unit("cksum-stock", {"256M"});
    ASSERT_TRUE(unit.ok());
    TidewellTest::RunResult r = unit.exec({"/usr/bin/cksum", "-a", "md5", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    r = unit.exec({"/usr/bin/cksum", "-o", "3", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, runCommand({"/usr/bin/cksum", file}).out);
}
