/*
 * Removes leftover settings from the cluster configuration under the crm operation lock: two
 * "cli-" constraints on DUMMY_START, the target roles of four resources and the "is-managed"
 * setting of DRBD. A deletion is repeated until a query confirms it or the attempts run out.
 */
#include "crm_internal.h"

namespace {

bool constraintGone(const char *id) { return !HACrmIsConstraintExist(id); }
bool targetRoleGone(const char *resource) { return !HACrmHasTargetRole(resource); }

void deleteConstraint(const char *id) {
    char *const argv[] = {const_cast<char *>(HA_CRM_CRM), const_cast<char *>("configure"),
                          const_cast<char *>("delete"), const_cast<char *>(id), nullptr};
    HACrmRunUntil(id, constraintGone, true, argv);
}

void deleteMeta(const char *resource, const char *name, HACrmQuery confirmed) {
    char *const argv[] = {const_cast<char *>(HA_CRM_CRM_RESOURCE),
                          const_cast<char *>("--resource"),
                          const_cast<char *>(resource),
                          const_cast<char *>("--delete-parameter"),
                          const_cast<char *>(name),
                          const_cast<char *>("--meta"),
                          nullptr};
    HACrmRunUntil(resource, confirmed, true, argv);
}

}  // namespace

int HACrmCleanState(void) {
    kestcluster::CrmLock lock("Failed to lock for clean state");
    deleteConstraint("cli-standby-DUMMY_START");
    deleteConstraint("cli-prefer-DUMMY_START");
    for (const char *resource : {kestcluster::kInfoSet, kestcluster::kConfSync,
                                 kestcluster::kCheckpointLast, kestcluster::kDrbd})
        deleteMeta(resource, "target-role", targetRoleGone);
    // HACrmIsResourceManaged can confirm this, since a resource without the attribute counts as
    // managed.
    deleteMeta(kestcluster::kDrbd, "is-managed", HACrmIsResourceManaged);
    // A deletion that is never confirmed is logged by HACrmRunUntil; the others still run and the
    // result stays 0.
    return 0;
}
