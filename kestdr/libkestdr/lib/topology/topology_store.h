// The plan database's rows of stored topologies, one per plan.
#pragma once

#include <string>

#include "kestdr/topology.h"

namespace KestDR {
namespace Topology {

// Replaces the plan's stored topology.
bool StoreTopology(const std::string &planId, const TopologyInfo &info);
// False when none is stored or the stored text does not read as a topology.
bool ReadTopology(const std::string &planId, TopologyInfo &info);
// Drops the topologies whose plan has no row any more.
bool DropTopologiesOfPlansGone();

}  // namespace Topology
}  // namespace KestDR
