// Runs cases of the statically linked core-library test program inside a
// fresh unit and checks that they ran and passed.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/test_unit.h"

namespace kestcoretest {

const std::string kStaticTest =
    std::string(TIDEWELL_BUILD_DIR) + "/libkestcore/kestcore_static_test";

// The test program's run passed and ran at least one case.
inline void expectRan(const TidewellTest::RunResult &r) {
    EXPECT_EQ(r.status, 0) << r.out;
    // A filter that matches nothing passes too: at least one test must run.
    std::smatch ran;
    ASSERT_TRUE(std::regex_search(r.out, ran, std::regex(R"(\[  PASSED  \] (\d+) test)"))) << r.out;
    EXPECT_GT(std::stoi(ran[1]), 0) << r.out;
}

inline void runInUnit(const std::string &tag, const std::string &filter,
                      const std::vector<std::string> &volumes = {"256M"}) {
    TidewellTest::Unit unit(tag, volumes);
    ASSERT_TRUE(unit.ok());
    expectRan(unit.exec({kStaticTest, "--gtest_filter=" + filter}));
}

}  // namespace kestcoretest
