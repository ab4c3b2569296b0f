// Plan rows stored by an earlier build named the main site's target in
// "target_id" on both sites and the DR site's copy in "dr_target_id". Each
// row now names this unit's own target; the rows of the earlier form are
// rewritten once, when the database is opened.
#pragma once

#include <string>

#include "kestdrcore/sqlite_db.h"

namespace KestDR {

// What is known of a row of the earlier form.
struct EarlierPlanRow {
    int targetType = 0;
    std::string targetId;     // the main site's target
    std::string copy;         // the DR site's copy ("dr_target_id")
    int role = 0;             // this unit's role in the row
    std::string replicaSide;  // this unit's side of the plan's replica record ("" for none)
};

// This unit's own target of such a row: the one of its two names that this
// unit's replica record is the one of (a share or volume plan, whose sites
// may have swapped roles since), or for a LUN plan (which never swaps) the
// one of its role. "" when that cannot be told.
std::string OwnTargetOfEarlierRow(const EarlierPlanRow &row);

// Rewrites the rows of the earlier form in one transaction, once per
// database (its user_version marks it done): each names this unit's own
// target and no copy. A row whose own target cannot be told is left as it
// is and logged.
void MigratePlanRows(KestDRCore::SqliteDB &db);

// Once the rows name their own targets: the snapshots plans took name the
// plan that took each (its row tells where the target is after a rename);
// those taken earlier name none. Once per database, as above.
void MigrateTakenSnapshots(KestDRCore::SqliteDB &db);

}  // namespace KestDR
