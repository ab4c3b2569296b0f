// Setup of the web API host's accounts. The password is read from the first
// line of standard input, never from the command line.
//
//   webapi-account add NAME [--admin] [--otp]   (--otp prints the new secret)
//   webapi-account remove NAME
//   webapi-account unlock NAME | --address ADDRESS   (lifts a login lock-out
//                                 of the account or the client address)
//   webapi-account verify NAME   (password and one-time code on two lines of
//                                 standard input; prints "<code> <admin>",
//                                 code 0 or a login refusal)
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "account_store.h"
#include "login_throttle.h"
#include "webapi/webapi_paths.h"

namespace {

int usage() {
    fprintf(stderr,
            "usage: webapi-account add NAME [--admin] [--otp]  (password on standard input)\n"
            "       webapi-account remove NAME\n"
            "       webapi-account unlock NAME | --address ADDRESS\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    if (getuid() != 0) {
        fprintf(stderr, "webapi-account: only root may change accounts\n");
        return 2;
    }
    std::string command = argv[1], name = argv[2];
    KEST::AccountStore store(KEST::kWebAPIAccountsPath);
    if (command == "remove" && argc == 3) {
        if (store.Remove(name)) return 0;
        fprintf(stderr, "webapi-account: cannot remove account %s\n", name.c_str());
        return 1;
    }
    if (command == "unlock" && (argc == 3 || (argc == 4 && name == "--address"))) {
        std::string key = argc == 3 ? "account:" + name : "address:" + std::string(argv[3]);
        if (KEST::LoginThrottle::Lift(KEST::LoginThrottle::LiftsPathOf(KEST::kWebAPIAccountsPath),
                                      key, time(nullptr)))
            return 0;
        fprintf(stderr, "webapi-account: cannot record the lift\n");
        return 1;
    }
    if (command == "verify" && argc == 3) {
        std::string password, otp;
        std::getline(std::cin, password);
        std::getline(std::cin, otp);
        bool admin = false;
        int code = store.Verify(name, password, otp, time(nullptr), admin);
        printf("%d %d\n", code, admin ? 1 : 0);
        return 0;
    }
    if (command != "add") return usage();
    bool admin = false, otp = false;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--admin") == 0)
            admin = true;
        else if (strcmp(argv[i], "--otp") == 0)
            otp = true;
        else
            return usage();
    }
    std::string password;
    std::getline(std::cin, password);
    std::string secret;
    if (!store.Add(name, password, admin, otp, secret)) {
        fprintf(stderr, "webapi-account: cannot add account %s\n", name.c_str());
        return 1;
    }
    if (otp) printf("%s\n", secret.c_str());
    return 0;
}
