// What the DR plan web API plug-ins share: reading parameters (every value
// type-checked; a wrong type or a missing required value answers
// BAD_PARAMETER) and answering an operation object's outcome.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestdr/operation.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"

namespace KestDRWebAPI {

using KEST::APIRequest;
using KEST::APIResponse;

class Params {
public:
    explicit Params(KEST::APIRequest *request) : request_(request) {}

    std::string Text(const char *name, bool required = true);
    // A plan id: UUID text; other text names no plan.
    std::string PlanId();
    bool Bool(const char *name, bool fallback);
    Json::Value Object(const char *name, bool required = true);
    std::vector<std::string> Strings(const char *name);

    bool ok() const { return ok_; }

    // The plan id asked for when it can name no plan ("" otherwise).
    const std::string &UnknownPlan() const { return unknownPlan_; }

private:
    KEST::APIRequest *request_;
    bool ok_ = true;
    std::string unknownPlan_;
};

// Answers BAD_PARAMETER when the parameters were not all good, or
// PLAN_NOT_FOUND for a plan id that names no plan; true then.
bool RefuseBadParams(const Params &params, KEST::APIResponse *response);

// The address of the client of the web API host that asked ("" for a caller
// on this unit through the runner).
std::string CallerAddress();

// Runs the operation (the privilege section around it) and answers its
// response (with the members of noted added), or its error code with its
// error object.
void RunAndAnswer(KestDR::DROperation &op, bool isAsync, KEST::APIResponse *response,
                  const Json::Value &noted = Json::Value());

void AnswerError(int code, KEST::APIResponse *response, const std::string &msg = std::string());

// Answers BAD_PARAMETER when the parameters were not all good, else runs
// Operation(args...) and answers it.
template <class Operation, class... Args>
void RunIfGood(const Params &params, bool isAsync, APIResponse *response, const Args &...args) {
    if (RefuseBadParams(params, response)) return;
    Operation op(args...);
    RunAndAnswer(op, isAsync, response);
}

// Methods that take the plan id alone.
template <class Operation, bool IsAsync = false>
void RunOnPlan(APIRequest *request, APIResponse *response) {
    Params p(request);
    const std::string id = p.PlanId();
    RunIfGood<Operation>(p, IsAsync, response, id);
}

// Methods the plan API and the main site's API serve alike.
void PlanEdit(KEST::APIRequest *request, KEST::APIResponse *response);
void PlanSwitchover(KEST::APIRequest *request, KEST::APIResponse *response);
void PlanUnsyncSize(KEST::APIRequest *request, KEST::APIResponse *response);

// The delete of a plan, which the plan API and the site API serve alike.
void PlanDelete(KEST::APIRequest *request, KEST::APIResponse *response);

}  // namespace KestDRWebAPI
