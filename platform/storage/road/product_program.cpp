#include "road/product_program.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "kestcore/proc.h"

namespace KestStorage {

const char kDRToolPath[] = "/var/packages/Tidewell/target/bin/kestdrtool";
const char kShareReplicaToolPath[] = "/var/packages/Tidewell/target/bin/kestsharereplica";
const char kWebAPIRunnerPath[] = "/var/packages/Tidewell/target/bin/webapi-run";

namespace {

// An answer or a tool's lines are small; the rest of a runaway output is read
// and dropped.
const size_t kMaxOutput = 1024 * 1024;

}  // namespace

ProgramRun RunProductProgram(const std::vector<std::string> &argv, bool withErrors) {
    ProgramRun run;
    if (argv.empty() || access(argv[0].c_str(), X_OK) != 0) return run;
    run.installed = true;
    std::vector<char *> words;
    for (const std::string &w : argv) words.push_back(const_cast<char *>(w.c_str()));
    words.push_back(nullptr);
    FILE *out = WLIBCPopenv(argv[0].c_str(), withErrors ? "rBe" : "re", words.data());
    if (out == nullptr) return run;
    char buf[8192];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, out)) > 0)
        if (run.output.size() < kMaxOutput) run.output.append(buf, n);
    const int status = WLIBCPclose(out);
    run.exited = status >= 0 && WIFEXITED(status);
    if (run.exited) run.status = WEXITSTATUS(status);
    return run;
}

}  // namespace KestStorage
