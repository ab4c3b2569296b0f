// Snapshots of protected targets as the DR plans see them: a snapshot's
// version is its name.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace KestDR {
namespace Operation {

class Snapshot {
public:
    Snapshot() = default;
    explicit Snapshot(const std::string &version, uint32_t createTime = 0)
        : version_(version), createTime_(createTime) {}

    const std::string &GetVersion() const { return version_; }
    uint32_t GetCreateTime() const { return createTime_; }
    void SetVersion(const std::string &version) { version_ = version; }
    void SetCreateTime(uint32_t time) { createTime_ = time; }
    // A version and a creation time.
    bool IsValid() const { return !version_.empty() && createTime_ != 0; }

    // "<version>(<create time>)"
    std::string ToStr() const;
    // {"version", "create_time"}
    Json::Value ToJson() const;
    bool FromJson(const Json::Value &json);

private:
    std::string version_;
    uint32_t createTime_ = 0;
};

// What a DR plan writes into the metadata of a snapshot it takes.
class SnapshotMeta {
public:
    SnapshotMeta() = default;
    SnapshotMeta(const std::string &desc, bool locked, bool appAware, const std::string &last)
        : desc_(desc), locked_(locked), appAware_(appAware), last_(last) {}

    const std::string &GetDesc() const { return desc_; }
    void SetDesc(const std::string &desc) { desc_ = desc; }
    bool IsLocked() const { return locked_; }
    bool IsAppAware() const { return appAware_; }
    const std::string &GetLast() const { return last_; }

    // {"desc", "locked", "app_aware", "last"}
    Json::Value ToJson() const;
    bool FromJson(const Json::Value &json);

private:
    std::string desc_;
    bool locked_ = false;
    bool appAware_ = false;
    std::string last_;
};

}  // namespace Operation

// A test failover's target on the DR site and the snapshot it was made from.
class TestInfo {
public:
    TestInfo() = default;
    TestInfo(const std::string &targetId, const std::string &targetName,
             const Operation::Snapshot &snapshot)
        : targetId_(targetId), targetName_(targetName), snapshot_(snapshot) {}

    const std::string &GetTargetId() const { return targetId_; }
    const std::string &GetTargetName() const { return targetName_; }
    const Operation::Snapshot &GetSnapshot() const { return snapshot_; }

private:
    std::string targetId_;
    std::string targetName_;
    Operation::Snapshot snapshot_;
};

}  // namespace KestDR
