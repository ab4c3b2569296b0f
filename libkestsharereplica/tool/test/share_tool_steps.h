// The steps of the kestsharereplica tests between units: the installed tool
// run in a unit, the id it created, its progress polled to the end, and
// the files of two snapshots or shares compared.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_unit.h"

namespace ShareToolSteps {

using TidewellTest::RunResult;
using TidewellTest::Unit;

const std::string kTool = "/var/packages/Tidewell/target/bin/kestsharereplica";

inline std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

inline std::string on(const Unit &unit, const std::string &script) {
    const RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << unit.name() << ": " << script << "\n" << r.out;
    return r.out;
}

inline RunResult tool(const Unit &unit, const std::string &args) {
    return unit.sh(kTool + " " + args);
}

// The id from "replication ID = <id>".
inline std::string createdId(const RunResult &r) {
    const std::string prefix = "replication ID = ";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
    return r.out.rfind(prefix, 0) == 0 ? trimmed(r.out.substr(prefix.size())) : "";
}

// Polls -p until the transfer state is final or paused (five minutes at
// most); the last progress line and the exit status, which is the state (99
// with what it saw last when the wait ran out).
inline RunResult awaitProgress(const Unit &unit, const std::string &id) {
    return unit.sh("end=$((SECONDS + 300))\nwhile :; do out=$(" + kTool + " -p " + id +
                   "); rc=$?; case $rc in 2|3|4|5) echo \"$out\"; exit $rc;; esac; "
                   "if [ $SECONDS -ge $end ]; then echo \"waited 300 s for the transfer's end; "
                   "saw last: $out\"; exit 99; fi; sleep 0.2; done");
}

// A finished transfer shows all of its total synced; the total.
inline unsigned long long expectFinished(const Unit &unit, const std::string &id) {
    const RunResult r = awaitProgress(unit, id);
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_EQ(r.out.rfind("Progress: state: Finish, ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(", errcode: 0\n"), std::string::npos) << r.out;
    unsigned long long synced = 0, total = 1;
    EXPECT_EQ(sscanf(r.out.c_str(), "Progress: state: Finish, sync size: %llu, totalSize: %llu",
                     &synced, &total),
              2)
        << r.out;
    EXPECT_EQ(synced, total) << r.out;
    return total;
}

inline std::string sums(const Unit &unit, const std::string &path) {
    return on(unit, "cd " + path + " && find . -type f -print0 | sort -z | xargs -0 -r sha256sum");
}

inline void expectSameFiles(const Unit &a, const std::string &pathA, const Unit &b,
                            const std::string &pathB) {
    SCOPED_TRACE(pathA + " vs " + pathB);
    const std::string want = sums(a, pathA);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(want, sums(b, pathB));
}

}  // namespace ShareToolSteps
