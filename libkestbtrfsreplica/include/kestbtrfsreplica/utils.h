// The engine's toolbox: static functions only. It owns the convention of the
// engine's JSON state files: a separate lock file under a whole-file fcntl
// record lock, the JSON file read whole and replaced whole through a
// temporary file and a rename.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "kestcore/kestcore.h"

namespace KestBtrfsReplica {

class Utils {
public:
    Utils() = delete;

    // Opens (creating) the lock file and waits for a whole-file read lock
    // (write false) or write lock (write true). fd receives the descriptor, -1
    // when the open failed; after a refused lock it stays open and must still
    // go to unlockJsonFile.
    static bool lockJsonFile(const std::string &path, bool write, int &fd);
    // Releases the lock and closes fd when fd >= 0.
    static bool unlockJsonFile(int fd);

    // Replaces path with the compact text of value through a temporary file
    // and a rename. A replaced file keeps its owner and gets mode 0644; a new
    // one has mode 0600.
    static bool JsonToFile(const Json::Value &value, const std::string &path);
    // The same, the result always having the given mode (for files that hold
    // credentials).
    static bool JsonToFile(const Json::Value &value, const std::string &path, mode_t mode);
    // Parses the whole file into value; false (value null) when it cannot be
    // opened or does not parse.
    static bool JsonFromFile(Json::Value &value, const std::string &path);

    // token = the first line that /usr/bin/uuidgen prints.
    static bool genToken(std::string &token);

    static bool isBtrfsSubvol(const std::string &path);
    static bool isValidSubvols(std::vector<std::string> snapshots, std::string parent,
                               std::vector<std::string> clones);
    // The volume holding path is a btrfs file system.
    static bool isBtrfsPath(const std::string &path);
    // ruuid = the identity the subvolume keeps across transfers: its received
    // UUID, or its own UUID when it was never received.
    static bool getSnapRecvUUID(const std::string &path, std::string &ruuid);

    // 32 lower-case hex digits of a 16-byte digest, in a malloc'ed block the
    // caller frees; nullptr when memory runs out.
    static char *MD5ToString(const unsigned char *digest);
    // name = last component of path (trailing slashes ignored).
    static bool findShareName(const std::string &path, std::string &name);
    // Stores the key=value lines of text in *hash; a line without "=" fails.
    static bool fillShareSnapMeta(const char *text, WLIBSZHASH **hash);
    // out[key] = value for every key of hash; always true.
    static bool hashToJson(WLIBSZHASH *hash, Json::Value &out);
    // Deletes the subvolumes below directory/name on the volume, then removes
    // directory/name/backup_snap and directory/name when they are empty.
    static bool deleteBackupSnap(const std::string &volume, const std::string &directory,
                                 const std::string &name);
    static bool hasMember(const std::vector<std::string> &list, const std::string &value);
    // Appends the subvolumes in directory, in the directory's own order, to
    // out["snapshots"] and their identities (getSnapRecvUUID) to out["ruuid"].
    static bool processListSnap(const std::string &directory, Json::Value &out);

    // Prepares the token's status file for a new transfer (sync_status.cpp).
    static bool initSendStatus(const std::string &token);

    // build = the peer's operating-system build ("firmware_ver" of its
    // system information); 0, ERR_SERVER_CONNECT when the peer cannot be
    // reached, ERR_UNKNOWN otherwise. A version "-N" leaves build as it was.
    static int askRemoteVersion(unsigned int &build, const std::string &nodeId);
    // The build number in a firmware version text: the number after its
    // last "-" (all of it without one), read as strtol with base 0 reads;
    // ERR_UNKNOWN when there is none or it does not fit an int.
    static int parseFirmwareBuild(const std::string &firmware, unsigned int &build);

    // Checks on names that come from outside before they become paths.
    // 36 characters of UUID text (8-4-4-4-12 hex digits).
    static bool isUUIDText(const std::string &text);
    // One path component: not empty, ".", "..", no "/" and no NUL.
    static bool isPathComponent(const std::string &name);
};

}  // namespace KestBtrfsReplica
