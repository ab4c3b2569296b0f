// What the commands share: their sub-option reader and what they hand to
// the transfers.
#pragma once

#include <json/json.h>

#include "common/sub_options.h"
#include "kestsharereplica/long_options.h"

namespace KestShareReplicaTool {

template <typename Take>
bool readSubOptions(int argc, char **argv, const char *options, Take take) {
    return KestBtrfsReplicaTool::readSubOptions(argc, argv, options, long_options, take);
}

// The metadata every snapshot sent or exported by this tool carries.
inline Json::Value snapshotMeta() {
    Json::Value meta(Json::objectValue);
    meta["desc"] = "replicaed snapshot";
    return meta;
}

}  // namespace KestShareReplicaTool
