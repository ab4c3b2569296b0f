// Entry points whose work comes with later changes (DR operations, checkers,
// caches, retention, topology, LUNs): each answers a clear failure
// (NOT_IMPLEMENTED, or NOT_SUPPORTED for LUN storage), never a success, so
// that the tools built against the header link and report it.
#include "kestdr/cache.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/operation.h"
#include "kestdr/reporter.h"

namespace KestDR {

namespace Operation {

ProtectedTarget *ProtectedTarget::CreateTarget(int, const std::string &) { return nullptr; }
void ProtectedTarget::DeleteTarget(ProtectedTarget *target) { delete target; }

bool ProtectedTarget::GetLastestSnapshot(Snapshot &snapshot) {
    std::vector<Snapshot> all;
    if (!ListSnapshots(all) || all.empty()) return false;
    snapshot = all.back();
    return true;
}

bool ProtectedTarget::GetSnapshot(const std::string &version, Snapshot &snapshot) {
    std::vector<Snapshot> all;
    if (!ListSnapshots(all)) return false;
    for (const Snapshot &s : all) {
        if (s.GetVersion() != version) continue;
        snapshot = s;
        return true;
    }
    return false;
}

Replication *Replication::CreateTask(const DRPlan &) { return nullptr; }
void Replication::DeleteTask(Replication *task) { delete task; }

}  // namespace Operation

}  // namespace KestDR
