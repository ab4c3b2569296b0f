// A plug-in built only for the tests: its methods exercise what the frame
// gives handlers (parameter readers, one answer per request, the privilege
// section) and what the framework must survive (a handler that crashes,
// throws, answers twice or not at all, prints on standard output, or waits
// for another request).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"
#include "webapi/critical_section.h"

namespace KestFrameTestWebAPI {

const int kBadParameters = 1001;

class FrameTestAPI {
public:
    // Reads one parameter of each type and answers them back.
    static void Echo(KEST::APIRequest *request, KEST::APIResponse *response) {
        using KEST::APIRequest;
        auto text = request->GetAndCheckString("text", APIRequest::PARAM_REQUIRED,
                                               KestWebAPIFrame::IsNotEmpty);
        auto count = request->GetAndCheckInt("count", APIRequest::PARAM_REQUIRED, nullptr);
        auto flag = request->GetAndCheckBool("flag", APIRequest::PARAM_OPTIONAL, nullptr);
        auto object = request->GetAndCheckObject("object", APIRequest::PARAM_OPTIONAL, nullptr);
        auto list = request->GetAndCheckArray("list", APIRequest::PARAM_OPTIONAL, nullptr);
        if (text.IsInvalid() || count.IsInvalid() || flag.IsInvalid() || object.IsInvalid() ||
            list.IsInvalid()) {
            response->SetError(kBadParameters);
            return;
        }
        Json::Value data;
        data["text"] = text.Get();
        data["count"] = count.Get();
        data["flag"] = flag.Get();
        data["object"] = object.Get();
        data["list"] = list.Get();
        data["user"] = request->GetLoginUserName();
        response->SetSuccess(data);
    }

    // Effective ids before, inside and after a privilege section.
    static void Ids(KEST::APIRequest *, KEST::APIResponse *response) {
        Json::Value data;
        data["before"] = ids();
        {
            KEST_CRITICAL_SECTION(section);
            data["enter_errno"] = errno;
            data["inside"] = ids();
            section.Leave(__FILE_NAME__, __LINE__);
            data["leave_errno"] = errno;
        }
        data["after"] = ids();
        response->SetSuccess(data);
    }

    // All ids of the handler, and of a child forked outside and inside a
    // privilege section; the errno of opening "path" for writing outside a
    // section and inside one.
    static void Reach(KEST::APIRequest *request, KEST::APIResponse *response) {
        auto path = request->GetAndCheckString("path", KEST::APIRequest::PARAM_REQUIRED,
                                               KestWebAPIFrame::IsNotEmpty);
        if (path.IsInvalid()) {
            response->SetError(kBadParameters);
            return;
        }
        Json::Value data;
        data["ids"] = allIds();
        data["child_outside"] = childIds();
        data["write_outside"] = writeErrno(path.Get());
        {
            KEST_CRITICAL_SECTION(section);
            data["child_inside"] = childIds();
            data["write_inside"] = writeErrno(path.Get());
        }
        response->SetSuccess(data);
    }

    static void Crash(KEST::APIRequest *, KEST::APIResponse *) { raise(SIGSEGV); }

    static void Throw(KEST::APIRequest *, KEST::APIResponse *) {
        throw std::runtime_error("thrown by a handler");
    }

    static void Silent(KEST::APIRequest *, KEST::APIResponse *) {}

    static void Twice(KEST::APIRequest *, KEST::APIResponse *response) {
        response->SetError(1099);
        response->SetSuccess(Json::Value("second"));
    }

    static void Print(KEST::APIRequest *, KEST::APIResponse *response) {
        printf("noise on standard output\n");
        fflush(stdout);
        response->SetSuccess(Json::Value("printed"));
    }

    // Leaves a mark named "name" in /tmp and waits up to 20 seconds for the
    // mark "peer": two such requests end only when they run at once.
    static void Rendezvous(KEST::APIRequest *request, KEST::APIResponse *response) {
        using KEST::APIRequest;
        auto name = request->GetAndCheckString("name", APIRequest::PARAM_REQUIRED, isMarkName);
        auto peer = request->GetAndCheckString("peer", APIRequest::PARAM_REQUIRED, isMarkName);
        if (name.IsInvalid() || peer.IsInvalid()) {
            response->SetError(kBadParameters);
            return;
        }
        int fd = open(("/tmp/" + name.Get()).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (access(("/tmp/" + peer.Get()).c_str(), F_OK) == 0) {
                response->SetSuccess(Json::Value("met"));
                return;
            }
            poll(nullptr, 0, 10);
        }
        response->SetError(1099);
    }

private:
    static Json::Value ids() {
        Json::Value v;
        v["euid"] = static_cast<Json::UInt>(geteuid());
        v["egid"] = static_cast<Json::UInt>(getegid());
        return v;
    }

    // "ruid euid suid rgid egid sgid".
    static std::string allIds() {
        uid_t r, e, s;
        gid_t gr, ge, gs;
        getresuid(&r, &e, &s);
        getresgid(&gr, &ge, &gs);
        char text[128];
        snprintf(text, sizeof text, "%u %u %u %u %u %u", r, e, s, gr, ge, gs);
        return text;
    }

    // The ids of a forked child, and whether it could raise to user 0.
    static std::string childIds() {
        int fds[2];
        if (pipe(fds) != 0) return "no pipe";
        pid_t pid = fork();
        if (pid == 0) {
            std::string line = allIds() + (setresuid(-1, 0, -1) == 0 ? " raised" : " stuck");
            ssize_t n = write(fds[1], line.data(), line.size());
            _exit(n < 0);
        }
        close(fds[1]);
        char buf[256];
        ssize_t n = pid > 0 ? read(fds[0], buf, sizeof buf) : -1;
        close(fds[0]);
        if (pid > 0) waitpid(pid, nullptr, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "no child";
    }

    static int writeErrno(const std::string &path) {
        int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) return errno;
        close(fd);
        return 0;
    }

    static bool isMarkName(const std::string &name) {
        if (name.empty() || name.size() > 64 || name[0] == '.') return false;
        return name.find('/') == std::string::npos;
    }
};

}  // namespace KestFrameTestWebAPI

namespace {

using KestFrameTestWebAPI::FrameTestAPI;

const APITableEntry gTable[] = {
    {"KEST.Test.Frame", 1, "echo", FrameTestAPI::Echo},
    {"KEST.Test.Frame", 1, "ids", FrameTestAPI::Ids},
    {"KEST.Test.Frame", 1, "reach", FrameTestAPI::Reach},
    {"KEST.Test.Frame", 1, "crash", FrameTestAPI::Crash},
    {"KEST.Test.Frame", 1, "throw", FrameTestAPI::Throw},
    {"KEST.Test.Frame", 1, "silent", FrameTestAPI::Silent},
    {"KEST.Test.Frame", 1, "twice", FrameTestAPI::Twice},
    {"KEST.Test.Frame", 1, "print", FrameTestAPI::Print},
    {"KEST.Test.Frame", 1, "rendezvous", FrameTestAPI::Rendezvous},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
