// Runs one request in this process: finds the handler, runs it as the
// descriptor's account (its real and effective ids, saved ids 0), and turns
// what it did into one answer.
#pragma once

#include <json/json.h>

#include <string>

#include "kestdrcore/response.h"
#include "webapi/api_registry.h"

namespace KEST {

class APIDispatcher {
public:
    // Never throws: a handler that throws, answers nothing, or cannot be
    // found gives an error answer.
    static KestDRCore::Response Run(APIRegistry &registry, const std::string &api, int version,
                                    const std::string &method, const Json::Value &params,
                                    const std::string &user);
};

}  // namespace KEST
