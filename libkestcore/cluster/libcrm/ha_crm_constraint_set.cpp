/*
 * Adds or removes the location constraint that a rule places on DUMMY_START for one node.
 * HACrmRuleIdGet supplies the id, then HACrmRunUntil repeats the cibadmin command under the crm
 * lock until a query sees the constraint present or gone.
 */
#include <string.h>

#include "crm_internal.h"

static const char kSource[] = "libcrm";

namespace {

bool constraintGone(const char *id) { return !HACrmIsConstraintExist(id); }

void addConstraint(const char *id, const char *host) {
    // A score of -INFINITY bars the resource from the node.
    char xml[HA_CRM_TEXT_SIZE];
    // Cut to the buffer: the confirming query tells whether it took.
    HASnprintf(
        xml, sizeof(xml),
        "<configuration ><constraints ><rsc_location id=\"%s\" node=\"%s\" rsc=\"DUMMY_START\" "
        "score=\"-INFINITY\"/></constraints></configuration>",
        id, host);
    char *const argv[] = {const_cast<char *>(HA_CRM_CIBADMIN), const_cast<char *>("--create"),
                          const_cast<char *>("-X"), xml, nullptr};
    // The confirming query matches the id alone, not the node.
    HACrmRunUntil(id, HACrmIsConstraintExist, true, argv);
    HA_INFO("Add constraint %s on node %s", id, host);
}

void removeConstraint(const char *id) {
    char xpath[HA_CRM_TEXT_SIZE];
    HASnprintf(xpath, sizeof(xpath), "//rsc_location[@id='%s']", id);
    char *const argv[] = {const_cast<char *>(HA_CRM_CIBADMIN), const_cast<char *>("--delete"),
                          const_cast<char *>("--xpath"), xpath, nullptr};
    HACrmRunUntil(id, constraintGone, true, argv);
    HA_INFO("Remove constraint %s", id);
}

}  // namespace

int HACrmConstraintSet(int add, int nodeType, int rule) {
    char host[HA_HOSTNAME_SIZE] = {};
    // Adding needs the host for the node attribute, and HA_CRM_RULE_SB needs it for its id even
    // when removing. Other removals go ahead without a host name.
    if ((add == 1 || rule == HA_CRM_RULE_SB) && !kestcluster::crmHostGet(nodeType, host)) {
        HA_ERR("Failed to get host name of node type %d", nodeType);
        return -1;
    }
    char id[HA_CRM_TEXT_SIZE];
    if (!HACrmRuleIdGet(id, rule, host)) return -1;
    kestcluster::CrmLock lock("Failed to lock for setting constraint");
    if (add == 1)
        addConstraint(id, host);
    else
        removeConstraint(id);
    // 0 means that the command was tried; a missing confirmation shows only in the log.
    return 0;
}
