/*
 * Reads and changes settings kept in a LUN's iSCSI record. Each call fetches the record anew by
 * the Lun's id, since the Lun object does not carry these settings, and returns an ERR code. The
 * overloads taking a string build a Lun and pass it on.
 */
#include "kestdr/err.h"
#include "kestdr/operation.h"
#include "lun_record.h"

namespace KestDR {

int LUNGetAppAware(const Operation::Lun &lun, bool &appAware) {
    KESTISCSILUN record;
    const int ret = ReadLunRecord(lun.GetId(), record);
    // On failure appAware keeps the caller's value, so the code has to be checked first.
    if (ret == ERR::SUCCESS) appAware = record.appAware != 0;
    return ret;
}

int LUNSetAppAware(const Operation::Lun &lun, bool appAware) {
    KESTISCSILUN record;
    const int ret = ReadLunRecord(lun.GetId(), record);
    if (ret != ERR::SUCCESS) return ret;
    record.appAware = appAware ? 1 : 0;
    return KESTiSCSILunUpdate(&record) == 0 ? ERR::SUCCESS : ERR::UNKNOWN;
}

int LUNGetLocalSchedTaskId(const Operation::Lun &lun, int &taskId) {
    KESTISCSILUN record;
    const int ret = ReadLunRecord(lun.GetId(), record);
    if (ret == ERR::SUCCESS) taskId = record.schedTaskId;
    return ret;
}

int LUNGetAppAware(const std::string &lunId, bool &appAware) {
    // The string goes to Lun as a uuid, without Lun::UuidOf. Building the Lun reads the record
    // once, and the call then reads it again.
    return LUNGetAppAware(Operation::Lun(lunId), appAware);
}

int LUNSetAppAware(const std::string &lunId, bool appAware) {
    return LUNSetAppAware(Operation::Lun(lunId), appAware);
}

int LUNGetLocalSchedTaskId(const std::string &lunId, int &taskId) {
    return LUNGetLocalSchedTaskId(Operation::Lun(lunId), taskId);
}

}  // namespace KestDR
