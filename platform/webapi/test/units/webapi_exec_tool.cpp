// Test helper run inside a unit: calls APIRunner::Exec with its arguments
// (api version method params-json [user]) and prints the answer on one line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json_ext.h"
#include "webapi/api_runner.h"

int main(int argc, char **argv) {
    if (argc < 5) return 2;
    Json::Value params;
    if (!JsonExt::fromString(argv[4], params)) return 2;
    Json::Value out;
    KEST::APIRunner runner;
    int rc =
        runner.Exec(out, argv[1], atoi(argv[2]), argv[3], params, argc > 5 ? argv[5] : "admin");
    printf("%s\n", JsonExt::toString(out).c_str());
    return rc == 0 ? 0 : 1;
}
