// Test driver run inside a unit: named locks and the cache used by several
// processes at once.
//   lock-count N FILE     N times: exclusive lock, FILE's number + 1, unlock
//   cache-count N DIR     N times: the cache counter + 1, with refreshing reads between
//   lock-hold NAME FILE   holds NAME exclusively until FILE exists (two minutes at most)
//   lock-try NAME MODE WAIT  answers 0 when the lock was got
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kestdrcore/cache.h"
#include "kestdrcore/file_lock.h"

using namespace KestDRCore;

namespace {

// A cache whose refresh writes its own entry, as a sender recording its
// outcome does; it must neither deadlock nor lose the counter.
class TouchingCache : public Cache {
public:
    explicit TouchingCache(const std::string &dir) : Cache(dir, "touched", 0, false, 3) {}
    virtual ~TouchingCache() {}
    bool GetUpdatedData(Json::Value &out) const override {
        Cache(GetDir(), "touched", 0).UpdateWithData(true);
        out = Json::Value(static_cast<int>(getpid()));
        return true;
    }
};

int lockCount(int n, const std::string &file) {
    for (int i = 0; i < n; ++i) {
        FileLock lock("kestdrcore-test-counter.lock");
        if (!lock.lock(FileLock::EXCLUSIVE, 5)) return 2;
        long value = 0;
        std::ifstream(file) >> value;
        std::ofstream(file, std::ios::trunc) << value + 1 << "\n";
        if (!lock.unlock()) return 3;
    }
    return 0;
}

int cacheCount(int n, const std::string &dir) {
    Cache counter(dir, "counter", 3600);
    TouchingCache touched(dir);
    for (int i = 0; i < n; ++i) {
        bool ok = counter.Edit([](Json::Value &v) {
            v = v.isInt() ? v.asInt() + 1 : 1;
            return true;
        });
        if (!ok) return 2;
        touched.Read();
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string op = argc > 1 ? argv[1] : "";
    if (op == "lock-count" && argc == 4) return lockCount(atoi(argv[2]), argv[3]);
    if (op == "cache-count" && argc == 4) return cacheCount(atoi(argv[2]), argv[3]);
    if (op == "lock-hold" && argc == 4) {
        FileLock lock(argv[2]);
        if (!lock.lock(FileLock::EXCLUSIVE, 5)) return 2;
        printf("held\n");
        fflush(stdout);
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (access(argv[3], F_OK) != 0) {
            if (std::chrono::steady_clock::now() >= until) {
                fprintf(stderr, "lock-hold: no %s within two minutes\n", argv[3]);
                return 3;
            }
            poll(nullptr, 0, 20);
        }
        return 0;
    }
    if (op == "lock-try" && argc == 5) {
        FileLock lock(argv[2]);
        return lock.lock(atoi(argv[3]), atoi(argv[4])) ? 0 : 1;
    }
    fprintf(stderr, "usage: see the source\n");
    return 64;
}
