// The fixture of kestdrtool's tests: a unit of its own per test, the tool
// run as the operating system runs it, and a driver that sets up plans,
// operation states and LUNs the way the DR library and the iSCSI layer would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json_ext.h"
#include "support/test_unit.h"

namespace KestdrToolTest {

using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::Unit;

const std::string kTool = "/var/packages/Tidewell/target/bin/kestdrtool";
const std::string kDriver = TOOL_DRIVER;

// Operation numbers of the DR library (kestdr/types.h).
const int kSync = 0x10, kSwitchover = 0x20, kExport = 0x4000;

inline std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

class KestdrTool : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        unit_ = std::make_unique<Unit>("drtool-" + name.substr(0, 12));
        ASSERT_TRUE(unit_->ok());
    }

    // The tool's exit status for words (quoted one by one).
    int tool(const std::vector<std::string> &words, std::string *out = nullptr) {
        std::string script = kTool;
        for (const auto &w : words) script += " " + shellQuote(w);
        const RunResult r = unit_->sh(script + " 2>&1");
        if (out != nullptr) *out = r.out;
        return r.status;
    }
    std::string on(const std::string &script) {
        const RunResult r = unit_->sh("set -e\n" + script);
        EXPECT_EQ(r.status, 0) << script << "\n" << r.out;
        return trimmed(r.out);
    }
    std::string driver(const std::string &args) { return on(kDriver + " " + args); }
    // A process that lives until the unit goes: the worker of a claimed operation.
    std::string worker() { return on("setsid sleep 3600 >/dev/null 2>&1 < /dev/null & echo $!"); }
    void claim(const std::string &plan, int op) {
        driver("claim " + plan + " " + std::to_string(op) + " " + worker());
    }
    Json::Value rows(const std::string &which) {
        Json::Value v;
        EXPECT_TRUE(JsonExt::fromString(driver(which), v));
        return v;
    }

    std::unique_ptr<Unit> unit_;
};

}  // namespace KestdrToolTest
