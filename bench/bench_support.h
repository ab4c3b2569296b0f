// What the benchmarks share: a clock, shell steps, the 1 GiB test snapshot
// and the run of the measurement inside a unit of its own.
#pragma once

#include <string>

namespace TidewellBench {

// Seconds on the monotonic clock.
double now();

// Runs a shell command; true when it exited with 0.
bool run(const std::string &command);

// A line on standard error at once: the run inside the unit hands its
// standard output back only at its end.
void progress(const std::string &line);

// A read-only snapshot /volume1/snap of a subvolume /volume1/src holding
// 1 GiB of incompressible data, made fast and the same every run.
bool makeSnapshot();

// Writes back the benchmark volume's dirty data (/volume1), and only that:
// the rest of the machine keeps its own pace.
bool syncVolume();

// Drops the data of the files below dir from the page cache (after writing
// it back), and nothing else of the machine's caches.
bool evictFiles(const std::string &dir);

// The benchmark's main: with "--inside", inside() itself; otherwise this
// program run with "--inside" in a new unit with one volume of volumeSize,
// kept in memory when /dev/shm has more than shmBytes free (in a directory of
// this run's own, unmounted and removed again when the unit is gone).
int benchMain(int argc, char **argv, int (*inside)(), const char *tag, const char *volumeSize,
              double shmBytes);

}  // namespace TidewellBench
