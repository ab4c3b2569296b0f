// The row reads shared by the access classes of the replica database.
#pragma once

#include <kestdrcore/sqlite_command.h>

#include <string>

namespace KestBtrfsReplica {

// Reads every column of every row of the table.
KestDRCore::SelectCommand selectAllRows(const KestDRCore::SqliteTableHandler &table);

// Reads every column of the rows whose column holds value.
KestDRCore::SelectCommand selectRowsWhere(const KestDRCore::SqliteTableHandler &table,
                                          const char *column, const std::string &value);

}  // namespace KestBtrfsReplica
