// A share's settings as "share_configuration", and string hashes as JSON.
#include <cstdio>

#include "handles.h"
#include "kestcore/platform_share.h"
#include "kestsharereplica/error_code.h"
#include "kestsharereplica/utils.h"
#include "share_log.h"

namespace KestShareReplica {

namespace {

using namespace detail;

// Bits 0 to 8, which take in every InfoBit below. getJsonShareConfig asks for all of them and then
// emits a member only where the answer's own mask has the bit set.
const unsigned kInfoMask = 0x1FF;
// Status bits that follow the sending share; the others stay this share's.
const unsigned kReplicatedStatusBits = 0x20 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000;

enum InfoBit : unsigned {
    kComment = 0x01,
    kSmbPerm = 0x02,
    kFtp = 0x08,
    kStatus = 0x10,
    kQuota = 0x20,
    kCow = 0x40,
    kCompression = 0x80,
};

bool has(const KESTSHAREINFO &info, unsigned bit) { return (info.mask & bit) != 0; }

// The value must already be known to be a string, which wellTyped settles beforehand. Text longer
// than size - 1 bytes is cut and still terminated, and passing it through "%s" keeps a percent
// sign in a peer's text from being read as a format.
void copyText(char *dst, size_t size, const Json::Value &value) {
    snprintf(dst, size, "%s", value.asCString());
}

// Both tests are needed: 3000000000 is integral but does not fit an int, so asInt would throw on
// it. 2.0 passes and reads as 2.
bool isIntLike(const Json::Value &v) { return v.isIntegral() && v.isConvertibleTo(Json::intValue); }

// The members ApplyShareConfig reads must have their types before anything
// is changed: a peer sends this object.
bool wellTyped(const Json::Value &config) {
    // A missing member passes, so a sender may leave out any setting. isMember has to come first
    // because looking up an absent name yields null, which would fail the type test.
    if (config.isMember("comment") && !config["comment"].isString()) return false;
    if (config.isMember("smb_perm")) {
        const Json::Value &perm = config["smb_perm"];
        if (!perm.isObject()) return false;
        for (const char *k : {"deny", "ro", "rw"})
            if (perm.isMember(k) && !perm[k].isString()) return false;
    }
    if (config.isMember("ftp_privilege") && !isIntLike(config["ftp_privilege"])) return false;
    if (config.isMember("status") && !config["status"].isIntegral()) return false;
    // Refuses -1 and 1.5, on which asUInt64 would throw or lose the fraction.
    if (config.isMember("share_quota") && !config["share_quota"].isUInt64()) return false;
    return true;
}

}  // namespace

// The share goes into a hash, the hash into an info record, and the record into JSON. out is
// assigned only at the end, so a failure leaves the caller's value as it was.
bool Utils::getJsonShareConfig(const KESTSHARE *share, Json::Value &out) {
    if (share == nullptr) return false;
    Hash hash(WLIBCSzHashAlloc(1024));
    if (!hash) {
        SHARE_LOG(LOG_ERR, "WLIBCSzHashAlloc failed.");
        return false;
    }
    if (KESTShareSnapShareInfoGetFromShare(share, hash.ptr(), kInfoMask) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to set share configuration for share[%s] [0x%04X %s:%d]",
                  share->szName, SHARE_CORE_ERR);
        return false;
    }
    PKESTSHAREINFO raw = nullptr;
    if (KESTShareSnapShareInfoGetByHash(hash.get(), &raw) < 0 || raw == nullptr) {
        SHARE_LOG(LOG_ERR, "Failed to get share config for share [%s] [0x%04X %s:%d]",
                  share->szName, SHARE_CORE_ERR);
        return false;
    }
    ShareInfo info(raw);
    int encryption = 0;
    if (WLIBShareIsEncryptionGet(share->szName, &encryption) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get encryption status for share [%s] [0x%04X %s:%d]",
                  share->szName, SHARE_CORE_ERR);
        return false;
    }
    Json::Value config(Json::objectValue);
    // For an encrypted share the object carries the content of the key file itself.
    // CreateRemoteShare takes the mere presence of this member as the order to make an encrypted
    // share, so a key that cannot be read fails the whole call instead of being left out.
    if (encryption == 1) {
        char key[1024] = {};
        if (KESTShareEncDefaultKeyFileRead(share->szName, key, sizeof key) < 0) {
            SHARE_LOG(LOG_ERR, "Failed to read key file for share [%s] [0x%04X %s:%d]",
                      share->szName, SHARE_CORE_ERR);
            return false;
        }
        config["enc_key_content"] = key;
    }
    // A field whose bit is missing is left out rather than sent empty; ApplyShareConfig then keeps
    // the receiver's own value for it.
    if (has(*info.get(), kComment)) config["comment"] = info->szComment;
    if (has(*info.get(), kSmbPerm)) {
        config["smb_perm"]["deny"] = info->szSmbDeny;
        config["smb_perm"]["ro"] = info->szSmbRo;
        config["smb_perm"]["rw"] = info->szSmbRw;
    }
    if (has(*info.get(), kFtp)) config["ftp_privilege"] = info->ftpPrivilege;
    // The whole status word is sent; the receiving side picks the bits it takes over.
    if (has(*info.get(), kStatus)) config["status"] = static_cast<int>(info->status);
    if (has(*info.get(), kQuota)) config["share_quota"] = Json::UInt64(info->quota);
    // These two are not read by ApplyShareConfig. They matter when the share is made, where
    // creationArgs turns them into creation arguments.
    if (has(*info.get(), kCow)) config["cow"] = info->cow;
    if (has(*info.get(), kCompression)) config["compression"] = info->compression;
    out = config;
    return true;
}

// Changes the record in memory, apart from the quota, which has its own platform call;
// finishRemoteShare follows up with KESTShareUpdate. Members that are absent leave their fields
// alone.
int Utils::ApplyShareConfig(const Json::Value &config, PKESTSHARE &share) {
    // Null, {} and [] all count as nothing to apply and succeed, even when share is null.
    if (config.empty()) return ERR::ERR_SUCCESS;
    // isObject must be tested before wellTyped, since isMember may not be called on a string,
    // number or array.
    if (share == nullptr || !config.isObject() || !wellTyped(config)) {
        SHARE_LOG(LOG_ERR, "Bad share configuration");
        return ERR::ERR_BAD_PARAMETERS;
    }
    if (config.isMember("comment"))
        copyText(share->szComment, sizeof share->szComment, config["comment"]);
    if (config.isMember("smb_perm")) {
        const Json::Value &perm = config["smb_perm"];
        if (perm.isMember("deny"))
            copyText(share->szSmbDeny, sizeof share->szSmbDeny, perm["deny"]);
        if (perm.isMember("ro")) copyText(share->szSmbRo, sizeof share->szSmbRo, perm["ro"]);
        if (perm.isMember("rw")) copyText(share->szSmbRw, sizeof share->szSmbRw, perm["rw"]);
    }
    if (config.isMember("ftp_privilege")) share->ftpPrivilege = config["ftp_privilege"].asInt();
    if (config.isMember("status")) {
        const unsigned given = static_cast<unsigned>(config["status"].asLargestInt());
        // Clears the replicated bits, 0x1FA0 together, and takes them from the sender. With 0x61
        // here and 0x103 given, 0x41 stays and 0x100 is taken, so the result is 0x141; the
        // sender's 0x03 is ignored.
        share->status = (share->status & ~kReplicatedStatusBits) | (given & kReplicatedStatusBits);
    }
    // Comes last, so on a failure the record already holds the other new values, but
    // finishRemoteShare returns before its KESTShareUpdate.
    if (config.isMember("share_quota") &&
        KESTQuotaShareQuotaSet(share, config["share_quota"].asUInt64()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to set share quota for share [%s] [0x%04X %s:%d]", share->szName,
                  SHARE_CORE_ERR);
        return ERR::ERR_SHARE_QUOTA_SET;
    }
    return ERR::ERR_SUCCESS;
}

// Adds to out instead of replacing it: other members stay and those of the same name are
// overwritten. A null out stays null when the hash has no keys.
bool Utils::hashToJson(const WLIBSZHASH *hash, Json::Value &out) {
    List keys(WLIBCSzListAlloc(1024));
    if (!keys) {
        SHARE_LOG(LOG_ERR, "WLIBCSzListAlloc failed.");
        return false;
    }
    if (hash == nullptr || WLIBCSzHashEnumKey(hash, keys.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to enum hash key");
        return false;
    }
    for (int i = 0; i < keys->nItem; ++i) {
        const char *key = WLIBCSzListGet(keys.get(), i);
        const char *value = WLIBCSzHashGetValue(hash, key);
        // A key without a value is skipped and does not fail the conversion.
        if (key != nullptr && value != nullptr) out[key] = value;
    }
    return true;
}

namespace {

// A member's value as the text a hash stores; false for arrays and objects.
bool asText(const Json::Value &value, std::string &text) {
    if (value.isString()) {
        text = value.asString();
        return true;
    }
    // Null becomes an empty text, so its key is kept. Arrays and objects have no text form and
    // make both callers stop.
    if (value.isNull() || value.isArray() || value.isObject()) {
        if (!value.isNull()) return false;
        text.clear();
        return true;
    }
    text = value.asString();  // numbers and bools convert without throwing
    return true;
}

}  // namespace

// Null counts as an object without members and succeeds. Members are set one by one, so after a
// failure those before the bad one remain in the hash.
bool Utils::jsonToHash(const Json::Value &object, PWLIBSZHASH *hash) {
    if (!object.isObject() && !object.isNull()) return false;
    for (const std::string &key : object.getMemberNames()) {
        std::string text;
        if (!asText(object[key], text) ||
            WLIBCSzHashSetValue(hash, key.c_str(), text.c_str()) < 0) {
            SHARE_LOG(LOG_ERR, "Failed to set hash value");
            return false;
        }
    }
    return true;
}

// Unlike jsonToHash it refuses a null source. Each value arrives as a string, so {"n": 5} puts "5"
// into target, replacing a member of that name; members copied before a failure stay.
bool Utils::insertJson(const Json::Value &source, Json::Value &target) {
    if (!source.isObject()) return false;
    for (const std::string &key : source.getMemberNames()) {
        std::string text;
        if (!asText(source[key], text)) return false;
        target[key] = text;
    }
    return true;
}

}  // namespace KestShareReplica
