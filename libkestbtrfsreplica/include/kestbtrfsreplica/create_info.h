// The inputs of a replica creation and the four steps a replica type runs
// around it (ReplicaBase::Create): check, prepare the source side, prepare
// the destination side, and undo the preparation when the record cannot be
// made. Each step returns 0 on success or the type's own code.
#pragma once

#include <json/json.h>

#include <string>

namespace KestSnapReplica {

class CreateInfo {
public:
    virtual int isValid() = 0;
    virtual int prepareSrcSnapPath() = 0;
    virtual int prepareDstSnapPath() = 0;
    virtual int revertFunc() = 0;

    void setSrcSnapPath(const std::string &path) { _srcSnapPath = path; }
    const std::string &getSrcSnapPath() const { return _srcSnapPath; }
    void setDstSnapPath(const std::string &path) { _dstSnapPath = path; }
    const std::string &getDstSnapPath() const { return _dstSnapPath; }
    void setDstNodeID(const std::string &nodeId) { _dstNodeID = nodeId; }
    const std::string &getDstNodeID() const { return _dstNodeID; }
    void setLocalAdditional(const Json::Value &additional) { _localAdditional = additional; }
    const Json::Value &getLocalAdditional() const { return _localAdditional; }
    void setRemoteAdditional(const Json::Value &additional) { _remoteAdditional = additional; }
    const Json::Value &getRemoteAdditional() const { return _remoteAdditional; }

protected:
    CreateInfo() = default;
    CreateInfo(const CreateInfo &) = default;
    CreateInfo &operator=(const CreateInfo &) = default;
    // Not virtual: a creation record is never deleted through this class.
    ~CreateInfo() = default;

private:
    std::string _srcSnapPath;
    std::string _dstSnapPath;
    std::string _dstNodeID;
    Json::Value _localAdditional;
    Json::Value _remoteAdditional;
};

}  // namespace KestSnapReplica
