/*
 * Runs a plan's work in a grandchild process and tells the caller whether that process took over
 * the plan's claim. StartPlanWorker forks a child, which starts a session, forks the worker and
 * exits at once. The worker records its pid through ReplicaOPInfoAccessor, sends one byte over a
 * Pipe, detaches its descriptors and only then runs the body. The caller waits for the byte, not
 * for the work.
 */
#include "worker.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "kestdr/err.h"

namespace KestDR {

namespace {

// Nothing of the caller stays open in the worker but what its work uses: a
// runner's output pipe held open would keep its reader waiting for the end
// of the answer.
void detachStreams(const std::vector<int> &keep) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    // With a limit of 4096 the loop covers 3 to 4095; an unknown limit (-1) ends it at 1023.
    const long max = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 && max < 65536 ? max : 1024); ++fd)
        if (std::find(keep.begin(), keep.end(), fd) == keep.end()) close(fd);
}

// Owns both ends of a pipe. A closed end becomes -1, so closing it again, as the destructor does,
// cannot hit a descriptor that has since reused the number.
class Pipe {
public:
    Pipe() { ok_ = pipe2(fds_, O_CLOEXEC) == 0; }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    bool ok() const { return ok_; }
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void CloseRead() { closeOne(fds_[0]); }
    void CloseWrite() { closeOne(fds_[1]); }

private:
    static void closeOne(int &fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

[[noreturn]] void runWorker(const std::string &planId, const std::function<void()> &body,
                            Pipe &ready, const std::vector<int> &keep) {
    ready.CloseRead();
    ReplicaOPInfoAccessor accessor(planId);
    const char took = accessor.SetWorker(getpid()) ? 1 : 0;
    // A refused claim sends 0 and exits before the body runs, so no work is done under a claim the
    // caller still holds.
    if (::write(ready.write(), &took, 1) != 1 || !took) _exit(1);
    ready.CloseWrite();
    // Comes after the answer, since the sweep would close the pipe's write end too.
    detachStreams(keep);
    body();
    // _exit skips the exit handlers and stdio buffers inherited from the caller, which would
    // otherwise run or be flushed a second time here.
    _exit(0);
}

}  // namespace

bool StartPlanWorker(const std::string &planId, const std::function<void()> &body,
                     KestDRCore::ErrRecorder &err, const std::vector<int> &keep) {
    Pipe ready;
    if (!ready.ok()) {
        err.SetErr(ERR::FORK_FAILED, "pipe");
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        err.SetErr(ERR::FORK_FAILED, "fork");
        return false;
    }
    if (child == 0) {
        setsid();
        const pid_t worker = fork();
        if (worker == 0) runWorker(planId, body, ready, keep);
        _exit(worker < 0 ? 1 : 0);
    }
    // The caller's own write end must go before the read below: while it is open, a worker that
    // died without answering would never show as end of file.
    ready.CloseWrite();
    int status = 0;
    // Reaps the short-lived child so that it leaves no zombie. Its status is not looked at,
    // because a failed second fork also shows as a pipe that ends without a byte.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    char took = 0;
    ssize_t n;
    while ((n = ::read(ready.read(), &took, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1 || !took) {
        err.SetErr(ERR::FORK_FAILED, "the worker did not start");
        return false;
    }
    return true;
}

}  // namespace KestDR
