// Test helper run inside a unit: a libcurl client of a peer's web API host.
//
//   webapi-test-client BASE CACERT RESOLVE probe
//   webapi-test-client BASE CACERT RESOLVE login ACCOUNT PASSWORD [OTPCODE]
//   webapi-test-client BASE CACERT RESOLVE logout SID
//   webapi-test-client BASE CACERT RESOLVE call SID BODY [BODY...]   (all at once)
//   webapi-test-client BASE CACERT RESOLVE big SID BYTES
//   webapi-test-client BASE CACERT RESOLVE post PATH SID BODY   (a body as given)
//
// BASE is "https://name:port"; CACERT the file that verifies the peer ("-"
// for none); RESOLVE "name:port:address" ("-" for none). SID "-" sends no
// session. Prints one line per request: the HTTP status, a space, the body.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "json_ext.h"

namespace {

struct Transfer {
    CURL *curl = nullptr;
    curl_slist *headers = nullptr;
    curl_slist *resolve = nullptr;
    std::string body;
    std::string answer;
    ~Transfer() {
        curl_slist_free_all(headers);
        curl_slist_free_all(resolve);
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
};

size_t collect(char *data, size_t size, size_t n, void *out) {
    static_cast<std::string *>(out)->append(data, size * n);
    return size * n;
}

std::unique_ptr<Transfer> make(const std::string &base, const std::string &cacert,
                               const std::string &resolve, const std::string &path,
                               const std::string &sid, const std::string *body) {
    auto t = std::make_unique<Transfer>();
    t->curl = curl_easy_init();
    curl_easy_setopt(t->curl, CURLOPT_URL, (base + path).c_str());
    curl_easy_setopt(t->curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(t->curl, CURLOPT_WRITEDATA, &t->answer);
    curl_easy_setopt(t->curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(t->curl, CURLOPT_NOSIGNAL, 1L);
    if (cacert != "-") curl_easy_setopt(t->curl, CURLOPT_CAINFO, cacert.c_str());
    if (resolve != "-") {
        t->resolve = curl_slist_append(nullptr, resolve.c_str());
        curl_easy_setopt(t->curl, CURLOPT_RESOLVE, t->resolve);
    }
    t->headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (sid != "-")
        t->headers = curl_slist_append(t->headers, ("Authorization: Bearer " + sid).c_str());
    curl_easy_setopt(t->curl, CURLOPT_HTTPHEADER, t->headers);
    if (body != nullptr) {
        t->body = *body;
        curl_easy_setopt(t->curl, CURLOPT_POSTFIELDS, t->body.data());
        curl_easy_setopt(t->curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(t->body.size()));
    }
    return t;
}

// Runs every transfer at once (one process, no threads) and prints each.
int runAll(std::vector<std::unique_ptr<Transfer>> &transfers) {
    CURLM *multi = curl_multi_init();
    for (auto &t : transfers) curl_multi_add_handle(multi, t->curl);
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    int failed = 0;
    CURLMsg *msg;
    int left;
    while ((msg = curl_multi_info_read(multi, &left)) != nullptr) {
        if (msg->msg == CURLMSG_DONE && msg->data.result != CURLE_OK) {
            fprintf(stderr, "transfer failed: %s\n", curl_easy_strerror(msg->data.result));
            failed = 1;
        }
    }
    for (auto &t : transfers) {
        long code = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        printf("%ld %s\n", code, t->answer.c_str());
        curl_multi_remove_handle(multi, t->curl);
    }
    curl_multi_cleanup(multi);
    return failed;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) return 2;
    std::string base = argv[1], cacert = argv[2], resolve = argv[3], cmd = argv[4];
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<std::unique_ptr<Transfer>> transfers;
    if (cmd == "probe") {
        transfers.push_back(make(base, cacert, resolve, "/webapi/query.cgi", "-", nullptr));
    } else if (cmd == "login" && argc >= 7) {
        Json::Value body;
        body["method"] = "login";
        body["account"] = argv[5];
        body["password"] = argv[6];
        if (argc > 7) body["otpcode"] = argv[7];
        std::string text = JsonExt::toString(body);
        transfers.push_back(make(base, cacert, resolve, "/webapi/auth.cgi", "-", &text));
    } else if (cmd == "logout" && argc == 6) {
        std::string text = R"({"method":"logout"})";
        transfers.push_back(make(base, cacert, resolve, "/webapi/auth.cgi", argv[5], &text));
    } else if (cmd == "call" && argc >= 7) {
        for (int i = 6; i < argc; ++i) {
            std::string text = argv[i];
            transfers.push_back(make(base, cacert, resolve, "/webapi/entry.cgi", argv[5], &text));
        }
    } else if (cmd == "post" && argc == 8) {
        std::string text = argv[7];
        transfers.push_back(make(base, cacert, resolve, argv[5], argv[6], &text));
    } else if (cmd == "big" && argc == 7) {
        std::string text(strtoul(argv[6], nullptr, 10), ' ');
        transfers.push_back(make(base, cacert, resolve, "/webapi/entry.cgi", argv[5], &text));
    } else {
        return 2;
    }
    int rc = runAll(transfers);
    transfers.clear();
    curl_global_cleanup();
    return rc;
}
