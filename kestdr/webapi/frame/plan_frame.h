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

class Params {
public:
    explicit Params(KEST::APIRequest *request) : request_(request) {}

    std::string Text(const char *name, bool required = true);
    // A plan id: UUID text.
    std::string PlanId();
    bool Bool(const char *name, bool fallback);
    Json::Value Object(const char *name, bool required = true);
    std::vector<std::string> Strings(const char *name);

    bool ok() const { return ok_; }

private:
    KEST::APIRequest *request_;
    bool ok_ = true;
};

// Answers BAD_PARAMETER when the parameters were not all good; true then.
bool RefuseBadParams(const Params &params, KEST::APIResponse *response);

// Runs the operation (the privilege section around it) and answers its
// response, or its error code with its error object.
void RunAndAnswer(KestDR::DROperation &op, bool isAsync, KEST::APIResponse *response);

void AnswerError(int code, KEST::APIResponse *response, const std::string &msg = std::string());

// Methods the plan API and the main site's API serve alike.
void PlanEdit(KEST::APIRequest *request, KEST::APIResponse *response);
void PlanSwitchover(KEST::APIRequest *request, KEST::APIResponse *response);
void PlanUnsyncSize(KEST::APIRequest *request, KEST::APIResponse *response);

}  // namespace KestDRWebAPI
