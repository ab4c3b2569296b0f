// Runs one web API method on this unit in a one-shot runner process, the way
// every local caller reaches a plug-in.
#pragma once

#include <json/json.h>

#include <string>

namespace KEST {

class APIRunner {
public:
    // Runs api/version/method with params as `user` and puts the answer
    // envelope into `out`. Answers 0 when the runner answered; otherwise -1
    // and `out` holds an error envelope (code 100).
    int Exec(Json::Value &out, const std::string &api, int version, const std::string &method,
             const Json::Value &params, const std::string &user);
};

}  // namespace KEST
