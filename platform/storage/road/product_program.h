// The package's programs that the operating system runs around a change of a
// share or a LUN, run by their installed paths. A unit without the package
// has none of them: its shares and LUNs change unasked, as before.
#pragma once

#include <string>
#include <vector>

namespace KestStorage {

extern const char kDRToolPath[];
extern const char kShareReplicaToolPath[];
extern const char kWebAPIRunnerPath[];

struct ProgramRun {
    bool installed = false;  // the program is there to run
    bool exited = false;     // it ran and ended by itself (not by a signal)
    int status = -1;         // its exit status once exited
    std::string output;      // its standard output (and error when asked), bounded
};

// Runs argv[0], an absolute path, with the rest as its words, without a
// shell; its standard input is empty.
ProgramRun RunProductProgram(const std::vector<std::string> &argv, bool withErrors);

}  // namespace KestStorage
