// The site operation status of a plan's row: the step of an operation that
// is changing this unit's half of the plan (its copy or its row) now, beside
// the plan operation this unit holds. It is written for the time of the step
// and read as ready once the plan's operation is over or its worker is gone.
#pragma once

#include <string>

#include "kestdr/types.h"

namespace KestDR {

class SiteOPStep {
public:
    // Writes status as the plan's site operation; the destructor writes
    // after (ready, or the step this one runs inside) unless another step
    // took its place meanwhile.
    SiteOPStep(const std::string &planId, DRPlanOPStatus status,
               DRPlanOPStatus after = DR_OP_READY);
    ~SiteOPStep();
    SiteOPStep(const SiteOPStep &) = delete;
    SiteOPStep &operator=(const SiteOPStep &) = delete;

private:
    std::string planId_;
    DRPlanOPStatus status_;
    DRPlanOPStatus after_;
};

}  // namespace KestDR
