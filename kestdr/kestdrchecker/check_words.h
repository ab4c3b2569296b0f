// The check words of the DR checker tool and the checkers they make: the
// numbered table goes to the library's checker command factory. Shared by
// the tool and the test driver that runs checks the way the tool does.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "kestdr/checker.h"
#include "kestdr/plan.h"

namespace KestDRChecker {

struct NumberedCheck {
    const char *word;
    KestDR::CheckerCmd::SiteChkCmd number;
};

// In the order of their numbers; nothing has number 6.
const std::vector<NumberedCheck> &NumberedChecks();

// The number of a word of the table; 0 for any other word.
int NumberOf(const std::string &word);

// The numbered checker of the plan: the plan's own, else the one that runs
// on a node of the caller's choice, here this unit; null when neither exists.
KestDR::CheckerCmd::CheckerCommand *CreateNumbered(int number, const KestDR::DRPlan &plan);

// Refreshes the plan's connection, local-site and remote-site caches, saying
// each step on progress when one is given.
void RefreshPlanCaches(const KestDR::DRPlan &plan, std::ostream *progress);

// Lets a numbered checker answer from this unit's cached site answer of the
// plan (refreshed by the caller).
void UseCachedSite(KestDR::CheckerCmd::CheckerCommand &checker, const KestDR::DRPlan &plan);

}  // namespace KestDRChecker
