// The LUN records of the layer: one JSON file, root only, read and written
// under an exclusive lock file so that two administrators never lose each
// other's change.
#pragma once

#include <json/json.h>

#include <string>

#include "kest_iscsi.h"
#include "kestcore/error.h"

namespace KestISCSI {

extern const char kStoreDir[];

// Error classes of the core library's record used by the layer.
constexpr int kErrBadArgument = 0x0D00;
constexpr int kErrNotFound = 0x2000;
constexpr int kErrExists = 0x1500;
constexpr int kErrOpen = 0x0900;
constexpr int kErrWrite = 0x0B00;
constexpr int kErrNoMemory = 0x0200;

// Holds the store's lock for its lifetime and the records read under it.
class LunStore {
public:
    // A reader (forWrite false) makes nothing: a unit that never had a LUN
    // has an empty store.
    explicit LunStore(bool forWrite);
    ~LunStore();
    LunStore(const LunStore &) = delete;
    LunStore &operator=(const LunStore &) = delete;

    bool ok() const { return ok_; }
    // The records, an array of objects in lid order.
    Json::Value &luns() { return luns_; }
    bool save();

private:
    int lock_ = -1;
    bool ok_ = false;
    Json::Value luns_{Json::arrayValue};
};

// A record and its JSON form; fromJson refuses members of the wrong type.
Json::Value lunToJson(const KESTISCSILUN &lun);
bool lunFromJson(const Json::Value &json, KESTISCSILUN &lun);

// One path component that fits a name field.
bool isNameComponent(const char *name);

// Makes every directory of path below the location (which exists).
bool makeParents(const std::string &location, const std::string &path);

}  // namespace KestISCSI

#define KEST_ISCSI_ERR(code, file) WLIBCErrSetEx((code), "iscsi/" file, __LINE__)
