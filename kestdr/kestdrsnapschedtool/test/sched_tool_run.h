// Runs kestdrsnapschedtool and the web API runner inside a unit for the
// tests: the tool's exit status, standard output and standard error apart.
#pragma once

#include <json_ext.h>

#include <string>

#include "support/test_unit.h"

namespace SnapSchedTest {

const std::string kBin = "/var/packages/Tidewell/target/bin/";
const std::string kBackupDir = "/var/packages/Tidewell/etc/";

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline ToolResult tool(const TidewellTest::Unit &unit, const std::string &args,
                       const std::string &prefix = "") {
    const std::string marker = "\n--stderr--\n";
    const TidewellTest::RunResult r = unit.sh(
        prefix + kBin + "kestdrsnapschedtool " + args + " 2>/tmp/snapsched.err; s=$?; printf '" +
        "\\n--stderr--\\n" + "'; cat /tmp/snapsched.err; exit $s");
    ToolResult t;
    t.status = r.status;
    const size_t at = r.out.rfind(marker);
    t.out = at == std::string::npos ? r.out : r.out.substr(0, at);
    t.err = at == std::string::npos ? "" : r.out.substr(at + marker.size());
    return t;
}

// One method through the unit's runner; the answer's envelope.
inline Json::Value call(const TidewellTest::Unit &unit, const std::string &api,
                        const std::string &method, const Json::Value &params) {
    const TidewellTest::RunResult r =
        unit.sh(kBin + "webapi-run --api " + api + " --version 1 --method " + method +
                " --params " + TidewellTest::shellQuote(JsonExt::toString(params)));
    Json::Value v;
    JsonExt::fromString(r.out, v);
    return v;
}

// A file of the unit as JSON; null when missing or damaged.
inline Json::Value jsonFile(const TidewellTest::Unit &unit, const std::string &path) {
    const TidewellTest::RunResult r = unit.sh("cat " + TidewellTest::shellQuote(path));
    Json::Value v;
    if (r.status == 0) JsonExt::fromString(r.out, v);
    return v;
}

inline bool exists(const TidewellTest::Unit &unit, const std::string &path) {
    return unit.sh("test -e " + TidewellTest::shellQuote(path)).status == 0;
}

// The live tasks of the unit's scheduler, by id.
inline Json::Value schedulerTasks(const TidewellTest::Unit &unit) {
    const Json::Value store = jsonFile(unit, "/usr/kest/etc/scheduler/tasks.json");
    return store.isObject() && store["tasks"].isObject() ? store["tasks"]
                                                         : Json::Value(Json::objectValue);
}

}  // namespace SnapSchedTest
