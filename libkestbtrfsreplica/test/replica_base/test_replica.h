// A replica type for tests only. It fills every hook of ReplicaBase, keeps
// its promoted and demoted states in a file per replica, appends every hook
// call with its arguments to a journal, and fails any hook named in its
// settings with the code given there. Files, not memory, because the hooks
// run in the caller, in forked workers and in later processes alike:
//   /tmp/test-replica/settings.json  {"fail": {"<hook>": code, ...},
//                                     "valid": bool (true),
//                                     "type": "<additional.type it owns>" ("test"),
//                                     "dst_path": "<path prepareDstSnapPath sets>"}
//   /tmp/test-replica/journal        one JSON object per call:
//                                     {"hook", "args": [...], "pid"}
//   /tmp/test-replica/state-<id>.json {"promoted": bool, "demoted": bool}
// Creation steps are journalled as "info.isValid", "info.prepareSrcSnapPath",
// "info.prepareDstSnapPath" and "info.revertFunc".
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestbtrfsreplica/create_info.h"
#include "kestbtrfsreplica/replica_base.h"

namespace TestReplicaType {

extern const char kDir[];
extern const char kJournal[];
extern const char kSettings[];
extern const char kExportMeta[];
extern const char kImportMeta[];

// The journal's entries in order.
std::vector<Json::Value> readJournal();
Json::Value readSettings();
void writeSettings(const Json::Value &settings);

class TestReplica : public KestSnapReplica::ReplicaBase {
public:
    TestReplica() = default;
    explicit TestReplica(const std::string &replicaId) : ReplicaBase(replicaId) {}

    bool isValid() const override;
    bool isDemote() const override;
    bool isPromote() const override;
    bool isMyReplica(const Json::Value &additional) const override;
    int doDemote(std::string &errorText) override;
    int doPromote(std::string &errorText) override;
    int updatePromote() override;
    int deleteData() override;
    int validateReplica(const KestBtrfsReplica::ReplicaConf &localConf,
                        const KestBtrfsReplica::ReplicaConf &remoteConf) override;
    int askRecvPreAction() override;
    int askRecvPostAction(const std::string &snapshot, const Json::Value &info) override;
    int getRemoteSnapMeta(const std::string &snapshot, const Json::Value &info,
                          Json::Value &meta) override;
    int getExportSnapMetaFilePath(const std::string &snapshot, const Json::Value &info,
                                  std::string &path) override;
    int getImportSnapMetaFilePath(std::string &path) override;
    void cleanMetaFile(std::string path) override;
    int importPreAction() override;
    int importPostAction(const std::string &recvDir, const std::vector<std::string> &snapshots,
                         const std::vector<Json::Value> &metas) override;

    // The worker steps, for tests that call them in place.
    using ReplicaBase::isSyncFinished;
    using ReplicaBase::setSyncEnd;
    using ReplicaBase::setSyncStart;

private:
    Json::Value state() const;
    void setState(bool promoted, bool demoted) const;
};

class TestCreateInfo : public KestSnapReplica::CreateInfo {
public:
    int isValid() override;
    int prepareSrcSnapPath() override;
    int prepareDstSnapPath() override;
    int revertFunc() override;
};

}  // namespace TestReplicaType
