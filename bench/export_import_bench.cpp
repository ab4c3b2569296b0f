// Wall time of a snapshot export and import against stock `btrfs send -f`
// and `btrfs receive -f` of the same 1 GiB snapshot, in one run inside a
// unit. Each side runs three times, alternating; the best time counts.
//
// The file's MD5 fixes a floor under both: an export cannot beat stock send
// plus one MD5 pass over the file, an import cannot beat the slower of stock
// receive and one MD5 pass. The MD5 pass is timed over the export file with
// the engine's own digest code, and the ratios to both floors are printed.
//
//   export_import_bench            make a unit, run the measurement in it
//   export_import_bench --inside   the measurement itself (inside a unit)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "exportfile/running_digest.h"
#include "exportfile/snap_export.h"
#include "exportfile/snap_import.h"

namespace {

using TidewellBench::now;
using TidewellBench::run;

constexpr const char *kStock = "/usr/bin/btrfs";

// Seconds a step takes, or a negative value when it failed.
double timed(const std::function<bool()> &step) {
    TidewellBench::syncVolume();
    double start = now();
    bool ok = step();
    return ok ? now() - start : -1;
}

bool exportOurs(int i) {
    KestBtrfsReplica::SnapExport exporter;
    std::string token = "00000000-0000-4000-8000-00000000e00" + std::to_string(i);
    return exporter.prepareToExport(token) == 0 &&
           exporter.exportSnap(token, {"/volume1/snap"}, {}, "", "", "/volume1/ours.export") == 0;
}

bool importOurs(int i) {
    KestBtrfsReplica::SnapImport importer;
    std::string token = "00000000-0000-4000-8000-00000000f00" + std::to_string(i);
    std::string into = "/volume1/ro" + std::to_string(i);
    std::vector<std::string> names;
    if (mkdir(into.c_str(), 0755) != 0) return false;
    // A failure says which step gave which result.
    int prepared = importer.prepareToImport(token, "/volume1/ours.export", into);
    int imported = prepared != 0
                       ? -1
                       : importer.importSnap(token, into, "", "/volume1/ours.export", "", names);
    if (prepared != 0 || imported != 0) {
        std::fprintf(stderr, "import: prepare %d, import %d\n", prepared, imported);
        return false;
    }
    return true;
}

bool exportStock() {
    return run(std::string(kStock) + " send -q -f /volume1/stock.stream /volume1/snap");
}

bool importStock(int i) {
    std::string into = "/volume1/rs" + std::to_string(i);
    return mkdir(into.c_str(), 0755) == 0 &&
           run(std::string(kStock) + " receive -q -e -f /volume1/stock.stream " + into);
}

// One MD5 pass over the export file, as the engine digests it.
bool digestOurs() {
    int fd = open("/volume1/ours.export", O_RDONLY | O_CLOEXEC);
    struct stat st;
    bool ok = fd >= 0 && fstat(fd, &st) == 0;
    KestBtrfsReplica::RunningDigest md5;
    std::string hex;
    ok = ok && md5.begin(fd, 0, static_cast<uint64_t>(st.st_size)) && md5.finish(hex);
    if (fd >= 0) close(fd);
    return ok;
}

int inside() {
    if (access("/sbin/btrfs", X_OK) != 0 && !run("ln -s /usr/bin/btrfs /usr/sbin/btrfs")) return 1;
    if (!TidewellBench::makeSnapshot()) {
        std::fprintf(stderr, "cannot prepare the snapshot\n");
        return 1;
    }
    enum { kSend, kExport, kReceive, kImport, kDigest, kSteps };
    double best[kSteps] = {1e9, 1e9, 1e9, 1e9, 1e9};
    const char *labels[kSteps] = {"send -f", "export", "receive -f", "import", "md5 pass"};
    for (int round = 0; round < 3; ++round) {
        TidewellBench::progress("round " + std::to_string(round + 1) + " of 3 ...");
        double t[kSteps];
        // Each pair runs in the other order every other round.
        auto pair = [&](int a, const std::function<bool()> &stepA, int b,
                        const std::function<bool()> &stepB) {
            if (round % 2 == 0) {
                t[a] = timed(stepA);
                t[b] = timed(stepB);
            } else {
                t[b] = timed(stepB);
                t[a] = timed(stepA);
            }
        };
        pair(kSend, exportStock, kExport, [&] { return exportOurs(round); });
        t[kDigest] = timed(digestOurs);
        pair(
            kReceive, [&] { return importStock(round); }, kImport,
            [&] { return importOurs(round); });
        // Untimed: the copies go, and their space is free again before the
        // next round (the volume holds only a few copies).
        run("btrfs subvolume delete /volume1/r[so]" + std::to_string(round) +
            "/snap >/dev/null 2>&1; btrfs subvolume sync /volume1 >/dev/null");
        for (int k = 0; k < kSteps; ++k) {
            if (t[k] < 0) {
                std::fprintf(stderr, "%s failed in round %d\n", labels[k], round);
                return 1;
            }
            std::printf("round %d %-11s %.2f s\n", round, labels[k], t[k]);
            best[k] = std::min(best[k], t[k]);
        }
    }
    struct stat ours, stock;
    stat("/volume1/ours.export", &ours);
    stat("/volume1/stock.stream", &stock);
    std::printf("file: %.1f MiB, stream: %.1f MiB\n", static_cast<double>(ours.st_size) / (1 << 20),
                static_cast<double>(stock.st_size) / (1 << 20));
    const double exportFloor = best[kSend] + best[kDigest];
    const double importFloor = std::max(best[kReceive], best[kDigest]);
    std::printf(
        "export floor (send -f + md5 pass): %.2f s, import floor (max of receive -f, "
        "md5 pass): %.2f s\n",
        exportFloor, importFloor);
    std::printf("export/send -f ratio: %.3f\n", best[kExport] / best[kSend]);
    std::printf("import/receive -f ratio: %.3f\n", best[kImport] / best[kReceive]);
    std::printf("export/floor ratio: %.3f (target <= 1.15)\n", best[kExport] / exportFloor);
    std::printf("import/floor ratio: %.3f (target <= 1.15)\n", best[kImport] / importFloor);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    return TidewellBench::benchMain(argc, argv, inside, "export-bench", "7G", 10e9);
}
