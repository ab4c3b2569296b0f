// The one-shot web API runner: runs one method of a plug-in of this unit and
// prints the answer envelope on one line. Every local caller reaches the
// plug-ins through it (APIRunner::Exec), and it is the way to call any
// method by hand:
//
//   webapi-run --api KEST.Core.System --version 2 --method info
//              [--params '{"type":"firmware"}' | --params -] [--user admin]
//
// Exit status: 0 success, 1 an error answer, 2 a bad command line.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "json_ext.h"
#include "kestdrcore/response.h"
#include "webapi/api_dispatcher.h"
#include "webapi/api_error.h"
#include "webapi/api_registry.h"
#include "webapi/webapi_paths.h"

namespace {

// Parameters beyond this are no request anyone sends.
const size_t kMaxParams = 64 * 1024 * 1024;

void usage() {
    fprintf(stderr,
            "usage: webapi-run --api NAME --version N --method NAME [--params JSON|-] "
            "[--user NAME]\n");
}

bool parseInt(const char *text, int &out) {
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

bool readAll(FILE *in, std::string &out) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), in)) > 0) {
        if (out.size() + n > kMaxParams) return false;
        out.append(buf, n);
    }
    return !ferror(in);
}

// Writes the whole answer line to fd, whatever the handler did to stdout.
bool writeLine(int fd, const std::string &text) {
    std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Where a crashing handler's answer goes: set once the answer descriptor is
// known, read by the signal handler.
int gAnswerFd = -1;
const char kCrashAnswer[] = "{\"error\":{\"code\":100},\"success\":false}\n";
const char kBadRequestAnswer[] = "{\"error\":{\"code\":101},\"success\":false}";

// A handler that crashes still gets its request an answer; only
// async-signal-safe calls here.
void answerCrash(int) {
    if (gAnswerFd >= 0) {
        ssize_t ignored = write(gAnswerFd, kCrashAnswer, sizeof(kCrashAnswer) - 1);
        (void)ignored;
    }
    _exit(1);
}

void catchCrashes() {
    // Its own stack, so that a handler that overflows its stack is caught too.
    static char altStack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof(altStack);
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = answerCrash;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

// Reads the parameters and runs the method.
KestDRCore::Response run(const std::string &api, int version, const std::string &method,
                         const std::string &user, bool haveParams, std::string &paramsText,
                         int answerFd) {
    Json::Value params;
    bool readOk = true;
    if (haveParams && paramsText == "-") {
        paramsText.clear();
        readOk = readAll(stdin, paramsText);
    }
    if (!readOk || (haveParams && !JsonExt::fromString(paramsText, params)))
        return KestDRCore::Response::Error(KEST::WEBAPI_ERR_BAD_REQUEST);
    KEST::APIRegistry registry({KEST::kWebAPIDescriptorDir});
    gAnswerFd = answerFd;
    catchCrashes();
    return KEST::APIDispatcher::Run(registry, api, version, method, params, user);
}

}  // namespace

int main(int argc, char **argv) {
    std::string api, method, user = "admin", paramsText;
    int version = 0;
    bool haveVersion = false, haveParams = false;
    static const struct option options[] = {
        {"api", required_argument, nullptr, 'a'},    {"version", required_argument, nullptr, 'v'},
        {"method", required_argument, nullptr, 'm'}, {"params", required_argument, nullptr, 'p'},
        {"user", required_argument, nullptr, 'u'},   {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (c) {
            case 'a':
                api = optarg;
                break;
            case 'm':
                method = optarg;
                break;
            case 'u':
                user = optarg;
                break;
            case 'v':
                haveVersion = parseInt(optarg, version);
                break;
            case 'p':
                haveParams = true;
                paramsText = optarg;
                break;
            default:
                usage();
                return 2;
        }
    }
    if (optind != argc || api.empty() || method.empty() || !haveVersion) {
        usage();
        return 2;
    }
    // Anyone who can run this runs every method as an administrator.
    if (getuid() != 0) {
        fprintf(stderr, "webapi-run: only root may run web API methods\n");
        return 2;
    }
    // Handlers create files the same way whoever called them.
    umask(022);
    // The answer goes to the original standard output; whatever a handler
    // prints goes to standard error instead.
    int answerFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (answerFd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 2;

    std::string line;
    bool success = false;
    try {
        KestDRCore::Response answer =
            run(api, version, method, user, haveParams, paramsText, answerFd);
        success = answer.isSuccess();
        line = answer.toStr();
    } catch (...) {
        // Whatever escapes still gets the request an answer.
        success = false;
        line = kBadRequestAnswer;
    }
    fflush(stdout);
    gAnswerFd = -1;
    if (!writeLine(answerFd, line)) return 2;
    return success ? 0 : 1;
}
