#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestdr/plan.h"
#include "kestdrcore/file.h"
#include "plan_migration.h"
#include "plan_tables.h"

namespace KestDR {

const char *const DBHandler::DEFAULT_PATH = "/usr/kest/etc/kestdr/plan.db";

namespace {

// Waits up to 5 s for a database another process holds.
constexpr int kBusyTenths = 50;

std::string &path() {
    static std::string p = DBHandler::DEFAULT_PATH;
    return p;
}

// The file is made root's only before SQLite first opens it (SQLite would
// make it with the default mode); one left with a wider mode is narrowed.
void ensureFile(const std::string &file) {
    const size_t slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0)
        KestDRCore::File::CreateDir(file.substr(0, slash), 0755);
    int fd = open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) fchmod(fd, 0600);
    close(fd);
}

}  // namespace

const std::string &DBHandler::GetPath() { return path(); }

void DBHandler::SetPath(const std::string &p) { path() = p; }

KestDRCore::SqliteDB DBHandler::GetDBHandler() {
    ensureFile(path());
    KestDRCore::SqliteDB db(path(), kBusyTenths, "");
    for (const char *create : PlanDBCreateStatements()) {
        if (!db.Exec(create)) return db;
    }
    MigratePlanRows(db);
    MigrateTakenSnapshots(db);
    return db;
}

}  // namespace KestDR
