/*
 * Only builds read commands; running them is left to the caller. The filtered read is the full
 * read plus one equality condition, so both return the same columns.
 */
#include "store/replica_db_select.h"

namespace KestBtrfsReplica {

KestDRCore::SelectCommand selectAllRows(const KestDRCore::SqliteTableHandler &table) {
    KestDRCore::SelectCommand cmd;
    cmd.SetTable(table);
    cmd.SelectAll();
    return cmd;
}

KestDRCore::SelectCommand selectRowsWhere(const KestDRCore::SqliteTableHandler &table,
                                          const char *column, const std::string &value) {
    KestDRCore::SelectCommand cmd = selectAllRows(table);
    cmd.SetCondition(KestDRCore::SqliteEqual(column, value));
    return cmd;
}

}  // namespace KestBtrfsReplica
