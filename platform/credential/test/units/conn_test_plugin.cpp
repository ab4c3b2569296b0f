// A plug-in built only for the tests of kept connections: a method whose
// runs a test can count, and can hold while the test acts.
//
//   "tally" {"name", "hold"}: appends a line to /tmp/tally-NAME; with "hold"
//   true, then waits (up to 60 s) until /tmp/gate-NAME exists; answers the
//   lines the file holds.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"

namespace {

const int kBadParameters = 1001;
const int kNotWritten = 1002;
const int kGateShut = 1003;

bool isMarkName(const std::string &name) {
    return !name.empty() && name.size() <= 64 && name[0] != '.' &&
           name.find('/') == std::string::npos;
}

int linesOf(const std::string &path) {
    std::ifstream in(path);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

void Tally(KEST::APIRequest *request, KEST::APIResponse *response) {
    using KEST::APIRequest;
    auto name = request->GetAndCheckString("name", APIRequest::PARAM_REQUIRED, isMarkName);
    auto hold = request->GetAndCheckBool("hold", APIRequest::PARAM_OPTIONAL, nullptr);
    if (name.IsInvalid() || hold.IsInvalid()) {
        response->SetError(kBadParameters);
        return;
    }
    const std::string tally = "/tmp/tally-" + name.Get();
    const int fd = open(tally.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && write(fd, "run\n", 4) == 4;
    if (fd >= 0) close(fd);
    if (!written) {
        response->SetError(kNotWritten);
        return;
    }
    if (hold.Get()) {
        const std::string gate = "/tmp/gate-" + name.Get();
        int waited = 0;
        for (; waited < 6000 && access(gate.c_str(), F_OK) != 0; ++waited) poll(nullptr, 0, 10);
        if (waited == 6000) {
            response->SetError(kGateShut);
            return;
        }
    }
    Json::Value data;
    data["runs"] = linesOf(tally);
    response->SetSuccess(data);
}

const APITableEntry gTable[] = {
    {"KEST.Test.Conn", 1, "tally", Tally},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
