// A small driver for the tests: runs one export, import, names-only pass or
// stop in this process, as the engine's worker would, and exits with its
// result. Lists are comma-separated; "-" stands for an empty argument.
// Names are printed as "name: NAME" lines, apart from what btrfs prints.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "exportfile/snap_export.h"
#include "exportfile/snap_import.h"

using namespace KestBtrfsReplica;

namespace {

std::string arg(const char *text) { return strcmp(text, "-") == 0 ? "" : text; }

std::vector<std::string> list(const char *text) {
    std::vector<std::string> out;
    std::stringstream in(arg(text));
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

int usage() {
    fprintf(stderr,
            "usage: export_import_driver export TOKEN OUTPUT META PARENT CLONES SNAP...\n"
            "       export_import_driver import TOKEN DEST SNAPDIR INPUT META\n"
            "       export_import_driver names INPUT\n"
            "       export_import_driver stop TOKEN\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    std::string command = argv[1];
    if (command == "export" && argc >= 8) {
        SnapExport exporter;
        int ret = exporter.prepareToExport(argv[2]);
        if (ret != 0) return ret;
        std::vector<std::string> snaps(argv + 7, argv + argc);
        return exporter.exportSnap(argv[2], snaps, list(argv[6]), arg(argv[5]), arg(argv[4]),
                                   argv[3]);
    }
    if (command == "import" && argc == 7) {
        SnapImport importer;
        std::vector<std::string> names;
        int ret = importer.prepareToImport(argv[2], argv[5], argv[3]);
        if (ret == 0) {
            ret = importer.importSnap(argv[2], argv[3], arg(argv[4]), argv[5], arg(argv[6]), names);
        }
        for (const std::string &name : names) printf("name: %s\n", name.c_str());
        return ret;
    }
    if (command == "names" && argc == 3) {
        SnapImport importer;
        std::vector<std::string> names;
        int ret = importer.getImportFileSnapshotNames(names, argv[2]);
        for (const std::string &name : names) printf("name: %s\n", name.c_str());
        return ret;
    }
    if (command == "stop" && argc == 3) {
        return SnapExport::stopExport(argv[2]);
    }
    return usage();
}
