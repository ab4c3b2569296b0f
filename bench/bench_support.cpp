#include "bench_support.h"

#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/test_unit.h"

namespace TidewellBench {

namespace {

constexpr int kFiles = 16;
constexpr size_t kFileSize = 64u << 20;  // 16 x 64 MiB = 1 GiB

bool writeData(const std::string &dir) {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (int f = 0; f < kFiles; ++f) {
        FILE *out = std::fopen((dir + "/f" + std::to_string(f)).c_str(), "wb");
        if (!out) return false;
        for (size_t done = 0; done < kFileSize; done += block.size() * 8) {
            for (uint64_t &word : block) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                word = state;
            }
            std::fwrite(block.data(), 8, block.size(), out);
        }
        std::fclose(out);
    }
    return true;
}

}  // namespace

double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool run(const std::string &command) { return std::system(command.c_str()) == 0; }

bool makeSnapshot() {
    return run("btrfs subvolume create /volume1/src >/dev/null") && writeData("/volume1/src") &&
           run("btrfs subvolume snapshot -r /volume1/src /volume1/snap >/dev/null");
}

int benchMain(int argc, char **argv, int (*inside)(), const char *tag, const char *volumeSize,
              double shmBytes) {
    if (argc > 1 && std::string(argv[1]) == "--inside") return inside();
    struct statvfs shm;
    if (statvfs("/dev/shm", &shm) == 0 &&
        static_cast<double>(shm.f_bavail) * shm.f_frsize > shmBytes)
        setenv("TIDEWELL_UNITS", "/dev/shm/tidewell-bench-units", 0);
    TidewellTest::Unit unit(tag, {volumeSize});
    if (!unit.ok()) {
        std::fprintf(stderr, "cannot make a unit\n");
        return 1;
    }
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    TidewellTest::RunResult r = unit.exec({self, "--inside"});
    std::fputs(r.out.c_str(), stdout);
    return r.status;
}

}  // namespace TidewellBench
