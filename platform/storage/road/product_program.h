// The package's programs that the operating system runs around a change of a
// share or a LUN, run by their installed paths. A unit without the package
// has none of them: its shares and LUNs change unasked, as before.
//
// Every such program runs with a time limit: one that has not ended by then
// is killed with everything it started in its process group, so that a hung
// check or hook never holds the change (or the web API serving it) for good.
#pragma once

#include <string>
#include <vector>

namespace KestStorage {

extern const char kDRToolPath[];
extern const char kShareReplicaToolPath[];
extern const char kWebAPIRunnerPath[];

// The environment setting that shortens (or lengthens) the time limit, in
// whole seconds (1 to 3600); unset or anything else keeps the default.
extern const char kProgramTimeLimitVariable[];
// The default time limit in seconds. The checks read this unit's databases
// and answer within a second; the longest a program here rightly runs is a
// deletion hook of a busy plan (its stop, up to 30 s of waiting for the plan
// to be idle, then the deletion, which asks the other site with a connect
// time-out of 10 s a call). Two minutes cover that on a loaded unit, and a
// hung check holds the administrator no longer than that.
constexpr int kDefaultProgramTimeLimit = 120;
// The time limit in force, in seconds.
int ProgramTimeLimit();

struct ProgramRun {
    bool installed = false;  // the program is there to run
    bool exited = false;     // it ran and ended by itself (not by a signal)
    int status = -1;         // its exit status once exited
    int signal = 0;          // the signal that ended it, when it did not exit
    bool timedOut = false;   // killed at the time limit
    int limit = 0;           // the time limit it ran under, in seconds
    std::string output;      // its standard output (and error when asked), bounded
};

// Runs argv[0], an absolute path, with the rest as its words, without a
// shell and under the time limit; its standard input is empty.
ProgramRun RunProductProgram(const std::vector<std::string> &argv, bool withErrors);

// How a program that ran ended, for a message: "exit 3", "killed by SIGSEGV",
// "timed out after 120 s", "not started".
std::string EndingOf(const ProgramRun &run);

}  // namespace KestStorage
