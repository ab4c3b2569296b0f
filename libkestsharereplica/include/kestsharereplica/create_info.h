// The creation record of a share replica: the source share's snapshot
// directory on this unit, and a read-only destination share made on the peer
// (or on this unit for a local replica) through the peer's share API. The
// record creation around these steps is ReplicaBase::Create's.
#pragma once

#include <string>

#include "kest_share.h"
#include "kestbtrfsreplica/create_info.h"

namespace KestShareReplica {

class ShareCreateInfo : public KestSnapReplica::CreateInfo {
public:
    ShareCreateInfo();
    ~ShareCreateInfo();
    ShareCreateInfo(const ShareCreateInfo &) = delete;
    ShareCreateInfo &operator=(const ShareCreateInfo &) = delete;

    // Stores the names, the two additional values (each side names its own
    // share first) and reads the source share's record: 0 or 3013.
    int init(const std::string &srcShare, const std::string &dstShare,
             const std::string &dstVolPath, const std::string &dstNodeId);

    int isValid() override;
    int prepareSrcSnapPath() override;
    int prepareDstSnapPath() override;
    // Deletes the destination share made by prepareDstSnapPath.
    int revertFunc() override;

private:
    std::string _srcShare;
    std::string _dstShare;
    std::string _dstVolPath;
    PKESTSHARE _share;
};

}  // namespace KestShareReplica
