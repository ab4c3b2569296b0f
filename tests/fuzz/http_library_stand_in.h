// An in-process stand-in for the HTTP library under the web API host: the
// host starts its "daemon" here, and a target hands each request (method,
// URL, headers, body) straight to the host's callbacks as the library would,
// with no socket. Linked into a target, these definitions take the place of
// the library's own.
#pragma once

#include <microhttpd.h>

#include <string>
#include <utility>
#include <vector>

namespace TidewellFuzz {

struct HttpRequest {
    std::string method, url, version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpAnswer {
    bool queued = false;
    unsigned int status = 0;
    std::string body;
};

// The value of the request's first header of that name (any case), or "".
std::string headerOf(const HttpRequest &request, const char *name);

// Runs one request through the last daemon started: the head, the body in
// pieces of at most `piece` bytes, the final call; a call suspended for a
// worker is resumed through `runHost` (which must run the host's loop until
// its workers are answered). Ends with the completion callback.
HttpAnswer serveRequest(const HttpRequest &request, size_t piece, void (*runHost)());

}  // namespace TidewellFuzz
