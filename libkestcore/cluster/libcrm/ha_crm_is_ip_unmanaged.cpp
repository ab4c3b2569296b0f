/*
 * True when the IP resource carries an "is-managed" of "false".
 */
#include "crm_internal.h"

bool HACrmIsIPUnmanaged(void) { return !HACrmIsResourceManaged(kestcluster::kCrmIP); }
