/*
 * Stores replica records as rows of a SQLite table and hands them to callers as JSON objects.
 * Insert and Update turn members into column texts, and Get and List turn rows back through
 * RowToJson. The nested additional member travels as JSON text in a column of its own. Reads,
 * inserts and updates run through withRetry, while Delete makes a single attempt. Nothing here
 * touches the cache, so dropping the entry of a changed row is left to the caller.
 */
#include "kestbtrfsreplica/replica_conf_db.h"

#include <unistd.h>

#include <functional>
#include <vector>

#include "json_ext.h"
#include "state/engine_log.h"
#include "store/replica_db_select.h"

namespace KestBtrfsReplica {

namespace {

using KestDRCore::InsertCommand;
using KestDRCore::SelectCommand;
using KestDRCore::SqliteEqual;
using KestDRCore::SqliteValueList;
using KestDRCore::UpdateCommand;
using Rows = std::vector<SqliteValueList>;

const char *const kId = "replica_id";
const char *const kAdditional = "additional";
// The text columns of a record, in the order they are written.
const char *const kColumns[] = {"replica_id", "plan_status", "direction", "src_path",
                                "dst_path",   "dstnodeid",   "token"};

// A statement that fails all five times holds its caller for at least a second, as 5 pauses of
// 200000 microseconds are slept through.
const int kAttempts = 5;
const useconds_t kPauseUs = 200000;

// Runs one statement on a new handle up to five times, pausing after each
// failed attempt; true at the first success.
bool withRetry(const std::function<bool(ReplicaDBHandler &db)> &statement) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        {
            // The handle's scope ends before the pause, so no handle of this call is held during
            // the sleep.
            ReplicaDBHandler db = ReplicaDBHandler::GetHandler();
            if (statement(db)) return true;
        }
        usleep(kPauseUs);
    }
    return false;
}

// The text a member is stored as: "" for what Json::Value calls empty, else
// its plain text (a structured value as compact JSON, which never throws).
std::string columnValue(const Json::Value &member) {
    // empty() is true for null, [] and {} but not for a number, so a plan status of 0 is stored as
    // "0".
    if (member.empty()) return std::string();
    if (member.isArray() || member.isObject()) return JsonExt::toString(member);
    return member.asString();
}

// The type is tested first because isMember raises an error on a value that is neither null nor an
// object.
bool hasMember(const Json::Value &record, const char *name) {
    return record.isObject() && record.isMember(name);
}

// Only an object is kept; an array, a string or a missing member is stored as "", which RowToJson
// gives back as null.
std::string additionalValue(const Json::Value &record) {
    if (hasMember(record, kAdditional) && record[kAdditional].isObject()) {
        return JsonExt::toString(record[kAdditional]);
    }
    return std::string();
}

// Every name in kColumns becomes a member of the record, null where the row yields no value, so
// readers test the type and not just the presence.
Json::Value RowToJson(const SqliteValueList &row) {
    Json::Value record(Json::objectValue);
    for (const char *column : kColumns) {
        KestDRCore::SqliteValue value;
        record[column] = row.GetValue(column, value) ? value.ToJson() : Json::Value();
    }
    std::string text;
    Json::Value additional;
    if (row.GetValue(kAdditional, text) && !text.empty()) JsonExt::fromString(text, additional);
    record[kAdditional] = additional;
    return record;
}

// Reads the rows with retries, keeping only those of the last attempt.
bool selectWithRetry(const SelectCommand &cmd, Rows &rows) {
    return withRetry([&](ReplicaDBHandler &db) {
        rows.clear();
        return db.SelectRecords(cmd, rows);
    });
}

}  // namespace

// Columns the record lacks are left out of the statement, so the table's own defaults apply to
// them; additional is written in any case.
bool ReplicaConfDB::Insert(const std::string & /*replicaId*/, const Json::Value &record) {
    InsertCommand cmd;
    cmd.SetTable(_table);
    for (const char *column : kColumns) {
        if (hasMember(record, column)) cmd.AddFieldValue(column, columnValue(record[column]));
    }
    cmd.AddFieldValue(kAdditional, additionalValue(record));
    return withRetry([&](ReplicaDBHandler &db) { return db.InsertRecord(cmd); });
}

// A column is written only when its flag is set and the record has the member: UPDATE_SRC_PATH |
// UPDATE_TOKEN on a full record changes src_path and token alone. The id has no flag, so it serves
// only to find the row.
bool ReplicaConfDB::Update(const std::string &replicaId, const Json::Value &record,
                           const ReplicaConfUpdateFlag &flags) {
    static const struct {
        int flag;
        const char *column;
    } kFlagColumns[] = {
        {UPDATE_SRC_PATH, "src_path"},
        {UPDATE_DST_PATH, "dst_path"},
        {UPDATE_TOKEN, "token"},
        {UPDATE_DST_NODEID, "dstnodeid"},
        {UPDATE_PLAN_STATUS, "plan_status"},
        {UPDATE_DIRECTION, "direction"},
    };
    UpdateCommand cmd;
    cmd.SetTable(_table);
    cmd.SetCondition(SqliteEqual(kId, replicaId));
    for (const auto &fc : kFlagColumns) {
        if ((flags & fc.flag) && hasMember(record, fc.column)) {
            cmd.AddFieldValue(fc.column, columnValue(record[fc.column]));
        }
    }
    // Unlike the columns above, this one needs no member: with the flag set, a record without an
    // additional object clears the stored text.
    if (flags & UPDATE_ADDITIONAL) cmd.AddFieldValue(kAdditional, additionalValue(record));
    return withRetry([&](ReplicaDBHandler &db) { return db.UpdateRecord(cmd); });
}

// A failed query and an unknown id both return false and leave record as it was; only the unknown
// id sets kCoreErrNotFound here.
bool ReplicaConfDB::Get(const std::string &replicaId, Json::Value &record) const {
    Rows rows;
    if (!selectWithRetry(selectRowsWhere(_table, kId, replicaId), rows)) return false;
    if (rows.empty()) {
        ENGINE_SET_ERR(kCoreErrNotFound);
        return false;
    }
    record = RowToJson(rows.front());
    return true;
}

// records is replaced only after the query succeeded, and an empty table gives an empty array, not
// null.
bool ReplicaConfDB::List(Json::Value &records) const {
    Rows rows;
    if (!selectWithRetry(selectAllRows(_table), rows)) return false;
    records = Json::Value(Json::arrayValue);
    for (const SqliteValueList &row : rows) records.append(RowToJson(row));
    return true;
}

// Ids are appended to an array the caller passes in, while a value of another type is replaced by
// a new array. The whole table is read to get them.
bool ReplicaConfDB::ListID(Json::Value &ids) const {
    Json::Value records;
    if (!List(records)) return false;
    if (!ids.isArray()) ids = Json::Value(Json::arrayValue);
    for (const Json::Value &record : records) ids.append(record[kId]);
    return true;
}

// False stands for a query that failed on every attempt as well as for an id without a row.
bool ReplicaConfDB::HasRecord(const std::string &replicaId) const {
    Rows rows;
    if (!selectWithRetry(selectRowsWhere(_table, kId, replicaId), rows)) return false;
    return !rows.empty();
}

bool ReplicaConfDB::Delete(const std::string &replicaId) {
    ReplicaDBHandler db = ReplicaDBHandler::GetHandler();
    return db.DeleteRecord(SqliteEqual(kId, replicaId), _table);
}

}  // namespace KestBtrfsReplica
