// Routines over one volume of a volume replica: its snapshots, their
// metadata and locks, the receiving volume's preparation and the receiving
// side's checks before and after a transfer. A volume is named "volumeN",
// without a leading slash; its mount path is "/" and the name.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestcore/hash.h"

namespace KestVolumeReplica {

class Utils {
public:
    Utils() = delete;

    // The owner tag of every snapshot lock a volume replica takes or drops.
    static const char *const kLockOwner;

    // "volumeN": the only names from outside that may become "/" + name.
    static bool isVolumeName(const std::string &name);

    // Appends {"snap_name", "ruuid"} for each snapshot of the volume, in the
    // volume's order, to out["snapshots"]; a snapshot whose "ruuid" cannot be
    // read is left out. False when the volume cannot be listed.
    static bool processListSnap(const char *volume, Json::Value &out);
    // out[key] = value for every key of the hash that has a value; true.
    static bool hashToJson(WLIBSZHASH *hash, Json::Value &out);
    // hash[member] = the member's value as text (strings as they are, other
    // scalars in their plain text, arrays and objects as compact JSON); a
    // null JSON stores nothing. False when json is neither null nor an object
    // or a store fails.
    static bool jsonToHash(const Json::Value &json, WLIBSZHASH **hash);
    // The volume's snapshot directory (not created).
    static bool getSnapDirPath(const std::string &volume, std::string &path);

    // A volume replica leaves the volume itself alone: every named volume
    // counts as demoted, demote and promote change nothing (-1 for an empty
    // name, else 0), and no volume is ever deleted for a replica.
    static bool isVolumeDemote(const std::string &volume);
    static int setVolumeDemote(const std::string &volume, std::string &message);
    static int setVolumePromote(const std::string &volume, std::string &message);
    static int deleteVolume(std::string volume);

    // The snapshot's attributes with the members of extra laid over them.
    static bool getSnapMeta(const std::string &volume, const std::string &snapshot,
                            const Json::Value &extra, Json::Value &out);
    // Stores meta (with the snapshot's own "snap_size" and the default
    // attributes) as the snapshot's metadata.
    static bool setSnapMeta(const std::string &volume, const std::string &snapshot,
                            const Json::Value &meta);

    // The receiving side of "create_volume": the volume must be a btrfs
    // "volumeN"; path = its snapshot directory, made when missing. 0, 3000,
    // 3002, 3010, 3014 or 3009.
    static int CreateRemoteVolume(const std::string &volume, const Json::Value &conf,
                                  std::string &path);

    // All or none: on a failure the names this call changed are put back.
    static bool lockVolumeSnaps(const std::string &volume, std::vector<std::string> snapshots);
    static bool unlockVolumeSnaps(const std::string &volume, std::vector<std::string> snapshots);

    // The receiving side's checks around a transfer: 3020 when the volume of
    // the replica holds its maximum number of snapshots; after it, each
    // snapshot must exist and gets its metadata (paired by index).
    static int recvPreAction(const std::string &replicaId);
    static int recvPostAction(const std::string &replicaId,
                              const std::vector<std::string> &snapshots,
                              const std::vector<Json::Value> &metas);
};

}  // namespace KestVolumeReplica
