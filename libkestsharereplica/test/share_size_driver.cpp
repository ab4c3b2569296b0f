// Runs the size estimate and the migration inside a unit for the two-unit
// tests and prints one JSON line with the outcome.
//   share_size_driver share-size ID        (starts and polls every 300 ms to the end)
//   share_size_driver snap-size ID SNAP    (the same for one snapshot)
//   share_size_driver get ID TASK          (one poll)
//   share_size_driver legacy ROW...         (writes the old database; ROW is
//                                          ID,DIRECTION,SRCSHARE,DSTSHARE,NODE)
//   share_size_driver migrate              (the old replica database)
#include <sqlite3.h>
#include <unistd.h>

#include <sstream>

#include <cstdio>
#include <string>
#include <vector>

#include "json_ext.h"
#include "kestsharereplica/replica_updater.h"
#include "kestsharereplica/unsynced_size.h"

namespace {

int print(const Json::Value &v) {
    printf("%s\n", JsonExt::toString(v).c_str());
    return 0;
}

void poll(KestShareReplica::UnsyncedSize &estimate, const std::string &task, Json::Value &out) {
    uint64_t size = 0;
    bool running = true;
    int error = 0, polls = 0, result = 0;
    while (running) {
        usleep(300 * 1000);
        result = estimate.GetSize(task, size, running, error);
        ++polls;
        if (result != 0) break;
    }
    out["poll"] = result;
    out["size"] = Json::UInt64(size);
    out["error"] = error;
    out["polls"] = polls;
}

// The old package's database as it left it: every column TEXT.
bool writeLegacy(const std::vector<std::string> &rows) {
    const char path[] = "/usr/kest/etc/share_replica/share_replica.db";
    if (system("mkdir -p /usr/kest/etc/share_replica") != 0) return false;
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(path, &db) == SQLITE_OK;
    const std::string create = "CREATE TABLE share_replica_conf (" +
                               KestShareReplica::ConfSqliteTable::CreateTableCmd() + ")";
    ok = ok && sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const std::string &row : rows) {
        std::vector<std::string> v;
        std::stringstream in(row);
        std::string field;
        while (std::getline(in, field, ',')) v.push_back(field);
        sqlite3_stmt *stmt = nullptr;
        ok = ok && v.size() == 5 &&
             sqlite3_prepare_v2(db,
                                "INSERT INTO share_replica_conf VALUES "
                                "(?, '1', ?, ?, ?, ?, 'old-token', '{}')",
                                -1, &stmt, nullptr) == SQLITE_OK;
        for (size_t i = 0; ok && i < 5; ++i)
            sqlite3_bind_text(stmt, static_cast<int>(i) + 1, v[i].c_str(), -1, SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    Json::Value out(Json::objectValue);
    if ((a.size() == 2 && a[0] == "share-size") || (a.size() == 3 && a[0] == "snap-size")) {
        KestShareReplica::UnsyncedSize estimate(a[1]);
        std::string task;
        const int result = a.size() == 2 ? estimate.StartCalculateShareSize(task)
                                         : estimate.StartCalculateSnapSize(a[2], task);
        out["result"] = result;
        out["task"] = task;
        if (result == 0) poll(estimate, task, out);
        return print(out);
    }
    if (a.size() == 3 && a[0] == "get") {
        KestShareReplica::UnsyncedSize estimate(a[1]);
        uint64_t size = 0;
        bool running = false;
        int error = 0;
        out["result"] = estimate.GetSize(a[2], size, running, error);
        out["running"] = running;
        return print(out);
    }
    if (!a.empty() && a[0] == "legacy") {
        out["result"] = writeLegacy(std::vector<std::string>(a.begin() + 1, a.end())) ? 0 : 1;
        return print(out);
    }
    if (a.size() == 1 && a[0] == "migrate") {
        out["result"] = KESTShareReplicaUpdater();
        return print(out);
    }
    fprintf(stderr, "usage: share_size_driver share-size|snap-size|get|legacy|migrate ...\n");
    return 2;
}
