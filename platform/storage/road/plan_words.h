// What the road knows of the DR plans' own words, to name a plan to the
// administrator: the form of a plan id and the owner tag of a plan's
// retention lock on a snapshot.
#pragma once

#include <string>

namespace KestStorage {

// A plan id as the plan database makes it (hexadecimal digits and dashes).
bool IsPlanId(const std::string &id);

// The plan whose retention lock owner is, or "" when owner is no such tag.
std::string PlanOfRetentionLock(const std::string &owner);

}  // namespace KestStorage
