/*
 * Looks up LUNs in the iSCSI layer and copies their records into Lun objects. A Lun keeps the
 * values of the moment it was built; UnloadSnapshots reads the record again before it changes it.
 * A Lun built from a uuid does not tell a missing record from a failed read, while ReadLunRecord
 * does.
 */
#include "kestcore/error.h"
#include "kestdr/err.h"
#include "kestdr/operation.h"
#include "lun_record.h"

namespace KestDR {

int ReadLunRecord(const std::string &uuid, KESTISCSILUN &record) {
    // c_str() ends at the first NUL, so a uuid with one inside would be looked up by its front
    // part and could find another LUN.
    if (uuid.empty() || uuid.find('\0') != std::string::npos) return ERR::TARGET_NOT_FOUND;
    if (KESTiSCSILunGetByUuid(uuid.c_str(), &record) == 0) return ERR::SUCCESS;
    return WLIBCErrGet() == 0x2000 ? ERR::TARGET_NOT_FOUND : ERR::UNKNOWN;
}

namespace Operation {

namespace {

// Takes the fields by reference so that this free function needs no access to Lun's members.
void fill(const KESTISCSILUN &record, bool &existed, int &lid, std::string &name,
          std::string &location, std::string &retentionId) {
    existed = true;
    lid = record.lid;
    name = record.szName;
    location = record.szLocation;
    retentionId = std::to_string(record.retentionId);
}

}  // namespace

Lun::Lun(const std::string &uuid) : uuid_(uuid) {
    KESTISCSILUN record;
    if (ReadLunRecord(uuid, record) == ERR::SUCCESS)
        fill(record, existed_, lid_, name_, location_, retentionId_);
}

std::vector<Lun> Lun::List() {
    std::vector<Lun> luns;
    PKESTISCSILUN records = nullptr;
    int count = 0;
    if (KESTiSCSILunEnum(&records, &count) != 0) return luns;
    for (int i = 0; i < count; ++i) {
        // The empty uuid makes ReadLunRecord return at once, which saves a lookup per LUN; the
        // enumerated record supplies the fields instead.
        Lun lun{std::string()};
        lun.uuid_ = records[i].szUuid;
        fill(records[i], lun.existed_, lun.lid_, lun.name_, lun.location_, lun.retentionId_);
        luns.push_back(lun);
    }
    KESTiSCSILunListFree(records);
    return luns;
}

std::string Lun::UuidOf(const std::string &lunId) {
    // Up to nine digits fit an int (999999999 is below 2147483647), so std::stoi cannot throw;
    // 9999999999 would make it. Anything else is taken for a uuid and returned unchanged, as is a
    // number no LUN has.
    if (lunId.empty() || lunId.size() > 9 ||
        lunId.find_first_not_of("0123456789") != std::string::npos)
        return lunId;
    KESTISCSILUN record;
    if (KESTiSCSILunGetByLid(std::stoi(lunId), 0, &record) != 0) return lunId;
    return record.szUuid;
}

bool Lun::UnloadSnapshots() {
    KESTISCSILUN record;
    if (ReadLunRecord(uuid_, record) != ERR::SUCCESS) return false;
    if (!record.snapshotsLoaded) return true;
    // The update is given the whole record, so it starts from the one just read and changes this
    // flag alone.
    record.snapshotsLoaded = 0;
    return KESTiSCSILunUpdate(&record) == 0;
}

Json::Value Lun::ToJson() const {
    Json::Value json(Json::objectValue);
    json["uuid"] = uuid_;
    json["is_existed"] = existed_;
    if (!existed_) return json;
    json["lid"] = lid_;
    json["name"] = name_;
    json["location"] = location_;
    json["retention_id"] = retentionId_;
    return json;
}

}  // namespace Operation
}  // namespace KestDR
