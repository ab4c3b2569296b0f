// Creating and deleting shares, the destination share of a replica, a
// share's snapshot directory, tokens and the encrypted-share notification.
#include <cstdio>
#include <cstring>

#include "handles.h"
#include "kest_volume.h"
#include "kestcore/platform_share.h"
#include "kestcore/proc.h"
#include "kestcore/str.h"
#include "kestsharereplica/error_code.h"
#include "kestsharereplica/utils.h"
#include "share_log.h"
#include "share_names.h"

namespace KestShareReplica {

namespace {

using namespace detail;

const int kFsBtrfs = 3;
// The first two are compared with the platform's last error in snapSupportCode; the third is what
// genToken records when its child process fails.
const int kCoreNotBtrfs = 0xD900;
const int kCoreSnapSupport = 0x0600;
const int kCorePipe = 0x2A00;

// The code of a failed snapshot-support check.
int snapSupportCode() {
    // The answer depends on the last error the platform recorded, so this belongs right after the
    // failed support check, before another platform call can replace that error.
    switch (WLIBCErrGet()) {
        case kCoreNotBtrfs:
            return ERR::ERR_NOT_SUPPORT_SNAPSHOT;
        case kCoreSnapSupport:
            return ERR::ERR_SNAPSHOT_CHECK_SUPPORT;
        default:
            return ERR::ERR_UNKNOWN;
    }
}

// Creation arguments for "cow" and "compression" of config; args stays
// empty when config names neither. false when they cannot be allocated.
bool creationArgs(const Json::Value &config, ShareArgs &args) {
    // Succeeding with args still empty is the ordinary case, also for a null config;
    // KESTShareCreate then gets an empty argument. isObject guards the isMember calls.
    if (!config.isObject() || config.empty() ||
        !(config.isMember("cow") || config.isMember("compression")))
        return true;
    args.reset(KESTShareArgsAlloc());
    if (!args) {
        SHARE_LOG(LOG_ERR, "KESTShareArgsAlloc failed");
        return false;
    }
    // config is const, so a name it lacks reads as null, fails both type tests below and leaves
    // that argument at its default. A string value is ignored in the same way.
    const Json::Value &cow = config["cow"];
    const Json::Value &compression = config["compression"];
    // The setter takes the opposite sense: "cow" true or 1 passes false, "cow" 0 passes true.
    if (cow.isBool() || cow.isNumeric()) KESTShareArgsSetNodatacow(args.get(), !cow.asBool());
    if (compression.isBool() || compression.isNumeric())
        KESTShareArgsSetCompression(args.get(), compression.asBool());
    return true;
}

std::string sharePath(const std::string &volPath, const std::string &name) {
    return volPath + "/" + name;
}

// Writes the sender's key content into the new encrypted share's key file.
bool writeKeyFile(const std::string &name, const std::string &content) {
    // Both the key file's path and the salt are looked up by share name, and CreateRemoteShare
    // calls this only once the share has been created.
    char path[4096] = {};
    char salt[64] = {};
    if (KESTShareEncKeyFileGet(name.c_str(), path, sizeof path) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get key file path for share[%s] [0x%04X %s:%d]", name.c_str(),
                  SHARE_CORE_ERR);
        return false;
    }
    if (KESTShareEncKeySaltGet(name.c_str(), salt, sizeof salt) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get salt [0x%04X %s:%d]", SHARE_CORE_ERR);
        return false;
    }
    if (KESTShareEncKeyFileWrite(path, salt, content.c_str()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to write key file for share[%s] [0x%04X %s:%d]", name.c_str(),
                  SHARE_CORE_ERR);
        return false;
    }
    return true;
}

// The steps after the share exists; any failure is the caller's to undo.
int finishRemoteShare(PKESTSHARE &share, const Json::Value &config, std::string &snapDir) {
    // Snapshot support is checked first because a share without it is of no use as a replica, and
    // the remaining steps would be wasted on it.
    if (KESTShareSnapCheckSupport(share, 0, 0) != 0) {
        SHARE_LOG(LOG_ERR, "Share [%s] does not support snapshot [0x%04X %s:%d]", share->szName,
                  SHARE_CORE_ERR);
        return snapSupportCode();
    }
    // Fills the record with the sender's settings; the KESTShareUpdate below hands the changed
    // record to the platform, so the two must stay in this order.
    const int applied = Utils::ApplyShareConfig(config, share);
    if (applied != ERR::ERR_SUCCESS) {
        SHARE_LOG(LOG_ERR, "Failed to apply share config for share %s", share->szName);
        return applied;
    }
    if (KESTShareUpdate(share) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to update share [%s] [0x%04X %s:%d]", share->szName,
                  SHARE_CORE_ERR);
        return ERR::ERR_SHARE_UPDATE;
    }
    // The settings go in before the share is made read-only. message only serves the log line. For
    // "homes" setShareDemote answers 0 without registering anything, so this step passes.
    std::string message;
    if (Utils::setShareDemote(share->szName, message) != 0) {
        SHARE_LOG(LOG_ERR, "Failed to demote share %s. err : %s", share->szName, message.c_str());
        return ERR::ERR_SHARE_DEMOTE;
    }
    char dir[4096] = {};
    if (KESTShareSnapGetOrCreateSnapDir(share, dir, sizeof dir, 1) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get snap dir path for share[%s] [0x%04X %s:%d]",
                  share->szName, SHARE_CORE_ERR);
        return ERR::ERR_SHARE_SNAP_DIR;
    }
    // Set only on the successful path; an earlier return leaves it untouched.
    snapDir = dir;
    return ERR::ERR_SUCCESS;
}

}  // namespace

// Makes a plain share: of config only "cow" and "compression" are used. Unlike CreateRemoteShare
// it applies no other settings, writes no key and does not demote the share.
int Utils::createShare(const std::string &name, const std::string &volPath,
                       const Json::Value &config) {
    // Name and volume are both checked before sharePath joins them, so the path handed to the
    // platform is built from accepted parts only.
    if (!isShareName(name) || !isLocalVolume(volPath)) return ERR::ERR_BAD_PARAMETERS;
    if (KESTGetFSType(volPath.c_str(), 0) != kFsBtrfs) return ERR::ERR_NOT_SUPPORT_SNAPSHOT;
    Share share;
    // Only prepares a record; the share is made by KESTShareCreate further down, so returns before
    // that have nothing to undo. A successful answer with no record is also treated as a failure.
    if (KESTShareDefaultGet(name.c_str(), sharePath(volPath, name).c_str(), share.ptr()) < 0 ||
        !share) {
        SHARE_LOG(LOG_ERR, "Failed to get default share [0x%04X %s:%d]", SHARE_CORE_ERR);
        return ERR::ERR_SHARE_GET;
    }
    ShareArgs args;
    if (!creationArgs(config, args)) return ERR::ERR_UNKNOWN;
    if (KESTShareCreate(share.get(), args.get()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to create replica share (%s) [0x%04X %s:%d]", name.c_str(),
                  SHARE_CORE_ERR);
        return ERR::ERR_SHARE_CREATE;
    }
    // Snapshot support shows only on the made share; one without goes again.
    if (KESTShareSnapCheckSupport(share.get(), 0, 0) != 0) {
        // The code is taken before deleteShare runs, whose platform calls could overwrite the last
        // error. If the removal fails, ERR_SHARE_DELETE replaces the reason and tells the caller
        // that the share may still be there.
        const int code = snapSupportCode();
        return deleteShare(name) == 0 ? code : ERR::ERR_SHARE_DELETE;
    }
    return ERR::ERR_SUCCESS;
}

// Wraps the one name in a list, as the platform deletes by list, with a result of one slot to
// match. Callers learn only 0 or -1; the platform's code goes to the log.
int Utils::deleteShare(std::string name) {
    List names(WLIBCSzListAlloc(512));
    MResult result(WLIBCMResultAlloc(1));
    if (!names || !result || WLIBCSzListPush(names.ptr(), name.c_str()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to allocate the deletion of share[%s]", name.c_str());
        return -1;
    }
    if (KESTShareDelete(names.get(), 1, result.get()) < 0) {
        // pItems[0] may be read only when the result has an item; without one the log shows
        // 0x8000.
        const int err = result->nItem > 0 ? result->pItems[0].err : 0x8000;
        SHARE_LOG(LOG_ERR, "Failed to delete replica share[%s], err=[0x%04X]\n", name.c_str(), err);
        return -1;
    }
    return 0;
}

// out is written only on success. A share the platform cannot find gives false, as does an empty
// name.
bool Utils::getSnapDirPath(const std::string &name, std::string &out) {
    if (name.empty()) return false;
    Share share;
    if (KESTShareGet(name.c_str(), share.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "KESTShareGet failed. share=%s. [0x%04X %s:%d]", name.c_str(),
                  SHARE_CORE_ERR);
        return false;
    }
    char dir[4096] = {};
    if (KESTShareSnapGetOrCreateSnapDir(share.get(), dir, sizeof dir, 0) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get snap dir path for share[%s] [0x%04X %s:%d]", name.c_str(),
                  SHARE_CORE_ERR);
        return false;
    }
    out = dir;
    return true;
}

// Gives the same code through out and as the return value. 0x0BBF and 0x1400 have codes of their
// own whatever the default is: 0x1400 always becomes ERR_SHARE_NOT_EXIST. Every other value, 0
// included, becomes defaultCode.
int Utils::kestErrToReplicaErr(const int &coreErr, int &out, const int &defaultCode) {
    if (coreErr == 0x0BBF)
        out = ERR::ERR_CORE_0BBF;
    else if (coreErr == 0x1400)
        out = ERR::ERR_SHARE_NOT_EXIST;
    else
        out = defaultCode;
    return out;
}

// The token is the first line uuidgen prints. out changes only when the whole run succeeded.
int Utils::genToken(std::string &out) {
    FILE *pipe = WLIBCPopen("/usr/bin/uuidgen", "r", static_cast<char *>(nullptr));
    if (pipe == nullptr) {
        WLIBCErrSetEx(kCorePipe, __FILE_NAME__, __LINE__);
        return ERR::ERR_UNKNOWN;
    }
    char line[1024] = {};
    // The two results are kept and judged together so that the pipe is closed even when nothing
    // could be read. A line that was read is still rejected if the close reports a failure.
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    const bool closed = WLIBCPclose(pipe) == 0;
    if (!read || !closed) {
        WLIBCErrSetEx(kCorePipe, __FILE_NAME__, __LINE__);
        return ERR::ERR_UNKNOWN;
    }
    // fgets keeps the newline, which must not become part of the token.
    if (WLIBCStrTrimSpace(line, nullptr) < 0) return ERR::ERR_UNKNOWN;
    out = line;
    return ERR::ERR_SUCCESS;
}

// Validates everything, creates the share, then runs finishRemoteShare and the key file as one
// group that is undone by deleting the share. Returns before KESTShareCreate succeeds skip that
// deletion.
int Utils::CreateRemoteShare(const std::string &name, const std::string &volPath,
                             const Json::Value &config, std::string &snapDir) {
    // Null means no settings and is accepted. Other non-objects are turned away here, before
    // isMember is used on config.
    if (!config.isNull() && !config.isObject()) return ERR::ERR_BAD_PARAMETERS;
    const bool encrypted = config.isObject() && config.isMember("enc_key_content");
    // Checked before anything is created, since asString is called on this member only after the
    // share exists.
    if (encrypted && !config["enc_key_content"].isString()) return ERR::ERR_BAD_PARAMETERS;
    if (name.empty() || volPath.empty()) return ERR::ERR_BAD_PARAMETERS;
    // Only a share of this unit's own volumes, named as one path component.
    if (!isShareName(name) || !isLocalVolume(volPath)) {
        SHARE_LOG(LOG_ERR, "Refused share [%s] on volume [%s]", name.c_str(), volPath.c_str());
        return ERR::ERR_BAD_PARAMETERS;
    }
    if (KESTGetFSType(volPath.c_str(), 0) != kFsBtrfs) return ERR::ERR_NOT_SUPPORT_SNAPSHOT;
    Share share;
    if (KESTShareDefaultGet(name.c_str(), sharePath(volPath, name).c_str(), share.ptr()) < 0 ||
        !share) {
        SHARE_LOG(LOG_ERR, "Failed to get default share [0x%04X %s:%d]", SHARE_CORE_ERR);
        return ERR::ERR_SHARE_GET;
    }
    // Has to be set on the record before KESTShareCreate reads it; the key itself follows after
    // creation.
    if (encrypted) share->status |= KEST_SHARE_STATUS_ENCRYPTION;
    ShareArgs args;
    if (!creationArgs(config, args)) return ERR::ERR_UNKNOWN;
    if (KESTShareCreate(share.get(), args.get()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to create share (%s) [0x%04X %s:%d]", name.c_str(),
                  SHARE_CORE_ERR);
        return ERR::ERR_SHARE_CREATE;
    }
    std::string dir;
    // finishRemoteShare takes a reference to a pointer, so it gets this copy; the handle above
    // keeps holding the share.
    PKESTSHARE record = share.get();
    int rc = finishRemoteShare(record, config, dir);
    // A share without its key is never reported as made.
    if (rc == ERR::ERR_SUCCESS && encrypted &&
        !writeKeyFile(name, config["enc_key_content"].asString()))
        rc = ERR::ERR_UNKNOWN;
    // The single place of undoing. When the deletion fails as well, ERR_SHARE_DELETE is returned
    // instead of rc, so the first error is left to the log.
    if (rc != ERR::ERR_SUCCESS) {
        if (deleteShare(name) != 0) {
            SHARE_LOG(LOG_ERR, "Failed to delete share (%s)", name.c_str());
            return ERR::ERR_SHARE_DELETE;
        }
        return rc;
    }
    // Copied only now because the key file can still fail after dir was filled, and a caller must
    // not receive the directory of a deleted share.
    snapDir = dir;
    return ERR::ERR_SUCCESS;
}

int Utils::notifyEncShareDone(const KESTSHARE *share, const std::string &snap) {
    if (share == nullptr || snap.empty()) return ERR::ERR_BAD_PARAMETERS;
    int encryption = 0, encrypted = 0;
    if (WLIBShareIsEncryptionGet(share->szName, &encryption) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get encryption status for share [%s] [0x%04X %s:%d]",
                  share->szName, SHARE_CORE_ERR);
        return ERR::ERR_UNKNOWN;
    }
    if (WLIBShareIsEncryptedGet(share->szName, &encrypted) < 0) {
        SHARE_LOG(LOG_ERR,
                  "Failed to get encrypted/decrypted status for encryption share [%s] "
                  "[0x%04X %s:%d]",
                  share->szName, SHARE_CORE_ERR);
        return ERR::ERR_UNKNOWN;
    }
    // Notifies only for an encryption share that is currently decrypted. With encryption 0, or
    // with both flags 1, nothing is sent and the call still succeeds.
    if (encryption != 1 || encrypted == 1) return ERR::ERR_SUCCESS;
    Hash hash(WLIBCSzHashAlloc(1024));
    if (!hash) {
        SHARE_LOG(LOG_ERR, "WLIBCSzHashAlloc failed.");
        return ERR::ERR_UNKNOWN;
    }
    const char *const pairs[][2] = {
        {"%SHARE%", share->szName},
        {"%NEW_SNAP%", snap.c_str()},
        {"DESKTOP_NOTIFY_TITLE", "snapmgr:app_title"},
        {"DESKTOP_NOTIFY_CLASSNAME", "KEST.Quillo.Rebrook.Application"},
    };
    // One failed entry ends the call before sending, so a notification never goes out with some of
    // its values missing.
    for (const auto &pair : pairs)
        if (WLIBCSzHashSetValue(hash.ptr(), pair[0], pair[1]) < 0) {
            SHARE_LOG(LOG_ERR, "Failed to set hash value");
            return ERR::ERR_UNKNOWN;
        }
    const char *const tag = "DREncShareReplicationSyncDone";
    if (KESTSysNotifySendNotifiction(tag, hash.get()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to SEND notification [%s] [0x%04X %s:%d]", tag, SHARE_CORE_ERR);
        return ERR::ERR_UNKNOWN;
    }
    return ERR::ERR_SUCCESS;
}

}  // namespace KestShareReplica
