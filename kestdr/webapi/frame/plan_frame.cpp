/*
 * Holds the common path of the plan handlers: read, refuse, run, answer. The Params readers do not
 * answer errors themselves; they record them in ok_ or unknownPlan_ and still return a value.
 * Handlers therefore read everything first and must call RefuseBadParams, directly or through
 * RunIfGood, before they use what they read. RunAndAnswer then runs the operation and turns its
 * result into the response.
 */
#include "plan_frame.h"

#include <cstdlib>

#include "kestdr/err.h"
#include "kestdrcore/uuid.h"
#include "webapi/critical_section.h"

namespace KestDRWebAPI {

namespace Op = KestDR::Operation;

std::string Params::Text(const char *name, bool required) {
    auto value = request_->GetAndCheckString(
        name, required ? APIRequest::PARAM_REQUIRED : APIRequest::PARAM_OPTIONAL, nullptr);
    // A required text fails when it is empty too, while an optional one may be empty. No reader
    // sets ok_ back to true, so one failure lasts for the whole request.
    if (value.IsInvalid() || (required && value.Get().empty())) ok_ = false;
    return value.Get();
}

std::string Params::PlanId() {
    const std::string id = Text("plan_id");
    // Tested only while ok_ holds, so a missing id stays BAD_PARAMETER, while a well-typed "abc"
    // becomes PLAN_NOT_FOUND.
    if (ok_ && !KestDRCore::IsUUID(id)) unknownPlan_ = id;
    return id;
}

bool Params::Bool(const char *name, bool fallback) {
    auto value = request_->GetAndCheckBool(name, APIRequest::PARAM_OPTIONAL, nullptr);
    if (value.IsInvalid()) ok_ = false;
    // The isMember test tells an absent value from an explicit false: with a fallback of true,
    // leaving the parameter out gives true and sending false gives false.
    return request_->GetParams().isMember(name) && !value.IsInvalid() ? value.Get() : fallback;
}

Json::Value Params::Object(const char *name, bool required) {
    auto value = request_->GetAndCheckObject(
        name, required ? APIRequest::PARAM_REQUIRED : APIRequest::PARAM_OPTIONAL, nullptr);
    if (value.IsInvalid()) ok_ = false;
    return value.Get();
}

std::vector<std::string> Params::Strings(const char *name) {
    std::vector<std::string> out;
    auto value = request_->GetAndCheckArray(name, APIRequest::PARAM_OPTIONAL, nullptr);
    if (value.IsInvalid()) {
        ok_ = false;
        return out;
    }
    for (const Json::Value &v : value.Get()) {
        if (!v.isString()) {
            ok_ = false;
            // Drops what was read so far: ["a", 5] gives an empty list and a refused request, not
            // {"a"}.
            return {};
        }
        out.push_back(v.asString());
    }
    return out;
}

void AnswerError(int code, KEST::APIResponse *response, const std::string &msg) {
    Json::Value err(Json::objectValue);
    err["err_code"] = code;
    err["err_code_str"] = KestDR::ERR::ToMessage(code);
    err["err_msg"] = msg.empty() ? KestDR::ERR::ToMessage(code) : msg;
    response->SetError(code, err);
}

bool RefuseBadParams(const Params &params, KEST::APIResponse *response) {
    if (!params.ok()) {
        AnswerError(KestDR::ERR::BAD_PARAMETER, response);
        return true;
    }
    // Empty can stand for "no such id" because Text has already refused an empty plan id as a bad
    // parameter.
    if (params.UnknownPlan().empty()) return false;
    // Plan ids are UUIDs: no plan has this one.
    AnswerError(KestDR::ERR::PLAN_NOT_FOUND, response, KestDR::ERR::NoPlan(params.UnknownPlan()));
    return true;
}

std::string CallerAddress() {
    const char *addr = getenv("REMOTE_ADDR");
    // The variable is unset outside a web request, and a std::string must not be built from null.
    // The text is cut to 64 characters.
    return addr != nullptr ? std::string(addr).substr(0, 64) : std::string();
}

void RunAndAnswer(KestDR::DROperation &op, bool isAsync, KEST::APIResponse *response,
                  const Json::Value &noted) {
    bool ok = false;
    {
        // The inner block ends the section as soon as Run returns, so the answer is built outside
        // it.
        KEST_CRITICAL_SECTION(section);
        ok = op.Run(isAsync);
    }
    if (ok) {
        Json::Value data = op.GetResponse();
        // Members can be added only to an object or to null, which JsonCpp turns into an object on
        // the first assignment; an array or a text is answered unchanged. A noted member replaces
        // one of the same name.
        if (noted.isObject() && (data.isObject() || data.isNull()))
            for (const std::string &name : noted.getMemberNames()) data[name] = noted[name];
        response->SetSuccess(data);
        return;
    }
    // 0 means that no code was set, so a failed run without one is answered as UNKNOWN.
    const int code = op.GetErrCode() != 0 ? op.GetErrCode() : KestDR::ERR::UNKNOWN;
    response->SetError(code, op.GetErr());
}

void PlanEdit(APIRequest *request, APIResponse *response) {
    Params p(request);
    const std::string id = p.PlanId();
    // A null policy (or none) is refused by the operation.
    const Json::Value policy = request->GetParams().get("sync_policy", Json::Value());
    RunIfGood<Op::PlanEdit>(p, false, response, id, policy);
}

// The switchover a main site runs; the DR tools' "plan so" and "ms so".
void PlanSwitchover(APIRequest *request, APIResponse *response) {
    Params p(request);
    const std::string id = p.PlanId();
    const Json::Value extra = p.Object("extra", false);
    RunIfGood<Op::PlanSwitchover>(p, true, response, id, extra);
}

void PlanUnsyncSize(APIRequest *request, APIResponse *response) {
    RunOnPlan<Op::PlanUnsyncSize>(request, response);
}

void PlanDelete(APIRequest *request, APIResponse *response) {
    Params p(request);
    const std::string id = p.PlanId();
    const bool data = p.Bool("data_deleted", false);
    const bool remote = p.Bool("remote_deleted", true);
    // A request with the plan id alone passes false for data and true for remote; the last
    // argument is true for every caller.
    RunIfGood<Op::PlanDelete>(p, false, response, id, data, remote, true);
}

}  // namespace KestDRWebAPI
