// KEST.Core.User: the unit's accounts. "get" {"name"} answers {"name",
// "admin"} when the account exists at the web API host, else error 3000.
#include <string>

#include "account_store.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"
#include "webapi/webapi_paths.h"

namespace KestOSUserWebAPI {

// Answered for a missing, malformed or empty name, so an empty name never reaches the account
// lookup.
const int kBadParameters = 101;
const int kNoSuchUser = 3000;

class UserAPI {
public:
    // Opens the account store anew for each request and keeps nothing between calls. An unknown
    // name is an error of its own, distinct from a known account without admin rights, which
    // succeeds with "admin" false.
    static void Get(KEST::APIRequest *request, KEST::APIResponse *response) {
        auto name = request->GetAndCheckString("name", KEST::APIRequest::PARAM_REQUIRED, nullptr);
        if (name.IsInvalid() || name.Get().empty()) {
            response->SetError(kBadParameters);
            return;
        }
        bool admin = false;
        // Lookup's result says whether the account exists; admin is filled in by the same call and
        // is used only on success.
        if (!KEST::AccountStore(KEST::kWebAPIAccountsPath).Lookup(name.Get(), admin)) {
            response->SetError(kNoSuchUser);
            return;
        }
        Json::Value data(Json::objectValue);
        data["name"] = name.Get();
        data["admin"] = admin;
        response->SetSuccess(data);
    }
};

}  // namespace KestOSUserWebAPI

namespace {

const APITableEntry gTable[] = {
    {"KEST.Core.User", 1, "get", KestOSUserWebAPI::UserAPI::Get},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
