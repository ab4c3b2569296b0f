/*
 * Runs one API call in a separate runner process and turns its captured output into a JSON
 * response. The caller gets a response in `out` on every path.
 */
#include "webapi/api_runner.h"

#include <sys/wait.h>
#include <syslog.h>

#include "json_ext.h"
#include "kestdrcore/response.h"
#include "webapi/api_error.h"
#include "webapi/runner_process.h"
#include "webapi/webapi_paths.h"

namespace KEST {

// Returns 0 when the runner gave a valid response. It returns -1 when the runner did not start, or
// its output was truncated or invalid; `out` then holds the unknown error.
int APIRunner::Exec(Json::Value &out, const std::string &api, int version,
                    const std::string &method, const Json::Value &params, const std::string &user) {
    RunnerProcess runner;
    // Parameters travel on standard input: they may hold secrets, which a
    // command line would show to every process of the unit.
    std::vector<std::string> argv = {kWebAPIRunnerPath,
                                     "--api",
                                     api,
                                     "--version",
                                     std::to_string(version),
                                     "--method",
                                     method,
                                     "--user",
                                     user,
                                     "--params",
                                     "-"};
    // Stays as constructed if the start fails or the output is truncated, and the validity test
    // below then leads to the fallback.
    KestDRCore::Response answer;
    if (!runner.Start(argv, JsonExt::toString(params))) {
        syslog(LOG_ERR, "%s:%d cannot start the web API runner", __FILE_NAME__, __LINE__);
    } else {
        // The exit status is only logged. A valid answer counts whatever the status was.
        int status = runner.Wait();
        if (!runner.OutputTruncated()) answer.setResp(runner.Output());
        if (!answer.isValid()) {
            syslog(LOG_ERR, "%s:%d runner of [%s] [%s] version %d gave no answer (status %d)",
                   __FILE_NAME__, __LINE__, api.c_str(), method.c_str(), version, status);
        }
    }
    if (!answer.isValid()) {
        out = KestDRCore::Response::Error(WEBAPI_ERR_UNKNOWN).toJson();
        return -1;
    }
    out = answer.toJson();
    return 0;
}

}  // namespace KEST
