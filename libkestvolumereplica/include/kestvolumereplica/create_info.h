// The creation steps of a volume replica, run by ReplicaBase::Create: the
// local volume must hold btrfs snapshots, its snapshot directory is the
// source path, and the peer prepares its volume ("create_volume"), whose
// snapshot directory becomes the destination path.
#pragma once

#include <string>

#include "kestbtrfsreplica/create_info.h"

namespace KestVolumeReplica {

class VolumeCreateInfo : public KestSnapReplica::CreateInfo {
public:
    VolumeCreateInfo() = default;

    // The two names and the node; the additional values of this side's
    // record and of the peer's (the names swapped). Cannot fail: 0.
    int init(const std::string &srcVolume, const std::string &dstVolume,
             const std::string &dstNodeId);

    int isValid() override;
    int prepareSrcSnapPath() override;
    int prepareDstSnapPath() override;
    // The peer's volume existed before: nothing to undo.
    int revertFunc() override;

private:
    std::string _srcVolume;
    std::string _dstVolume;
};

}  // namespace KestVolumeReplica
