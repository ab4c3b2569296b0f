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

// Whether this unit's copy of the plan is writable (promoted) now.
bool LocalCopyWritable(const DRPlan &plan);

// The plan with its main and DR sites (and the credentials to each) swapped;
// the replica connection goes back to its default, the new peer's address.
DRPlan SwappedSites(const DRPlan &plan);

// Saves the swapped row; false with the database's error on op.
bool SaveSwappedSites(const DRPlan &plan, DROperation &op);

// A half that is not the plan's main site (any more) sends nothing: its
// pending snapshots are forgotten, so that none is sent after the sites
// change back.
void ForgetPendingIfNoMainSite(const DRPlan &plan);

// Asks the other site for its half of the plan: true when it answered with
// its row, whose role and status it gives; otherwise false with the error
// (PEER_UNREACHABLE, or PEER_ERROR with the peer's code) on op. timeout: the
// seconds the answer is waited for (0: the request's own).
bool PeerPlanRow(const DRPlan &plan, int &role, int &status, DROperation &op, int timeout = 0);

// Asks the other site for its half of the plan: true when it answered, with
// its row naming itself in the given role; otherwise false with the error
// (PEER_UNREACHABLE, PEER_ERROR, or WRONG_ROLE) on op.
bool PeerHoldsRole(const DRPlan &plan, int role, DROperation &op);

// The sync policy of a site giving the plan's main site up, kept here, the
// new main site, as a switchover, a reprotect and a failback carry it. A
// policy that does not parse, or that has neither a schedule nor is enabled,
// leaves this unit's as it is.
void TakeOverSchedule(const std::string &planId, const Json::Value &policy);

// The credential this unit reaches the plan's other site with.
std::string RemoteCredId(const DRPlan &plan);

}  // namespace KestDR
