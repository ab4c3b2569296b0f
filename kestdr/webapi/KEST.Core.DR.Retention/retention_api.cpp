// KEST.Core.DR.Retention: the operating system's question of which retention
// policy a DR plan keeps for a target's copies on this unit ("get" with
// "target_id" and "target_type"); answered from the DR plan library.
#include "frame/plan_frame.h"
#include "kestdr/err.h"
#include "kestdr/retention.h"
#include "kestdr/utils.h"
#include "webapi/api_table.h"

namespace KestDRRetentionWebAPI {

using KEST::APIRequest;
using KEST::APIResponse;

void Get(APIRequest *request, APIResponse *response) {
    KestDRWebAPI::Params p(request);
    const std::string id = p.Text("target_id");
    auto type = request->GetAndCheckInt("target_type", APIRequest::PARAM_REQUIRED, nullptr);
    if (KestDRWebAPI::RefuseBadParams(p, response)) return;
    if (type.IsInvalid() || !KestDR::Utils::IsNameComponent(id))
        return KestDRWebAPI::AnswerError(KestDR::ERR::BAD_PARAMETER, response);
    KestDR::Operation::RetentionPolicyGet op(id, type.Get());
    KestDRWebAPI::RunAndAnswer(op, false, response);
}

}  // namespace KestDRRetentionWebAPI

namespace {

const APITableEntry gTable[] = {
    {"KEST.Core.DR.Retention", 1, "get", KestDRRetentionWebAPI::Get},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
