/*
 * Plays the library's side of a request in plain function calls. MHD_start_daemon stores the
 * host's callbacks in one global daemon; serveRequest then builds a connection on its stack and
 * drives those callbacks in order: start notice, access handler calls, completion, close notice.
 * While the handler runs, the MHD_ functions it calls read the request from that connection and
 * record the answer or the suspended flag in it, which is how serveRequest learns when to stop.
 * Breaches of the calling rules it checks end the run as findings.
 */
#include "http_library_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"

// Holds just the callbacks a request needs. One that the host did not register stays null, so
// notify and completed are tested before use.
struct MHD_Daemon {
    MHD_AccessHandlerCallback handler = nullptr;
    void *handlerCls = nullptr;
    MHD_RequestCompletedCallback completed = nullptr;
    void *completedCls = nullptr;
    MHD_NotifyConnectionCallback notify = nullptr;
    void *notifyCls = nullptr;
};

// Lives for one serveRequest call. client and info are kept here because MHD_get_connection_info
// returns pointers to them.
struct MHD_Connection {
    const TidewellFuzz::HttpRequest *request = nullptr;
    TidewellFuzz::HttpAnswer answer;
    bool suspended = false;
    sockaddr_in client{};
    MHD_ConnectionInfo info{};
};

struct MHD_Response {
    std::string body;
};

namespace {

MHD_Daemon gDaemon;
bool gStarted = false;

}  // namespace

extern "C" {

MHD_Daemon *MHD_start_daemon(unsigned int, uint16_t, MHD_AcceptPolicyCallback, void *,
                             MHD_AccessHandlerCallback dh, void *dh_cls, ...) {
    // A fresh value drops the callbacks left by an earlier start.
    gDaemon = MHD_Daemon();
    gDaemon.handler = dh;
    gDaemon.handlerCls = dh_cls;
    va_list ap;
    va_start(ap, dh_cls);
    for (int option; (option = va_arg(ap, int)) != MHD_OPTION_END;) {
        // The host passes everything in one array; anything else is not expected here.
        TidewellFuzz::mustSucceed(option == MHD_OPTION_ARRAY, "daemon options as one array");
        // The item array ends with its own MHD_OPTION_END; options other than the two callbacks
        // are passed over.
        for (const MHD_OptionItem *item = va_arg(ap, const MHD_OptionItem *);
             item->option != MHD_OPTION_END; ++item) {
            if (item->option == MHD_OPTION_NOTIFY_COMPLETED) {
                gDaemon.completed = reinterpret_cast<MHD_RequestCompletedCallback>(item->value);
                gDaemon.completedCls = item->ptr_value;
            } else if (item->option == MHD_OPTION_NOTIFY_CONNECTION) {
                gDaemon.notify = reinterpret_cast<MHD_NotifyConnectionCallback>(item->value);
                gDaemon.notifyCls = item->ptr_value;
            }
        }
    }
    va_end(ap);
    gStarted = true;
    return &gDaemon;
}

// The callbacks and gStarted stay as they are, so requests can still be served after a stop.
void MHD_stop_daemon(MHD_Daemon *) {}

MHD_Result MHD_run(MHD_Daemon *) { return MHD_YES; }

MHD_Result MHD_get_timeout(MHD_Daemon *, MHD_UNSIGNED_LONG_LONG *) { return MHD_NO; }

const MHD_DaemonInfo *MHD_get_daemon_info(MHD_Daemon *, MHD_DaemonInfoType, ...) { return nullptr; }

const char *MHD_lookup_connection_value(MHD_Connection *connection, MHD_ValueKind kind,
                                        const char *key) {
    if (kind != MHD_HEADER_KIND || key == nullptr) return nullptr;
    for (const auto &header : connection->request->headers)
        if (strcasecmp(header.first.c_str(), key) == 0) return header.second.c_str();
    return nullptr;
}

int MHD_get_connection_values(MHD_Connection *connection, MHD_ValueKind kind,
                              MHD_KeyValueIterator iterator, void *iterator_cls) {
    if (kind != MHD_HEADER_KIND) return 0;
    int count = 0;
    for (const auto &header : connection->request->headers) {
        // Counted before the iterator runs, so the header it stops on is included: stopping at the
        // second of five returns 2.
        ++count;
        if (iterator != nullptr && iterator(iterator_cls, MHD_HEADER_KIND, header.first.c_str(),
                                            header.second.c_str()) != MHD_YES)
            break;
    }
    return count;
}

// The client's address and the one daemon the requests come to (the host's
// HTTPS port, as the target configures it).
const MHD_ConnectionInfo *MHD_get_connection_info(MHD_Connection *connection,
                                                  MHD_ConnectionInfoType type, ...) {
    if (type == MHD_CONNECTION_INFO_DAEMON) {
        connection->info.daemon = &gDaemon;
        return &connection->info;
    }
    if (type != MHD_CONNECTION_INFO_CLIENT_ADDRESS) return nullptr;
    connection->client.sin_family = AF_INET;
    connection->client.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connection->info.client_addr = reinterpret_cast<sockaddr *>(&connection->client);
    return &connection->info;
}

void MHD_suspend_connection(MHD_Connection *connection) { connection->suspended = true; }

void MHD_resume_connection(MHD_Connection *connection) { connection->suspended = false; }

MHD_Response *MHD_create_response_from_buffer(size_t size, void *buffer, MHD_ResponseMemoryMode) {
    auto *response = new MHD_Response;
    // Copied whatever the memory mode, so the body no longer depends on the caller's buffer.
    response->body.assign(static_cast<const char *>(buffer), size);
    return response;
}

MHD_Response *MHD_create_response_from_fd(size_t size, int fd) {
    auto *response = new MHD_Response;
    response->body.resize(size);
    // Reads from offset 0 whatever the descriptor's position; a short read shrinks the body to
    // what came, and a failed one leaves it empty.
    ssize_t n = pread(fd, &response->body[0], size, 0);
    response->body.resize(n > 0 ? static_cast<size_t>(n) : 0);
    close(fd);
    return response;
}

MHD_Result MHD_add_response_header(MHD_Response *, const char *, const char *) { return MHD_YES; }

MHD_Result MHD_queue_response(MHD_Connection *connection, unsigned int status,
                              MHD_Response *response) {
    if (connection->answer.queued) TidewellFuzz::finding("a second answer queued on one request");
    connection->answer.queued = true;
    connection->answer.status = status;
    // Copied, so the host may destroy the response right after queueing it.
    connection->answer.body = response->body;
    return MHD_YES;
}

void MHD_destroy_response(MHD_Response *response) { delete response; }

}  // extern "C"

namespace TidewellFuzz {

namespace {

// One call of the access handler as the library makes it; false when the
// handler ends the connection.
// The connection's start or end, told as the library tells it.
void notify(MHD_Connection &connection, MHD_ConnectionNotificationCode code) {
    void *socketContext = nullptr;
    if (gDaemon.notify != nullptr)
        gDaemon.notify(gDaemon.notifyCls, &connection, &socketContext, code);
}

// context is the same pointer slot for every call of one request, so what the handler stores there
// on the head call comes back on the later ones.
bool callHandler(MHD_Connection &connection, const char *upload, size_t size, void **context) {
    const HttpRequest &r = *connection.request;
    size_t left = size;
    MHD_Result result =
        gDaemon.handler(gDaemon.handlerCls, &connection, r.url.c_str(), r.method.c_str(),
                        r.version.c_str(), upload, &left, context);
    // The handler must take a piece whole or leave it for the next call; the
    // host always takes it whole.
    if (result == MHD_YES && left != 0) finding("the handler left part of a body piece");
    return result == MHD_YES;
}

}  // namespace

std::string headerOf(const HttpRequest &request, const char *name) {
    for (const auto &header : request.headers)
        if (strcasecmp(header.first.c_str(), name) == 0) return header.second;
    return "";
}

// piece must be above 0, as it moves the body loop forward. With a body of 10 bytes and piece 4, a
// handler that does not answer early sees the head call, then 4, 4 and 2 bytes, then a call with
// size 0.
HttpAnswer serveRequest(const HttpRequest &request, size_t piece, void (*runHost)()) {
    mustSucceed(gStarted, "the host started its daemon");
    MHD_Connection connection;
    connection.request = &request;
    notify(connection, MHD_CONNECTION_NOTIFY_STARTED);
    void *context = nullptr;
    bool open = callHandler(connection, nullptr, 0, &context);
    for (size_t at = 0; open && !connection.answer.queued && at < request.body.size();
         at += piece) {
        // The library hands over a copy it owns.
        std::string part = request.body.substr(at, piece);
        open = callHandler(connection, part.data(), part.size(), &context);
    }
    // A call with no data after the head marks the end of the body. A handler that suspends here
    // is called again in the same way once runHost has resumed it, until it answers or ends the
    // connection.
    while (open && !connection.answer.queued) {
        open = callHandler(connection, nullptr, 0, &context);
        if (!open || connection.answer.queued) break;
        if (!connection.suspended) finding("the handler neither answered nor suspended");
        runHost();
        if (connection.suspended) finding("a suspended request was never resumed");
    }
    // Completion is reported even when the handler ended the connection early, since the host
    // releases its context here; the context goes by address so that the callback can set it to
    // null, which the next check requires.
    if (gDaemon.completed != nullptr)
        gDaemon.completed(
            gDaemon.completedCls, &connection, &context,
            open ? MHD_REQUEST_TERMINATED_COMPLETED_OK : MHD_REQUEST_TERMINATED_WITH_ERROR);
    if (context != nullptr) finding("the completion callback left the request's context");
    notify(connection, MHD_CONNECTION_NOTIFY_CLOSED);
    return connection.answer;
}

}  // namespace TidewellFuzz
