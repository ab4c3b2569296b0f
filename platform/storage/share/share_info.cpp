// A share's settings as a string hash, and back into an information record.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kest_share.h"
#include "storage_error.h"

using namespace KestStorage;

namespace {

// Converts a share's settings to text values in a hash and back into a KESTSHAREINFO. Both
// directions walk kFields, so the table decides which keys exist and which mask bit each belongs
// to.
#define ERR(code) KEST_STORAGE_ERR(code, "share_info")

// Several keys may share one bit, which then selects or reports them as a group.
struct Field {
    const char *key;
    unsigned int bit;
};

const Field kFields[] = {
    {"comment", 0x01}, {"smb_deny", 0x02},      {"smb_ro", 0x02},
    {"smb_rw", 0x02},  {"ftp_privilege", 0x08}, {"status", 0x10},
    {"quota", 0x20},   {"cow", 0x40},           {"compression", 0x80},
};

// The last return serves "compression" and would also catch a key not listed above, so a new entry
// in kFields needs its own line here and in readInto.
std::string valueOf(const KESTSHARE &share, const std::string &key) {
    if (key == "comment") return share.szComment;
    if (key == "smb_deny") return share.szSmbDeny;
    if (key == "smb_ro") return share.szSmbRo;
    if (key == "smb_rw") return share.szSmbRw;
    if (key == "ftp_privilege") return std::to_string(share.ftpPrivilege);
    if (key == "status") return std::to_string(share.status);
    if (key == "quota") return std::to_string(share.quota);
    if (key == "cow") return std::to_string(share.cow);
    return std::to_string(share.compression);
}

// A decimal text into out; false for anything else.
bool number(const char *text, unsigned long long &out) {
    // strtoull itself accepts leading spaces and signs and would turn "-1" into a huge number,
    // hence the digit test. "12x" fails at the end check.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char *end = nullptr;
    out = strtoull(text, &end, 10);
    return *end == '\0';
}

// Text keys return early, and text longer than its field is cut to fit. The remaining keys must
// hold a decimal number.
bool readInto(KESTSHAREINFO &info, const std::string &key, const char *value) {
    unsigned long long n = 0;
    if (key == "comment") return snprintf(info.szComment, sizeof info.szComment, "%s", value) >= 0;
    if (key == "smb_deny") return snprintf(info.szSmbDeny, sizeof info.szSmbDeny, "%s", value) >= 0;
    if (key == "smb_ro") return snprintf(info.szSmbRo, sizeof info.szSmbRo, "%s", value) >= 0;
    if (key == "smb_rw") return snprintf(info.szSmbRw, sizeof info.szSmbRw, "%s", value) >= 0;
    if (!number(value, n)) return false;
    if (key == "ftp_privilege") info.ftpPrivilege = static_cast<int>(n);
    if (key == "status") info.status = static_cast<unsigned int>(n);
    if (key == "quota") info.quota = n;
    if (key == "cow") info.cow = static_cast<int>(n);
    if (key == "compression") info.compression = static_cast<int>(n);
    return true;
}

}  // namespace

int KESTShareSnapShareInfoGetFromShare(const KESTSHARE *share, PWLIBSZHASH *hash,
                                       unsigned int mask) {
    if (share == nullptr || hash == nullptr || *hash == nullptr) {
        ERR(kErrBadArgument);
        return -1;
    }
    // A mask of 0x22 writes the three smb keys and the quota. If setting one fails, those before
    // it stay in the hash.
    for (const Field &f : kFields)
        if ((mask & f.bit) != 0 &&
            WLIBCSzHashSetValue(hash, f.key, valueOf(*share, f.key).c_str()) < 0)
            return -1;
    return 0;
}

int KESTShareSnapShareInfoGetByHash(const WLIBSZHASH *hash, PKESTSHAREINFO *info) {
    if (hash == nullptr || info == nullptr) {
        ERR(kErrBadArgument);
        return -1;
    }
    PKESTSHAREINFO out = new (std::nothrow) KESTSHAREINFO();
    if (out == nullptr) {
        ERR(kErrNoMemory);
        return -1;
    }
    // An absent key is skipped and leaves its field as it was. One smb key is enough to set 0x02,
    // so that bit does not prove all three were present.
    for (const Field &f : kFields) {
        const char *value = WLIBCSzHashGetValue(hash, f.key);
        if (value == nullptr) continue;
        // A single malformed number discards the whole record, and *info stays untouched.
        if (!readInto(*out, f.key, value)) {
            delete out;
            ERR(WLIBC_ERR_BAD_FORMAT);
            return -1;
        }
        out->mask |= f.bit;
    }
    *info = out;
    return 0;
}

void KESTShareInfoFree(PKESTSHAREINFO info) { delete info; }
