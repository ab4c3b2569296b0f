// Time of 200 calls of KEST.Core.System "info" from unit A to unit B's web
// API host through NodeSender, against 200 calls of the same method by a
// plain libcurl client that logged in once (a new HTTPS connection per call,
// verified against the same certificate), in one run; prints the ratio.
//
//   node_sender_bench                               make two units, run in A
//   node_sender_bench --inside NODE ADDR ACCOUNT    the measurement (password on stdin)
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "bench_support.h"
#include "json_ext.h"
#include "kestdrnode/sender.h"
#include "support/test_unit.h"

namespace {

using TidewellBench::now;

const int kCalls = 200;
const std::string kTarget = "/var/packages/Tidewell/target";
const char *const kTrust = "/usr/kest/etc/credential/trust";
const char *const kBody =
    R"({"api":"KEST.Core.System","version":2,"method":"info","params":{"type":"firmware"}})";

size_t collect(char *data, size_t size, size_t count, void *user) {
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

// One POST over a new connection; the answer's text.
std::string post(const std::string &url, const std::string &body, const std::string &caFile,
                 const std::string &token) {
    std::unique_ptr<CURL, void (*)(CURL *)> c(curl_easy_init(), curl_easy_cleanup);
    std::string out;
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (!token.empty())
        headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &out);
    curl_easy_perform(c.get());
    curl_slist_free_all(headers);
    return out;
}

bool succeeded(const std::string &text) {
    Json::Value v;
    bool ok = false;
    return JsonExt::fromString(text, v) && JsonExt::getBool(v, "success", ok) && ok;
}

int inside(const std::string &node, const std::string &addr, const std::string &account) {
    std::string password;
    std::getline(std::cin, password);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string base = "https://" + addr + ":8443/webapi/";
    const std::string ca = std::string(kTrust) + "/peer.pem";
    Json::Value login(Json::objectValue), answer;
    login["method"] = "login";
    login["account"] = account;
    login["password"] = password;
    std::string sid;
    if (!JsonExt::fromString(post(base + "auth.cgi", JsonExt::toString(login), ca, ""), answer) ||
        !JsonExt::getString(answer["data"], "sid", sid)) {
        std::cerr << "plain client cannot log in" << std::endl;
        return 1;
    }
    KestDRCore::Request request("KEST.Core.System", 2, "info");
    request.addParam("type", "firmware");
    KestDRNode::NodeSender sender(node);
    // Warm both roads (caches, credential choice) before measuring.
    if (!sender.process(request).isSuccess() ||
        !succeeded(post(base + "entry.cgi", kBody, ca, sid))) {
        std::cerr << "a warm-up call failed" << std::endl;
        return 1;
    }
    double plain = 0, ours = 0;
    int failures = 0;
    // Halves in turn, so that a drift of the machine falls on both sides.
    for (int half = 0; half < 2; ++half) {
        double t = now();
        for (int i = 0; i < kCalls / 2; ++i)
            failures += !succeeded(post(base + "entry.cgi", kBody, ca, sid));
        plain += now() - t;
        t = now();
        for (int i = 0; i < kCalls / 2; ++i) failures += !sender.process(request).isSuccess();
        ours += now() - t;
    }
    printf("plain libcurl: %d calls in %.3f s (%.2f ms/call)\n", kCalls, plain,
           plain * 1000 / kCalls);
    printf("NodeSender:    %d calls in %.3f s (%.2f ms/call)\n", kCalls, ours,
           ours * 1000 / kCalls);
    printf("ratio NodeSender/plain: %.3f (target <= 1.3)\n", ours / plain);
    if (failures != 0) printf("failed calls: %d\n", failures);
    return failures == 0 ? 0 : 1;
}

int outside(const char *self) {
    using TidewellTest::Unit;
    Unit a("bench-node-a"), b("bench-node-b");
    if (!a.ok() || !b.ok() || !Unit::join(a, b, "10.77.0.1", "10.77.0.2")) return 1;
    const std::string password =
        "bench-" + std::to_string(time(nullptr)) + "-" + std::to_string(getpid());
    const std::string pw = TidewellTest::shellQuote(password);
    if (b.sh("printf '%s\\n' " + pw + " | " + kTarget + "/sbin/webapi-account add admin1 --admin")
                .status != 0 ||
        b.sh(kTarget + "/sbin/webapi-host --daemon").status != 0) {
        return 1;
    }
    std::string node = b.exec({NODE_DRIVER, "node-id"}).out;
    node = node.substr(0, node.find('\n'));
    // The plain client trusts exactly what the credential layer trusts.
    if (a.sh("cat " + std::string(kTrust) + "/*.pem > /tmp/peer.pem && mv /tmp/peer.pem " + kTrust +
             "/peer.pem")
                .status != 0 ||
        a.sh("printf '%s\\n' " + pw + " | " + NODE_DRIVER + " add-cred 10.77.0.2 https 8443 admin1")
                .status != 0) {
        return 1;
    }
    TidewellTest::RunResult r =
        a.sh("printf '%s\\n' " + pw + " | " + self + " --inside " + node + " 10.77.0.2 admin1");
    std::cout << r.out;
    return r.status;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::string(argv[1]) == "--inside") return inside(argv[2], argv[3], argv[4]);
    return outside(argv[0]);
}
