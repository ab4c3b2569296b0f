/*
 * A null node makes HACrmIsResourceRunningOn accept whichever node it finds.
 */
#include "crm_internal.h"

bool HACrmIsResourceRunning(const char *resource) {
    return HACrmIsResourceRunningOn(nullptr, resource);
}
