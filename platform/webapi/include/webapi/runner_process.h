// One runner child: its input comes from a sealed in-memory file (so a big
// input never blocks the parent), its output is collected from a pipe, and
// its end is watched through a pid descriptor (so a grandchild that keeps
// the pipe open cannot hold the parent). The child leads a process group of
// its own; Kill, and the destructor of a child that still runs, end the whole
// group (what the child started too) and reap the child.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace KEST {

class RunnerProcess {
public:
    RunnerProcess() = default;
    ~RunnerProcess();
    RunnerProcess(const RunnerProcess &) = delete;
    RunnerProcess &operator=(const RunnerProcess &) = delete;

    // Starts argv[0] with `input` on standard input and `env` added to the
    // environment; standard error is inherited.
    bool Start(const std::vector<std::string> &argv, const std::string &input,
               const std::vector<std::string> &env = {});

    // Readable when there is output to take.
    int OutputFd() const { return out_; }
    // Readable once the child has ended.
    int PidFd() const { return pidfd_; }
    bool Running() const { return pid_ > 0; }
    // True once every writer of the output pipe has closed it.
    bool OutputEnded() const { return eof_; }

    // Takes the output that is there without blocking.
    void ReadAvailable();
    // Reaps the ended child and takes its remaining output; its wait status.
    int Finish();
    // Waits for the child to end, collecting its output; its wait status.
    int Wait();
    void Kill();

    const std::string &Output() const { return output_; }
    bool OutputTruncated() const { return truncated_; }

private:
    void closeAll();

    pid_t pid_ = -1;
    int out_ = -1;
    int pidfd_ = -1;
    std::string output_;
    bool truncated_ = false;
    bool eof_ = false;
};

}  // namespace KEST
