// Wall time of a snapshot export and import against stock `btrfs send -f`
// and `btrfs receive -f` of the same 1 GiB snapshot, in one run inside a
// unit. Each side runs three times, alternating; the best time counts. The
// export's time includes its second pass over the file for the digest, the
// import's its digest check before the receive.
//
//   export_import_bench            make a unit, run the measurement in it
//   export_import_bench --inside   the measurement itself (inside a unit)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "exportfile/snap_export.h"
#include "exportfile/snap_import.h"

namespace {

using TidewellBench::now;
using TidewellBench::run;

constexpr const char *kStock = "/usr/bin/btrfs";

// Seconds a step takes, or a negative value when it failed.
double timed(const std::function<bool()> &step) {
    sync();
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
    return mkdir(into.c_str(), 0755) == 0 &&
           importer.prepareToImport(token, "/volume1/ours.export", into) == 0 &&
           importer.importSnap(token, into, "", "/volume1/ours.export", "", names) == 0 &&
           run("btrfs subvolume delete " + into + "/snap >/dev/null");
}

bool exportStock() {
    return run(std::string(kStock) + " send -q -f /volume1/stock.stream /volume1/snap");
}

bool importStock(int i) {
    std::string into = "/volume1/rs" + std::to_string(i);
    return mkdir(into.c_str(), 0755) == 0 &&
           run(std::string(kStock) + " receive -q -e -f /volume1/stock.stream " + into) &&
           run("btrfs subvolume delete " + into + "/snap >/dev/null");
}

int inside() {
    if (access("/sbin/btrfs", X_OK) != 0 && !run("ln -s /usr/bin/btrfs /usr/sbin/btrfs")) return 1;
    if (!TidewellBench::makeSnapshot()) {
        std::fprintf(stderr, "cannot prepare the snapshot\n");
        return 1;
    }
    double best[4] = {1e9, 1e9, 1e9, 1e9};  // export stock, ours; import stock, ours
    const char *labels[4] = {"send -f", "export", "receive -f", "import"};
    for (int round = 0; round < 3; ++round) {
        TidewellBench::progress("round " + std::to_string(round + 1) + " of 3 ...");
        double t[4];
        bool stockFirst = round % 2 == 0;
        t[stockFirst ? 0 : 1] =
            stockFirst ? timed(exportStock) : timed([&] { return exportOurs(round); });
        t[stockFirst ? 1 : 0] =
            stockFirst ? timed([&] { return exportOurs(round); }) : timed(exportStock);
        t[stockFirst ? 2 : 3] = stockFirst ? timed([&] { return importStock(round); })
                                           : timed([&] { return importOurs(round); });
        t[stockFirst ? 3 : 2] = stockFirst ? timed([&] { return importOurs(round); })
                                           : timed([&] { return importStock(round); });
        for (int k = 0; k < 4; ++k) {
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
    std::printf("export/send -f ratio: %.3f (target <= 1.05)\n", best[1] / best[0]);
    std::printf("import/receive -f ratio: %.3f (target <= 1.05)\n", best[3] / best[2]);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    return TidewellBench::benchMain(argc, argv, inside, "export-bench", "5G", 8e9);
}
