/*
 * Runs a benchmark as two processes of one binary: the outer one makes a unit, starts its own
 * executable there with --inside, and passes on that run's standard output and exit status. The
 * inner one goes straight to the measurement, which can call the helpers here to build data on
 * /volume1, flush it and drop it from the page cache. The snapshot's paths are fixed, so it can be
 * made only once per volume.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <sys/mount.h>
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
    // Xorshift never leaves zero, so the seed must be nonzero. The state runs on from file to
    // file, so the files differ while every run writes the same bytes.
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

void progress(const std::string &line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

bool makeSnapshot() {
    progress("making the 1 GiB snapshot ...");
    return run("btrfs subvolume create /volume1/src >/dev/null") && writeData("/volume1/src") &&
           run("btrfs subvolume snapshot -r /volume1/src /volume1/snap >/dev/null");
}

bool syncVolume() {
    const int fd = open("/volume1", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = syncfs(fd) == 0;
    close(fd);
    return ok;
}

bool evictFiles(const std::string &dir) {
    // Dirty pages cannot be dropped, so the sync comes first. With count=0 dd copies nothing, and
    // nocache applies to the whole file.
    return run("sync -f '" + dir + "' && find '" + dir +
               "' -type f -exec dd if={} iflag=nocache count=0 status=none \\;");
}

int benchMain(int argc, char **argv, int (*inside)(), const char *tag, const char *volumeSize,
              double shmBytes) {
    if (argc > 1 && std::string(argv[1]) == "--inside") return inside();
    // The unit tool binds its units directory onto itself: a directory of
    // this run's own can be unmounted and removed afterwards without
    // touching another run's units.
    std::string ownUnits;
    struct statvfs shm;
    // Free bytes are blocks times f_frsize: at 4096 bytes each, 6e9 takes at least 1,464,844 free
    // blocks. A TIDEWELL_UNITS already set is kept.
    if (getenv("TIDEWELL_UNITS") == nullptr && statvfs("/dev/shm", &shm) == 0 &&
        static_cast<double>(shm.f_bavail) * shm.f_frsize > shmBytes) {
        ownUnits = "/dev/shm/tidewell-bench-units-" + std::to_string(getpid());
        setenv("TIDEWELL_UNITS", ownUnits.c_str(), 1);
    }
    // Stays 1 unless the inner run takes place. The block below destroys the unit before the
    // cleanup, as rmdir fails on a mount point.
    int status = 1;
    {
        progress(std::string("making the unit ") + tag + " ...");
        TidewellTest::Unit unit(tag, {volumeSize});
        char self[4096];
        // readlink adds no terminator, so one byte is held back for it.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (!unit.ok()) {
            std::fprintf(stderr, "cannot make a unit\n");
        } else if (n > 0) {
            self[n] = '\0';
            TidewellTest::RunResult r = unit.exec({self, "--inside"});
            std::fputs(r.out.c_str(), stdout);
            status = r.status;
        }
    }
    if (!ownUnits.empty()) {
        umount2(ownUnits.c_str(), UMOUNT_NOFOLLOW);
        rmdir(ownUnits.c_str());
        unlink((ownUnits + ".lock").c_str());
    }
    return status;
}

}  // namespace TidewellBench
