// What the other site of a plan says of itself: its host name and its role
// in the plan, asked over this unit's credential to it.
#pragma once

#include <string>

#include "kestdr/plan.h"

namespace KestDR {
namespace Topology {

struct RemoteSite {
    std::string name;
    int role = DR_ROLE_UNKNOWN;
};

// False when the site cannot be asked or its answers do not read (each
// member is type-checked before it is kept).
bool ReadRemoteSite(const DRPlan &plan, RemoteSite &site);

}  // namespace Topology
}  // namespace KestDR
