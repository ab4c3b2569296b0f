// Shared fixtures of the cluster library's in-unit test programs: the log
// capture over "/dev/log" and the HA package's files cleared before a test.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "kestcore/cluster.h"
#include "test_support.h"

namespace kestclustertest {

// Seconds the library has waited on the test programs' counting clock.
inline std::atomic<unsigned long> gSleptSeconds{0};

using kestcoretest::clearError;
using kestcoretest::writeFile;

// ---- Log capture -----------------------------------------------------------

class SyslogCapture {
public:
    // Must run before any thread starts: the mount namespace is the process's.
    bool start() {
        const char *sock = "/run/tw-cluster-test-log.sock";
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
            return false;
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", sock);
        unlink(sock);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
            mount(sock, "/dev/log", nullptr, MS_BIND, nullptr) != 0)
            return false;
        closelog();
        // Drains the socket, so that a burst of lines never blocks a sender.
        std::thread([this] {
            for (;;) {
                pollfd p{fd_, POLLIN, 0};
                poll(&p, 1, 20);
                std::lock_guard<std::mutex> hold(mutex_);
                drainLocked();
            }
        }).detach();
        return true;
    }
    // Every line logged since the last call.
    std::string take() {
        std::lock_guard<std::mutex> hold(mutex_);
        drainLocked();
        std::string out;
        out.swap(lines_);
        all_ += out;
        return out;
    }
    // Every line logged since the program started.
    std::string all() {
        take();
        std::lock_guard<std::mutex> hold(mutex_);
        return all_;
    }

private:
    void drainLocked() {
        char buf[65536];
        ssize_t n;
        while ((n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
            lines_.append(buf, static_cast<size_t>(n));
            lines_ += '\n';
        }
    }
    int fd_ = -1;
    std::mutex mutex_;
    std::string lines_;
    std::string all_;
};

inline SyslogCapture gLog;

// A line with the library's prefix, its syslog priority (facility user) and
// the text.
inline bool logged(const std::string &log, int priority, const char *level,
                   const std::string &text) {
    std::string prefix = "<" + std::to_string(LOG_USER | priority) + ">";
    std::string tag = std::string("[HA-") + level + "] ";
    size_t at = 0;
    while ((at = log.find(text, at)) != std::string::npos) {
        size_t start = log.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        std::string line = log.substr(start, at - start);
        std::smatch m;
        if (line.compare(0, prefix.size(), prefix) == 0 &&
            std::regex_search(line, m, std::regex(R"(\[HA-[A-Z]+\] [a-z_]+:\d+: $)")) &&
            line.find(tag) != std::string::npos)
            return true;
        at += text.size();
    }
    return false;
}

inline bool exists(const char *path) { return access(path, F_OK) == 0; }

inline void plantForeign(const char *path, const std::string &content = "") {
    writeFile(path, content);
    ASSERT_EQ(chown(path, 65534, 65534), 0);
}

inline void removeAll(std::initializer_list<const char *> paths) {
    for (const char *p : paths) unlink(p);
}

// The HA package's settings and flags, cleared before each test.
class HAFixture : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir("/etc.defaults", 0755);
        mkdir("/var/lib/ha", 0755);
        system("mkdir -p /usr/kest/etc/packages/Twinlight /var/packages/Twinlight/target/etc");
        removeAll({HA_RUNNING_FLAG, HA_NOT_RUNNING_FLAG, HA_ROLE_ACTIVE_FLAG, HA_SAFE_MODE_FILE,
                   HA_PASSIVE_BINDING_FLAG, HA_STATUS_FILE, HA_IP_LOCAL_FILE, HA_IP_REMOTE_FILE,
                   HA_COROSYNC_PID_FILE, HA_PACEMAKER_PID_FILE, HA_CONF_FILE, HA_CONF_CACHE_FILE,
                   HA_CONF_PACKAGE_FILE, HA_SAVED_HOSTNAME_TMP_FILE, HA_SAVED_HOSTNAME_FILE});
        writeFile("/etc.defaults/kestinfo.conf", "support_ha=\"yes\"\n");
        writeFile("/etc/kestinfo.conf", "runha=\"no\"\n");
        clearError();
        gLog.take();
    }
    static void haOn() { writeFile(HA_RUNNING_FLAG, ""); }
};

}  // namespace kestclustertest
