// Failover, reprotect and test failover methods, served alike by the plan
// API and the site APIs that have them.
#pragma once

#include "webapi/api_request.h"
#include "webapi/api_response.h"

namespace KestDRWebAPI {

void PlanFailover(KEST::APIRequest *request, KEST::APIResponse *response);
void PlanCommitFailover(KEST::APIRequest *request, KEST::APIResponse *response);
void PlanUndoFailover(KEST::APIRequest *request, KEST::APIResponse *response);
void PlanFailback(KEST::APIRequest *request, KEST::APIResponse *response);
// The reprotect of the site that failed over.
void PlanReprotect(KEST::APIRequest *request, KEST::APIResponse *response);
void PlanTestFailover(KEST::APIRequest *request, KEST::APIResponse *response);
void PlanCleanupTestFailover(KEST::APIRequest *request, KEST::APIResponse *response);

}  // namespace KestDRWebAPI
