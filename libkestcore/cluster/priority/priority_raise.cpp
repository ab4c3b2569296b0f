/*
 * Raises the priority of a storage API process for the lifetime of a PriorityRaise object and
 * restores the saved values when it is destroyed.
 */
#include <limits.h>

#include "cluster_internal.h"

namespace kestcluster {

namespace {

// Real-time class, level 0.
constexpr int kRaisedIoPriority = 0x2000;

}  // namespace

// HAGetPriority fills only one OOM value; the other stays INT_MIN, which makes HASetPriority skip
// it on restore.
PriorityRaise::PriorityRaise() : oomScoreAdj_(INT_MIN), oomAdj_(INT_MIN) {
    if (HACheckIfChangePriority() != 1 ||
        HAGetPriority(&nice_, &ioPriority_, &oomScoreAdj_, &oomAdj_) != 1)
        return;
    HASetPriority(-15, kRaisedIoPriority, -900, -13);
    // Set only once the old values are saved, so the destructor cannot restore values that were
    // not read.
    raised_ = true;
}

PriorityRaise::~PriorityRaise() {
    if (raised_) HASetPriority(nice_, ioPriority_, oomScoreAdj_, oomAdj_);
}

}  // namespace kestcluster
