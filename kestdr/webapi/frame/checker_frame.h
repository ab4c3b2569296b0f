// Checker methods ("can_*"): each runs one of the DR plan library's checkers
// on the plan named by "plan_id" and answers {"can_do": true} or the first
// failing test's code with its error object.
#pragma once

#include <string>

#include "kestdr/operation.h"
#include "kestdr/plan.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"

namespace KestDRWebAPI {

// A numbered check (KestDR::CheckerCmd::SiteChkCmd).
void AnswerNumberedCheck(int number, KEST::APIRequest *request, KEST::APIResponse *response);
// A plan checker by name ("can_sync", ...).
void AnswerNamedCheck(const std::string &name, KEST::APIRequest *request,
                      KEST::APIResponse *response);

// A checker object of the library made for the plan (CheckerObject below).
void AnswerPlanChecker(KestDR::DROperation *(*make)(const KestDR::DRPlan &plan),
                       KEST::APIRequest *request, KEST::APIResponse *response);

// Handlers of one check each, for the method tables.
template <int Number>
void NumberedCheck(KEST::APIRequest *request, KEST::APIResponse *response) {
    AnswerNumberedCheck(Number, request, response);
}

template <class Checker>
KestDR::DROperation *MakeChecker(const KestDR::DRPlan &plan) {
    return new Checker(plan);
}

template <class Checker>
void CheckerObject(KEST::APIRequest *request, KEST::APIResponse *response) {
    AnswerPlanChecker(&MakeChecker<Checker>, request, response);
}

}  // namespace KestDRWebAPI
