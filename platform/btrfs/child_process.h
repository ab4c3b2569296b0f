// A child program whose standard output the parent reads through a pipe.
// Dropping the object stops and reaps a child that still runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "unique_fd.h"

namespace TidewellBtrfs {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts argv[0] (an absolute path) with its standard output on a pipe.
    bool start(const std::vector<std::string> &argv);
    int output() const { return output_.get(); }
    // Waits for the child: its exit status, or 128 + the signal that ended it.
    int wait();
    void terminate();

private:
    pid_t pid_ = -1;
    UniqueFd output_;
};

}  // namespace TidewellBtrfs
