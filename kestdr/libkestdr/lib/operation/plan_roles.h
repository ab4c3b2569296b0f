// Which site of a plan is writable: this unit's copy made writable or
// read-only through the plan's replica, and a plan row's sites swapped.
#pragma once

#include <string>

#include "kestdr/operation.h"

namespace KestDR {

// Records the error of one step of a longer operation.
class StepErr : public DROperation {
public:
    bool Run(bool) override { return false; }
};

// This unit's copy made writable (promoted) or read-only (demoted) through
// the plan's replica; false with REPLICA_ERROR (and the engine's code) on op.
bool PromoteLocalCopy(const DRPlan &plan, DROperation &op);
bool DemoteLocalCopy(const DRPlan &plan, DROperation &op);

// The plan with its main and DR sites (and the credentials to each) swapped;
// the replica connection goes back to its default, the new peer's address.
DRPlan SwappedSites(const DRPlan &plan);

// Saves the swapped row; false with the database's error on op.
bool SaveSwappedSites(const DRPlan &plan, DROperation &op);

// Asks the other site for its half of the plan: true when it answered, with
// its row naming itself in the given role; otherwise false with the error
// (PEER_UNREACHABLE, PEER_ERROR, or WRONG_ROLE) on op.
bool PeerHoldsRole(const DRPlan &plan, int role, DROperation &op);

// The credential this unit reaches the plan's other site with.
std::string RemoteCredId(const DRPlan &plan);

}  // namespace KestDR
