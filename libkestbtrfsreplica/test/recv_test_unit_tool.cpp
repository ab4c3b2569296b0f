// Inside a unit, for the receive server's tests: issues and shows receive
// tokens and starts the receive service, as the web API would.
//   recv_test_unit_tool gen-token PATH      prints the token
//   recv_test_unit_tool token-entry TOKEN   prints the token's entry as JSON
//   recv_test_unit_tool start-service       prints startService's result
#include <json/json.h>

#include <cstdio>
#include <string>

#include "json_ext.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/snap_receive.h"

int main(int argc, char **argv) {
    using namespace KestBtrfsReplica;
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "gen-token" && argc == 3) {
        std::string token;
        int rc = RecvToken::genRecvToken(argv[2], token);
        if (rc != 0) {
            fprintf(stderr, "genRecvToken: %d\n", rc);
            return 1;
        }
        printf("%s\n", token.c_str());
        return 0;
    }
    if (cmd == "token-entry" && argc == 3) {
        Json::Value entry;
        if (!RecvToken::getRecvTokenAttr(argv[2], entry)) return 1;
        printf("%s\n", JsonExt::toString(entry).c_str());
        return 0;
    }
    if (cmd == "start-service") {
        printf("%d\n", SnapReceiver::startService());
        return 0;
    }
    fprintf(stderr, "usage: %s gen-token PATH | token-entry TOKEN | start-service\n", argv[0]);
    return 2;
}
