// A failed login of an unknown account against one of a known account: the
// two password checks should cost the same, so that the time of a refusal
// does not tell which accounts exist. Prints both means and their ratio.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "account_store.h"
#include "bench_support.h"

namespace {

double meanCheck(const KEST::AccountStore &store, const std::string &account, int rounds) {
    double start = TidewellBench::now();
    for (int i = 0; i < rounds; ++i) {
        bool admin = false;
        if (store.Verify(account, "not the password", "", time(nullptr), admin) == 0) return -1;
    }
    return (TidewellBench::now() - start) / rounds;
}

}  // namespace

int main() {
    char dir[] = "/tmp/login-check-bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const std::string path = std::string(dir) + "/accounts";
    KEST::AccountStore store(path);
    std::string secret;
    if (!store.Add("admin", "the password", true, false, secret)) return 1;
    const int rounds = 10;
    meanCheck(store, "admin", 1);  // warm up
    double known = meanCheck(store, "admin", rounds);
    double unknown = meanCheck(store, "nobody-here", rounds);
    printf("known account %.3f s, unknown account %.3f s, ratio %.2f\n", known, unknown,
           unknown / known);
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}
