/*
 * Stores one row per size calculation, keyed by a generated id, and runs its statements through
 * the shared ReplicaDBHandler. Reads turn the stored text back into numbers and flags. The typed
 * updates go the other way: they format their value as text and hand it to UpdateAttr, which
 * checks the column name before updateTask writes. Only creation needs several steps, as it must
 * find an unused id and read the clock before it inserts.
 */
#include "store/size_calculate_db.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "kestbtrfsreplica/utils.h"
#include "state/engine_log.h"
#include "store/replica_db_select.h"

namespace KestBtrfsReplica {

namespace {

using KestDRCore::InsertCommand;
using KestDRCore::SqliteEqual;
using KestDRCore::SqliteValueList;
using KestDRCore::UpdateCommand;

const char *const kTimeFormat = "%Y.%m.%d-%H.%M.%S";

// Starts from an empty string, which is what the caller gets if GetValue leaves the value
// untouched.
std::string text(const SqliteValueList &row, const char *column) {
    std::string value;
    row.GetValue(column, value);
    return value;
}

// Starts from 0 for the same reason; without it an untouched value would be indeterminate.
int integer(const SqliteValueList &row, const char *column) {
    int value = 0;
    row.GetValue(column, value);
    return value;
}

// The columns a task update may set; the id that names the row is not one.
bool isTaskColumn(const std::string &column) {
    return column == "time" || column == "total_size" || column == "is_process" ||
           column == "pid" || column == "errcode";
}

// Sets one column of the task row with the id.
bool updateTask(const SizeCalculateSqliteTable &table, const std::string &id,
                const std::string &column, const std::string &value) {
    UpdateCommand cmd;
    cmd.SetTable(table);
    cmd.AddFieldValue(column, value);
    cmd.SetCondition(SqliteEqual("id", id));
    return ReplicaDBHandler::GetHandler().UpdateRecord(cmd);
}

}  // namespace

bool SizeCalculateDB::selectTask(const std::string &id, std::vector<SqliteValueList> &rows) {
    return ReplicaDBHandler::GetHandler().SelectRecords(selectRowsWhere(_table, "id", id), rows);
}

bool SizeCalculateDB::Create(std::string &id) {
    // Draws tokens until one has no row yet. A failed lookup ends the attempt instead of drawing
    // again, because it does not show whether the id is taken.
    for (;;) {
        if (!Utils::genToken(id)) {
            ENGINE_LOG(LOG_ERR, "Failed to gen token.[0x%04X %s:%d]", ENGINE_CORE_ERR);
            return false;
        }
        std::vector<SqliteValueList> rows;
        if (!selectTask(id, rows)) return false;
        if (rows.empty()) break;
    }
    // Read before the insert, so that a clock failure leaves no row behind.
    std::string now;
    if (!GetNowTimeString(now)) {
        ENGINE_LOG(LOG_ERR, "Failed get now time.[0x%04X %s:%d]", ENGINE_CORE_ERR);
        return false;
    }
    InsertCommand cmd;
    cmd.SetTable(_table);
    cmd.AddFieldValue("id", id);
    cmd.AddFieldValue("total_size", "0");
    // Flags are stored as the words "true" and "false"; Get compares with exactly this spelling.
    cmd.AddFieldValue("is_process", "false");
    cmd.AddFieldValue("pid", "");
    cmd.AddFieldValue("time", now);
    cmd.AddFieldValue("errcode", "0");
    return ReplicaDBHandler::GetHandler().InsertRecord(cmd);
}

bool SizeCalculateDB::Get(const std::string &id, uint64_t &total, bool &inProcess, int &errcode) {
    std::vector<SqliteValueList> rows;
    if (!selectTask(id, rows)) return false;
    if (rows.empty()) {
        // Sets an error of its own, so that a missing row can be told from a failed query, which
        // returns above without setting one here.
        ENGINE_SET_ERR(kCoreErrNotFound);
        return false;
    }
    // Goes through text because a 64-bit size does not fit the int that integer() reads. Empty or
    // non-numeric text gives 0.
    total = strtoull(text(rows.front(), "total_size").c_str(), nullptr, 10);
    inProcess = text(rows.front(), "is_process") == "true";
    errcode = integer(rows.front(), "errcode");
    return true;
}

bool SizeCalculateDB::List(Json::Value &out) {
    std::vector<SqliteValueList> rows;
    if (!ReplicaDBHandler::GetHandler().SelectRecords(selectAllRows(_table), rows)) return false;
    // Replaced only once the query has succeeded, so a failure leaves the caller's value alone. An
    // empty table gives an empty array, not null.
    out = Json::Value(Json::arrayValue);
    for (const SqliteValueList &row : rows) {
        Json::Value task(Json::objectValue);
        // These members go out as strings, so is_process is the text "true" or "false" and not a
        // JSON boolean; only errcode is a number.
        for (const char *column : {"id", "total_size", "is_process", "pid", "time"}) {
            task[column] = text(row, column);
        }
        task["errcode"] = integer(row, "errcode");
        out.append(task);
    }
    return true;
}

bool SizeCalculateDB::HasRecord(const std::string &id) {
    std::vector<SqliteValueList> rows;
    // False also covers a failed query, so it does not prove that the id is free. Create calls
    // selectTask itself to keep the two cases apart.
    return selectTask(id, rows) && !rows.empty();
}

bool SizeCalculateDB::Delete(const std::string &id) {
    return ReplicaDBHandler::GetHandler().DeleteRecord(SqliteEqual("id", id), _table);
}

bool SizeCalculateDB::UpdateAttr(const std::string &id, std::string column, std::string value) {
    // The name check comes first and short-circuits, so an unknown column, or "id" itself, never
    // reaches the database. Both failures log the same line.
    if (!isTaskColumn(column) || !updateTask(_table, id, column, value)) {
        ENGINE_LOG(LOG_ERR, "Failed to Update colume [%s] with id [%s].[0x%04X %s:%d]",
                   column.c_str(), id.c_str(), ENGINE_CORE_ERR);
        return false;
    }
    return true;
}

bool SizeCalculateDB::UpdateErrCode(const std::string &id, int errcode) {
    char buf[1024] = {0};
    snprintf(buf, sizeof(buf), "%d", errcode);
    return UpdateAttr(id, "errcode", buf);
}

bool SizeCalculateDB::UpdateSize(const std::string &id, uint64_t size) {
    char buf[1024] = {0};
    // The cast matches %llu on platforms where uint64_t is unsigned long.
    snprintf(buf, sizeof(buf), "%llu", static_cast<unsigned long long>(size));
    return UpdateAttr(id, "total_size", buf);
}

bool SizeCalculateDB::UpdateProcess(const std::string &id, bool inProcess) {
    return UpdateAttr(id, "is_process", inProcess ? "true" : "false");
}

bool SizeCalculateDB::UpdatePID(const std::string &id, int pid) {
    char buf[1024] = {0};
    snprintf(buf, sizeof(buf), "%u", static_cast<unsigned>(pid));
    return UpdateAttr(id, "pid", buf);
}

bool SizeCalculateDB::UpdateTimeToNowTime(const std::string &id) {
    std::string now;
    if (!GetNowTimeString(now)) {
        ENGINE_LOG(LOG_ERR, "Failed get now time.[0x%04X %s:%d]", ENGINE_CORE_ERR);
        return false;
    }
    // Calls updateTask directly: the column name is fixed and needs no check, and a failure is
    // logged once, as a time update.
    if (!updateTask(_table, id, "time", now)) {
        ENGINE_LOG(LOG_ERR, "Failed to Update time with id [%s].[0x%04X %s:%d]", id.c_str(),
                   ENGINE_CORE_ERR);
        return false;
    }
    return true;
}

bool SizeCalculateDB::GetNowTimeString(std::string &text) {
    const time_t now = time(nullptr);
    struct tm local;
    if (now == static_cast<time_t>(-1)) {
        ENGINE_SET_ERR(kCoreErrClock);
        return false;
    }
    // POSIX does not require localtime_r to read the time zone settings, unlike localtime, so they
    // are loaded first.
    tzset();
    if (localtime_r(&now, &local) == nullptr) {
        ENGINE_SET_ERR(kCoreErrClock);
        return false;
    }
    char buf[1024] = {0};
    // Fields are padded with zeros: 5 March 2021, 07:08:09 becomes "2021.03.05-07.08.09".
    // TimeStringToTime_T parses with the same format, so the two must change together.
    strftime(buf, sizeof(buf), kTimeFormat, &local);
    text = buf;
    return true;
}

bool SizeCalculateDB::TimeStringToTime_T(std::string text, long &when) {
    struct tm parsed = {};
    // strptime need not set errno; clearing it keeps an older, unrelated error out of the log
    // line.
    errno = 0;
    if (strptime(text.c_str(), kTimeFormat, &parsed) == nullptr) {
        ENGINE_SET_ERR(kCoreErrClock);
        ENGINE_LOG(LOG_ERR, "Failed to convert cstring time [%s] to strcut tm, err=%s",
                   text.c_str(), strerror(errno));
        return false;
    }
    parsed.tm_isdst = -1;  // as the time zone's rules give for that date
    when = static_cast<long>(mktime(&parsed));
    // mktime reports failure as -1, so the one valid time with that value, the second before the
    // epoch, is refused too. Here when has already been overwritten; after a parse failure it is
    // untouched.
    if (when == -1) {
        ENGINE_SET_ERR(kCoreErrClock);
        return false;
    }
    return true;
}

}  // namespace KestBtrfsReplica
