// Runs the core library's volume, file-system, cluster-role and service
// configuration tests inside units of two btrfs volumes.
#include "in_unit_runner.h"

namespace {

void runInTwoVolumeUnit(const std::string &tag, const std::string &filter) {
    kestcoretest::runInUnit(tag, filter, {"256M", "256M"});
}

}  // namespace

TEST(KestcoreStorageInUnit, Volumes) { runInTwoVolumeUnit("kc-vol", "VolumeTable.*"); }

TEST(KestcoreStorageInUnit, FileSystemsAndClusterRole) {
    runInTwoVolumeUnit("kc-fs", "FileSystems.*:GlusterRole.*");
}

TEST(KestcoreStorageInUnit, ServiceConfiguration) { runInTwoVolumeUnit("kc-svc", "ServiceCfg.*"); }
