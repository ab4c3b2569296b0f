// The tables of the system's databases, created on the first open of each
// file (nothing in the system creates them itself).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace KestDRCore {

struct SqliteSchema {
    mode_t mode = 0644;                         // mode of a newly created file
    std::vector<std::string> createStatements;  // "CREATE TABLE IF NOT EXISTS ..."
    // Columns that a file made by an older build lacks, added on open:
    // {table, column name, column type}.
    struct Column {
        std::string table, name, type;
    };
    std::vector<Column> addedColumns;
    // A database of an older package that is only ever read: opened
    // read-only, never created, its tables and journal never written.
    bool readOnly = false;
};

// The schema for a database path; false for a path of no known database.
bool SqliteSchemaFor(const std::string &path, SqliteSchema &schema);

}  // namespace KestDRCore
