// The rows of send-size estimate tasks in "size_calculate": one statement per
// operation, no retry.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestbtrfsreplica/replica_conf_db.h"

namespace KestBtrfsReplica {

class SizeCalculateDB {
public:
    SizeCalculateDB() = default;

    // Inserts a new task row; id holds the new task id from the first step on.
    bool Create(std::string &id);
    // False with the core error 0x2000 when no row has the id.
    bool Get(const std::string &id, uint64_t &total, bool &inProcess, int &errcode);
    // Replaces out with an array of every row.
    bool List(Json::Value &out);
    bool HasRecord(const std::string &id);
    bool Delete(const std::string &id);
    // Sets one of the task columns (time, total_size, is_process, pid, errcode).
    bool UpdateAttr(const std::string &id, std::string column, std::string value);
    bool UpdateErrCode(const std::string &id, int errcode);
    bool UpdateSize(const std::string &id, uint64_t size);
    bool UpdateProcess(const std::string &id, bool inProcess);
    bool UpdatePID(const std::string &id, int pid);
    bool UpdateTimeToNowTime(const std::string &id);

    // Local time as "%Y.%m.%d-%H.%M.%S" <-> seconds since the epoch.
    static bool TimeStringToTime_T(std::string text, long &when);
    static bool GetNowTimeString(std::string &text);

private:
    bool selectTask(const std::string &id, std::vector<KestDRCore::SqliteValueList> &rows);

    SizeCalculateSqliteTable _table;
};

}  // namespace KestBtrfsReplica
