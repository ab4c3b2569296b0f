// Error codes that the web framework itself answers (handlers answer their
// own API's codes).
#pragma once

namespace KEST {

enum APIErrorCode {
    WEBAPI_ERR_UNKNOWN = 100,        // the request could not be run (crash, no answer, ...)
    WEBAPI_ERR_BAD_REQUEST = 101,    // malformed or oversized request
    WEBAPI_ERR_NO_API = 102,         // no such API
    WEBAPI_ERR_NO_METHOD = 103,      // the API has no such method
    WEBAPI_ERR_NO_VERSION = 104,     // the API or method does not serve this version
    WEBAPI_ERR_NO_PERMISSION = 105,  // no valid session, or the caller lacks the right
    // Login refusals.
    WEBAPI_ERR_LOGIN_FAILED = 400,        // unknown account or wrong password
    WEBAPI_ERR_LOGIN_OTP_REQUIRED = 403,  // the account needs a one-time code
    WEBAPI_ERR_LOGIN_OTP_WRONG = 404,     // the one-time code is wrong
};

}  // namespace KEST
