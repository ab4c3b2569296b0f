// The web API host on any bytes a caller sends on one connection, in
// process: a real host object whose request callbacks are driven with the
// requests of the input (http_library_stand_in.h stands in for the HTTP
// library), so what the host reads (method, length, path, the session
// header, the login and call bodies) runs thousands of times a second. The
// runner and the account tool are answered in process too (every login
// succeeds, every call answers its parameters back); accounts (one
// administrator, "admin") and the session store lie in scratch space.
//
// The input is one or more HTTP/1.1 requests as a client writes them; a
// body is as long as its Content-Length, or chunked. "@SID@" stands for a
// session the harness made by logging in, so calls get past the session
// check. The first byte of the input, when it is not a letter, sets the
// size of the body pieces the host is handed.
//
// webapi_host_net_fuzz is the same over a real socket and the real library.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "http_host.h"
#include "http_library_stand_in.h"
#include "json_ext.h"
#include "json_mutator.h"
#include "webapi/runner_process.h"

using TidewellFuzz::HttpRequest;
using TidewellFuzz::mustSucceed;

// The runner and account tool, answered in process: the child has ended as
// soon as it is started and its whole output is there.
namespace KEST {

RunnerProcess::~RunnerProcess() { closeAll(); }

void RunnerProcess::closeAll() {
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
}

bool RunnerProcess::Start(const std::vector<std::string> &argv, const std::string &input,
                          const std::vector<std::string> &) {
    if (argv.size() == 3 && argv[1] == "verify") {
        output_ = "0 1\n";
    } else {
        Json::Value params;
        if (!JsonExt::fromString(input, params) || !params.isObject())
            TidewellFuzz::finding("the runner's parameters are no object: " + input);
        output_ = "{\"success\":true,\"data\":" + input + "}";
    }
    pidfd_ = eventfd(1, EFD_CLOEXEC);  // readable: the child has ended
    mustSucceed(pidfd_ >= 0, "eventfd");
    pid_ = 1;
    eof_ = true;
    return true;
}

void RunnerProcess::ReadAvailable() {}

int RunnerProcess::Finish() {
    pid_ = -1;
    return 0;
}

int RunnerProcess::Wait() { return Finish(); }

void RunnerProcess::Kill() {}

}  // namespace KEST

namespace {

const char kAccounts[] = "{\"accounts\": {\"admin\": {\"hash\": \"-\", \"admin\": true}}}\n";
const char kSessionMark[] = "@SID@";

KEST::HttpHost *gHost = nullptr;
int gStop = -1;  // always readable: the host's loop answers its workers and returns
std::string gSession;

void runHost() { gHost->Run(gStop); }

// Reads up to "\r\n" (or "\n"); false at the end of the text.
bool readLine(const std::string &text, size_t &at, std::string &line) {
    if (at >= text.size()) return false;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    return true;
}

bool sameWord(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

// A chunked body as the library would hand it over; stops at the last chunk
// or where the text ends.
std::string readChunked(const std::string &text, size_t &at) {
    std::string body, line;
    while (readLine(text, at, line)) {
        char *end = nullptr;
        unsigned long long size = strtoull(line.c_str(), &end, 16);
        if (end == line.c_str() || size == 0) {
            while (readLine(text, at, line) && !line.empty()) {
            }
            break;
        }
        size = std::min<unsigned long long>(size, text.size() - std::min(at, text.size()));
        body.append(text, std::min(at, text.size()), size);
        at += size;
        readLine(text, at, line);  // the chunk's line end
    }
    return body;
}

// The next request of the input; false when there is none.
bool readRequest(const std::string &text, size_t &at, HttpRequest &request) {
    std::string line;
    do {
        if (!readLine(text, at, line)) return false;
    } while (line.empty());
    size_t first = line.find(' '), last = line.rfind(' ');
    if (first == std::string::npos || first == last) return false;  // the library answers 400
    request = HttpRequest();
    request.method = line.substr(0, first);
    request.url = line.substr(first + 1, last - first - 1);
    request.version = line.substr(last + 1);
    bool chunked = false;
    unsigned long long length = 0;
    while (readLine(text, at, line) && !line.empty()) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) return false;
        std::string name = line.substr(0, colon);
        size_t start = line.find_first_not_of(" \t", colon + 1);
        std::string value = start == std::string::npos ? "" : line.substr(start);
        if (sameWord(name, "Content-Length")) length = strtoull(value.c_str(), nullptr, 10);
        if (sameWord(name, "Transfer-Encoding") && sameWord(value, "chunked")) chunked = true;
        request.headers.emplace_back(name, value);
    }
    if (chunked) {
        request.body = readChunked(text, at);
    } else {
        size_t from = std::min(at, text.size());
        length = std::min<unsigned long long>(length, text.size() - from);
        request.body = text.substr(from, length);
        at = from + length;
    }
    return true;
}

TidewellFuzz::HttpAnswer post(const char *url, const std::string &body,
                              const std::string &session = "") {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.version = "HTTP/1.1";
    request.headers = {{"Content-Length", std::to_string(body.size())}};
    if (!session.empty()) request.headers.emplace_back("Authorization", "Bearer " + session);
    request.body = body;
    return TidewellFuzz::serveRequest(request, 4096, runHost);
}

void logIn() {
    TidewellFuzz::HttpAnswer answer =
        post("/webapi/auth.cgi", R"({"method":"login","account":"admin","password":"x"})");
    Json::Value envelope, data;
    mustSucceed(JsonExt::fromString(answer.body, envelope) &&
                    JsonExt::getObject(envelope, "data", data) &&
                    JsonExt::getString(data, "sid", gSession),
                "log in to the host");
}

void logOut(const std::string &session) {
    post("/webapi/auth.cgi", R"({"method":"logout"})", session);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return TidewellFuzz::mutateHttpJson(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    KEST::HostConfig config;
    // Served by the stand-in as HTTPS (no socket, no TLS): logins are taken
    // over HTTPS only. The host reads a certificate and key, which the
    // stand-in never uses.
    config.httpPort = 0;
    config.httpsPort = 1;
    // The harness logs in again after inputs that may have ended its session,
    // from the one address all inputs share: their failed logins must never
    // lock it out (the throttle's rules are tested on their own).
    config.loginDelayMax = 0;
    config.loginLockAfter = INT_MAX;
    const std::string &scratch = TidewellFuzz::processScratchDir();
    TidewellFuzz::writeFileOrDie(scratch + "/accounts", kAccounts, strlen(kAccounts));
    config.certificate = scratch + "/cert.pem";
    config.privateKey = scratch + "/key.pem";
    TidewellFuzz::writeFileOrDie(config.certificate, "unused", 6);
    TidewellFuzz::writeFileOrDie(config.privateKey, "unused", 6);
    // Lives as long as the process.
    gHost = new KEST::HttpHost(config, "runner", "account", scratch + "/accounts",
                               scratch + "/sessions.db");
    mustSucceed(gHost->Start(), "start the host");
    gStop = eventfd(1, EFD_CLOEXEC);
    mustSucceed(gStop >= 0, "eventfd");
    logIn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t piece = 1 << 16;
    if (!text.empty() && !isalpha(static_cast<unsigned char>(text[0]))) {
        piece = static_cast<unsigned char>(text[0]) + 1;
        text.erase(0, 1);
    }
    for (size_t at; (at = text.find(kSessionMark)) != std::string::npos;)
        text.replace(at, sizeof(kSessionMark) - 1, gSession);
    size_t at = 0;
    HttpRequest request;
    std::vector<std::string> made;  // sessions the input's logins made
    bool harnessSessionAtRisk = false;
    while (readRequest(text, at, request)) {
        TidewellFuzz::HttpAnswer answer = TidewellFuzz::serveRequest(request, piece, runHost);
        // Every request the host takes gets an answer in its envelope (or a file).
        Json::Value envelope, data;
        if (answer.queued && request.url.rfind("/webman/", 0) != 0 &&
            (!JsonExt::fromString(answer.body, envelope) || !envelope.isObject() ||
             !envelope.isMember("success")))
            TidewellFuzz::finding("an answer outside the envelope: " + answer.body);
        if (request.url != "/webapi/auth.cgi") continue;
        std::string sid;
        if (JsonExt::getObject(envelope, "data", data) && JsonExt::getString(data, "sid", sid))
            made.push_back(sid);
        if (TidewellFuzz::headerOf(request, "Authorization") == "Bearer " + gSession)
            harnessSessionAtRisk = true;  // a logout may have ended it
    }
    // Sessions left over would grow the store and slow every later login.
    for (const std::string &sid : made) logOut(sid);
    if (harnessSessionAtRisk) logIn();
    return 0;
}
