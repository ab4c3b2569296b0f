#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "kestcore/credentials.h"
#include "kestcore/proc.h"
#include "kestcore_internal.h"
#include "proc_internal.h"

static const char kSource[] = "proc_popen";

namespace {

// One running popen child: the caller's end of its pipe and its pid.
struct PopenChild {
    FILE *stream;
    pid_t pid;
    PopenChild *next;
};

// Process-wide list of running popen children, newest first.
PopenChild *gChildren = nullptr;
std::atomic_flag gLock = ATOMIC_FLAG_INIT;

void lockChildren() {
    for (;;) {
        for (int tries = 0; tries < 65536; tries++)
            if (!gLock.test_and_set(std::memory_order_acquire)) return;
        sched_yield();
    }
}

void unlockChildren() { gLock.clear(std::memory_order_release); }

// A child forked while another thread held the lock must not inherit it taken.
void freeLockInChild() { gLock.clear(std::memory_order_relaxed); }

struct RegisterForkHandler {
    RegisterForkHandler() { pthread_atfork(nullptr, nullptr, freeLockInChild); }
} gRegisterForkHandler;

struct Mode {
    bool read = false;
    bool write = false;
    bool both = false;       // B: standard output and error into the pipe
    bool errorOnly = false;  // E: only standard error into the pipe
    bool keepCloexec = false;
    bool asOwner = false;
};

bool parseMode(const char *text, Mode *mode) {
    for (const char *c = text; *c; c++) {
        switch (*c) {
            case 'r':
                mode->read = true;
                break;
            case 'w':
                mode->write = true;
                break;
            case 'B':
                mode->both = true;
                break;
            case 'E':
                mode->errorOnly = true;
                break;
            case 'e':
                mode->keepCloexec = true;
                break;
            case 'p':
                mode->asOwner = true;
                break;
            default:
                return false;
        }
    }
    return mode->read != mode->write;
}

void clearCloexec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0)
        KC_LOG(LOG_ERR, "fcntl failed, %m");
}

// In the child: the pipe end and /dev/null become its standard descriptors,
// the other popen streams are closed, and the program runs. Never returns.
[[noreturn]] void runChild(const char *path, const Mode &mode, int end, char *const argv[]) {
    bool toPipe[3] = {mode.write, mode.read && !mode.errorOnly,
                      mode.read && (mode.both || mode.errorOnly)};
    // Keep the pipe end clear of the descriptors about to be replaced.
    if (end <= 2 && !toPipe[end]) end = fcntl(end, F_DUPFD_CLOEXEC, 3);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0 && null <= 2) null = fcntl(null, F_DUPFD_CLOEXEC, 3);
    for (int std = 0; std <= 2; std++) {
        int from = toPipe[std] ? end : null;
        if (from == std)
            clearCloexec(std);
        else if (from >= 0)
            dup2(from, std);
    }
    for (PopenChild *c = gChildren; c; c = c->next) {
        int fd = fileno(c->stream);
        if (fd > 2) close(fd);
    }
    if (mode.asOwner && !ResetCredentialsToFileOwner(path, true)) _exit(127);
    execv(path, argv);
    _exit(127);
}

}  // namespace

// Runs path from argv with a pipe to its standard output (r) or input (w),
// without a shell; WLIBCPclose collects it.
FILE *WLIBCPopenv(const char *path, const char *mode, char *const argv[]) {
    Mode m;
    if (!path || !mode || !argv || !parseMode(mode, &m)) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return nullptr;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        KC_ERR(WLIBC_ERR_SYSCALL);
        return nullptr;
    }
    kestcore::Fd callerEnd(m.read ? fds[0] : fds[1]);
    kestcore::Fd childEnd(m.read ? fds[1] : fds[0]);
    kestcore::Malloced<PopenChild> node(static_cast<PopenChild *>(malloc(sizeof(PopenChild))));
    if (!node) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    lockChildren();
    pid_t pid = fork();
    unlockChildren();
    if (pid == 0) runChild(path, m, childEnd.get(), argv);
    childEnd.reset();
    if (pid < 0) {
        KC_ERR(WLIBC_ERR_FORK);
        return nullptr;
    }
    if (!m.keepCloexec) clearCloexec(callerEnd.get());
    FILE *stream = fdopen(callerEnd.get(), m.read ? "r" : "w");
    if (!stream) {
        KC_ERR(WLIBC_ERR_OPEN);
        return nullptr;
    }
    callerEnd.release();
    node.get()->stream = stream;
    node.get()->pid = pid;
    lockChildren();
    node.get()->next = gChildren;
    gChildren = node.release();
    unlockChildren();
    return stream;
}

FILE *WLIBCPopen(const char *path, const char *mode, ...) {
    if (!path) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return nullptr;
    }
    va_list ap;
    va_start(ap, mode);
    kestcore::Malloced<char *> argv(kestcore::argvOf(path, ap));
    va_end(ap);
    if (!argv) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return WLIBCPopenv(path, mode, argv.get());
}

// Closes the stream and answers the child's raw wait status (0 when it was
// already collected). A stream that is not a popen stream stays open.
int WLIBCPclose(FILE *stream) {
    if (!stream) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    PopenChild *found = nullptr;
    lockChildren();
    for (PopenChild **link = &gChildren; *link; link = &(*link)->next) {
        if ((*link)->stream == stream) {
            found = *link;
            *link = found->next;
            break;
        }
    }
    unlockChildren();
    if (!found) {
        KC_ERR(WLIBC_ERR_NOT_POPEN_STREAM);
        return -1;
    }
    pid_t pid = found->pid;
    free(found);
    fclose(stream);
    int status = 0;
    if (kestcore::waitRetrying(pid, &status) < 0) {
        if (errno == ECHILD) return 0;
        KC_ERR(WLIBC_ERR_NOT_POPEN_STREAM);
        return -1;
    }
    return status;
}
