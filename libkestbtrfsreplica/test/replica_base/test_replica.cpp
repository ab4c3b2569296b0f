/*
 * Answers replica hooks from files under one directory, so that a test can steer and inspect them
 * across processes. The hooks that act go through outcome(), which appends a journal line and then
 * looks up the return code in the settings. The yes-or-no questions of TestReplica read settings
 * or state instead and leave no journal entry. Settings are read afresh at each call, so a change
 * made with writeSettings() takes effect at the next hook. Promotion and demotion write the state
 * file only once outcome() has answered 0.
 */
#include "test_replica.h"

#include <json_ext.h>
#include <section_file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "kestbtrfsreplica/replica_conf.h"

namespace TestReplicaType {

const char kDir[] = "/tmp/test-replica";
const char kJournal[] = "/tmp/test-replica/journal";
const char kSettings[] = "/tmp/test-replica/settings.json";
const char kExportMeta[] = "/tmp/test-replica/export.meta";
const char kImportMeta[] = "/tmp/test-replica/import.meta";

namespace {

using KestBtrfsReplica::ReplicaConf;

// Text that does not parse gives an empty object, so callers can look up a key and test its type
// without first asking whether the file was usable.
Json::Value readJson(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    Json::Value value;
    if (!JsonExt::fromString(text.str(), value)) return Json::Value(Json::objectValue);
    return value;
}

void writeJson(const std::string &path, const Json::Value &value) {
    mkdir(kDir, 0700);
    const std::string tmp = path + ".tmp";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename. Readers in other processes then find either the old content or the
    // new, not a half-written file.
    std::ofstream(tmp) << JsonExt::toString(value);
    rename(tmp.c_str(), path.c_str());
}

Json::Value strings(const std::vector<std::string> &list) {
    Json::Value out(Json::arrayValue);
    for (const std::string &s : list) out.append(s);
    return out;
}

// Journals the call and answers the code the settings give the hook (0).
int outcome(const std::string &hook, const Json::Value &args) {
    Json::Value entry(Json::objectValue);
    entry["hook"] = hook;
    entry["args"] = args;
    entry["pid"] = static_cast<int>(getpid());
    mkdir(kDir, 0700);
    // One write per line: workers of other processes append at the same time.
    const std::string line = JsonExt::toString(entry) + "\n";
    FILE *f = fopen(kJournal, "a");
    if (f != nullptr) {
        fwrite(line.data(), 1, line.size(), f);
        fclose(f);
    }
    // Looked up after the journal entry is written, so a hook told to fail is still recorded. A
    // missing "fail" object, a missing hook name or a code that is not an integer all give 0.
    const Json::Value code = readSettings()["fail"][hook];
    return code.isInt() ? code.asInt() : 0;
}

// Ends the recursion of the template below and has to be declared before it, as a call without
// arguments cannot be found later through argument types.
Json::Value args() { return Json::Value(Json::arrayValue); }
template <typename T, typename... Rest>
Json::Value args(const T &first, const Rest &...rest) {
    // Builds the tail first and then puts the first argument in front, which keeps the call's
    // order: args("S1", info) gets [info] from the inner call and returns ["S1", info].
    Json::Value out = args(rest...);
    Json::Value all(Json::arrayValue);
    all.append(Json::Value(first));
    for (const Json::Value &v : out) all.append(v);
    return all;
}

Json::Value confSummary(const ReplicaConf &conf) {
    Json::Value out(Json::objectValue);
    out["replica_id"] = conf.getID();
    out["direction"] = conf.getDirection();
    out["src_path"] = conf.getSrcPath();
    return out;
}

}  // namespace

std::vector<Json::Value> readJournal() {
    std::vector<Json::Value> entries;
    std::ifstream in(kJournal);
    std::string line;
    while (std::getline(in, line)) {
        Json::Value entry;
        // A line that does not parse is dropped, so the result can have fewer entries than the
        // journal has lines.
        if (JsonExt::fromString(line, entry)) entries.push_back(entry);
    }
    return entries;
}

Json::Value readSettings() { return readJson(kSettings); }
void writeSettings(const Json::Value &settings) { writeJson(kSettings, settings); }

Json::Value TestReplica::state() const {
    return readJson(std::string(kDir) + "/state-" + _conf.getID() + ".json");
}

void TestReplica::setState(bool promoted, bool demoted) const {
    Json::Value s(Json::objectValue);
    s["promoted"] = promoted;
    s["demoted"] = demoted;
    writeJson(std::string(kDir) + "/state-" + _conf.getID() + ".json", s);
}

bool TestReplica::isValid() const {
    const Json::Value valid = readSettings()["valid"];
    // The setting can only turn a valid configuration invalid; true does not rescue one that _conf
    // itself rejects.
    return _conf.isValid() && (!valid.isBool() || valid.asBool());
}

bool TestReplica::isDemote() const {
    const Json::Value s = state()["demoted"];
    // Until a state has been written the direction decides: an incoming replica counts as demoted,
    // an outgoing one as promoted. After doDemote() or doPromote() the file wins, whatever the
    // direction.
    return s.isBool() ? s.asBool() : _conf.getDirection() == KestBtrfsReplica::REPLICA_DIRECTION_IN;
}

bool TestReplica::isPromote() const {
    const Json::Value s = state()["promoted"];
    return s.isBool() ? s.asBool()
                      : _conf.getDirection() == KestBtrfsReplica::REPLICA_DIRECTION_OUT;
}

bool TestReplica::isMyReplica(const Json::Value &additional) const {
    const Json::Value type = readSettings()["type"];
    const std::string mine = type.isString() ? type.asString() : "test";
    // The object check comes first because looking up a key in a JSON string, number or array is
    // an error in jsoncpp.
    return additional.isObject() && additional["type"].isString() &&
           additional["type"].asString() == mine;
}

int TestReplica::doDemote(std::string &errorText) {
    const int code = outcome("doDemote", args(_conf.getID()));
    if (code != 0) {
        errorText = "demotion refused";
        return code;
    }
    // Both flags are replaced together, so a successful demotion also ends the promoted state. A
    // refusal returns earlier and leaves the file as it was.
    setState(false, true);
    return 0;
}

int TestReplica::doPromote(std::string &errorText) {
    const int code = outcome("doPromote", args(_conf.getID()));
    if (code != 0) {
        errorText = "promotion refused";
        return code;
    }
    setState(true, false);
    return 0;
}

int TestReplica::updatePromote() { return outcome("updatePromote", args(_conf.getID())); }

int TestReplica::deleteData() { return outcome("deleteData", args(_conf.getID())); }

int TestReplica::validateReplica(const ReplicaConf &localConf, const ReplicaConf &remoteConf) {
    return outcome("validateReplica", args(confSummary(localConf), confSummary(remoteConf)));
}

int TestReplica::askRecvPreAction() { return outcome("askRecvPreAction", args()); }

int TestReplica::askRecvPostAction(const std::string &snapshot, const Json::Value &info) {
    return outcome("askRecvPostAction", args(snapshot, info));
}

int TestReplica::getRemoteSnapMeta(const std::string &snapshot, const Json::Value &info,
                                   Json::Value &meta) {
    meta = Json::Value(Json::objectValue);
    // Filled in before the hook's code is known, so the caller gets this metadata even when the
    // call is made to fail.
    meta["origin"] = snapshot;
    return outcome("getRemoteSnapMeta", args(snapshot, info));
}

int TestReplica::getExportSnapMetaFilePath(const std::string &snapshot, const Json::Value &info,
                                           std::string &path) {
    // The journal shows the path as the caller passed it, since the real one is set only after
    // success. This call also creates the directory that the section file below is written into.
    const int code = outcome("getExportSnapMetaFilePath", args(snapshot, info, path));
    if (code != 0) return code;
    path = kExportMeta;
    WLIBSZHASH *hash = WLIBCSzHashAlloc(512);
    WLIBCSzHashSetValue(&hash, "origin", snapshot.c_str());
    const std::string tag = info["tag"].isString() ? info["tag"].asString() : "";
    WLIBCSzHashSetValue(&hash, "tag", tag.c_str());
    const int added = WLIBCFileAddSection(kExportMeta, snapshot.c_str(), hash, 0);
    WLIBCSzHashFree(hash);
    // Only a result of 1 from adding the section counts as success, and it is turned into the
    // hooks' convention of 0 for success.
    return added == 1 ? 0 : 1;
}

int TestReplica::getImportSnapMetaFilePath(std::string &path) {
    path = kImportMeta;
    return outcome("getImportSnapMetaFilePath", args(path));
}

void TestReplica::cleanMetaFile(std::string path) {
    // The code is ignored because this hook returns nothing: naming it in the settings does not
    // keep the file from being removed.
    outcome("cleanMetaFile", args(path));
    if (!path.empty()) unlink(path.c_str());
}

int TestReplica::importPreAction() { return outcome("importPreAction", args()); }

int TestReplica::importPostAction(const std::string &recvDir,
                                  const std::vector<std::string> &snapshots,
                                  const std::vector<Json::Value> &metas) {
    // Packed into one array so that the journal entry has three arguments however many snapshots
    // there are.
    Json::Value metaList(Json::arrayValue);
    for (const Json::Value &m : metas) metaList.append(m);
    return outcome("importPostAction", args(recvDir, strings(snapshots), metaList));
}

int TestCreateInfo::isValid() { return outcome("info.isValid", args(getSrcSnapPath())); }

int TestCreateInfo::prepareSrcSnapPath() {
    return outcome("info.prepareSrcSnapPath", args(getSrcSnapPath()));
}

int TestCreateInfo::prepareDstSnapPath() {
    const Json::Value dst = readSettings()["dst_path"];
    // Set before the journal call, so the entry shows the overridden path. Without a string in the
    // settings the path stays as it was.
    if (dst.isString()) setDstSnapPath(dst.asString());
    return outcome("info.prepareDstSnapPath", args(getDstSnapPath()));
}

int TestCreateInfo::revertFunc() { return outcome("info.revertFunc", args(getSrcSnapPath())); }

}  // namespace TestReplicaType
