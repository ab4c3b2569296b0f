// Checker methods ("can_*"): each runs one of the DR plan library's checkers
// on the plan named by "plan_id" and answers {"can_do": true} or the first
// failing test's code with its error object.
#pragma once

#include <string>

#include "webapi/api_request.h"
#include "webapi/api_response.h"

namespace KestDRWebAPI {

// A numbered check (KestDR::CheckerCmd::SiteChkCmd).
void AnswerNumberedCheck(int number, KEST::APIRequest *request, KEST::APIResponse *response);
// A plan checker by name ("can_sync", ...).
void AnswerNamedCheck(const std::string &name, KEST::APIRequest *request,
                      KEST::APIResponse *response);

// Handlers of one check each, for the method tables.
template <int Number>
void NumberedCheck(KEST::APIRequest *request, KEST::APIResponse *response) {
    AnswerNumberedCheck(Number, request, response);
}

}  // namespace KestDRWebAPI
