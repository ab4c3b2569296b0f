// Test helper run inside a unit: an HTTPS host that answers every request
// with the same body, in place of a peer's web API host (a peer that means
// harm, or one that went wrong).
//
//   fake-peer-host CERT KEY PORT BODYFILE
//
// Serves until killed; prints "ready" once it listens.
#include <microhttpd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string gBody;

MHD_Result answer(void *, MHD_Connection *connection, const char *, const char *, const char *,
                  const char *, size_t *uploadSize, void **context) {
    if (*context == nullptr) {  // the head: wait for the body
        *context = &gBody;
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    MHD_Response *response =
        MHD_create_response_from_buffer(gBody.size(), &gBody[0], MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
    MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

std::string readFile(const char *path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) return 2;
    std::string cert = readFile(argv[1]), key = readFile(argv[2]);
    gBody = readFile(argv[4]);
    MHD_Daemon *d = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_TLS,
                                     static_cast<uint16_t>(atoi(argv[3])), nullptr, nullptr, answer,
                                     nullptr, MHD_OPTION_HTTPS_MEM_KEY, key.c_str(),
                                     MHD_OPTION_HTTPS_MEM_CERT, cert.c_str(), MHD_OPTION_END);
    if (d == nullptr) return 1;
    printf("ready\n");
    fflush(stdout);
    for (;;) pause();
}
