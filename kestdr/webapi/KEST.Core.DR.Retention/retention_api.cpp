// KEST.Core.DR.Retention: the operating system's question of which retention
// policy a DR plan keeps for a target's copies on this unit ("get" with
// "target_id" and "target_type"); answered from the DR plan library.
#include "frame/method_table.h"
#include "frame/plan_frame.h"
#include "kestdr/err.h"
#include "kestdr/retention.h"
#include "kestdr/utils.h"

namespace KestDRWebAPI {

namespace {

void Get(APIRequest *request, APIResponse *response) {
    Params p(request);
    const std::string id = p.Text("target_id");
    auto type = request->GetAndCheckInt("target_type", APIRequest::PARAM_REQUIRED, nullptr);
    if (RefuseBadParams(p, response)) return;
    if (type.IsInvalid() || !KestDR::Utils::IsNameComponent(id))
        return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
    KestDR::Operation::RetentionPolicyGet op(id, type.Get());
    RunAndAnswer(op, false, response);
}

constexpr Method kMethods[] = {{"get", Get}};

}  // namespace

}  // namespace KestDRWebAPI

KESTDR_WEBAPI_TABLE("KEST.Core.DR.Retention", KestDRWebAPI::kMethods)
