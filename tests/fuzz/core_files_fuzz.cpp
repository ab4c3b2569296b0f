// The core library's readers of the system's own files and tools' output, at
// their fixed paths in a mount namespace of this process (nothing outside it
// changes): the volume table, the mount table (a file in place of
// /proc/mounts), the service configuration files of every layer, the
// high-availability configuration file and status files, and the output of
// the cluster tools (answered in process, popen_stand_in.h). The input names
// its files as sections (sections.h); the bytes before the first section
// choose what the readers are asked (Choices).
//
//   volumetab, mounts, service.base, service.override, service.runtime,
//   service.other (a second service), ha.conf, ha.cache (its read cache),
//   ha_node_status, ha.hostname, crm_node, crm_resource
#include <dirent.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "field_mutator.h"
#include "fuzz_support.h"
#include "kestcore/cluster.h"
#include "kestcore/fs.h"
#include "kestcore/kestcore.h"
#include "kestcore/service.h"
#include "kestcore/volume.h"
#include "popen_stand_in.h"
#include "private_tree.h"
#include "sections.h"

using TidewellFuzz::mustSucceed;

namespace {

const char kService[] = "fuzzsvc";

const std::map<std::string, std::string> kFiles = {
    {"volumetab", KEST_VOLUME_TABLE_FILE},
    {"mounts", "/proc/mounts"},
    {"service.base", WLIBSERVICE_CFG_BASE_DIR "/fuzzsvc.cfg"},
    {"service.override", WLIBSERVICE_CFG_OVERRIDE_DIR "/fuzzsvc.cfg"},
    {"service.runtime", WLIBSERVICE_CFG_RUNTIME_DIR "/fuzzsvc.cfg"},
    {"service.other", WLIBSERVICE_CFG_BASE_DIR "/other.cfg"},
    {"ha.conf", HA_CONF_FILE},
    {"ha_node_status", HA_NODE_STATUS_FILE},
    {"ha.hostname", HA_SAVED_HOSTNAME_FILE},
    // Written by the lookups as well: gone before each input, so that no
    // input reads what an earlier one left.
    {"ha.cache", HA_CONF_CACHE_FILE},
};

void makeDirs(const std::string &path) {
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
        mkdir(path.substr(0, at).c_str(), 0755);
}

void tmpfs(const char *dir) {
    mustSucceed(mount("tidewell-fuzz", dir, "tmpfs", 0, "size=64m,mode=0755") == 0, dir);
}

std::string gRealProc;

// The real /proc back in place before the sanitizers read it at exit.
void restoreProc() {
    umount2("/proc", MNT_DETACH);
    mount(gRealProc.c_str(), "/proc", nullptr, MS_MOVE, nullptr);
}

// /proc again, with a file of our own as its "mounts": the real one moves
// aside and every other entry links to it.
void privateProc() {
    gRealProc = TidewellFuzz::processScratchDir() + "/proc";
    mustSucceed(mkdir(gRealProc.c_str(), 0555) == 0, "mkdir proc");
    mustSucceed(mount("/proc", gRealProc.c_str(), nullptr, MS_MOVE, nullptr) == 0, "move /proc");
    atexit(restoreProc);
    tmpfs("/proc");
    DIR *dir = opendir(gRealProc.c_str());
    mustSucceed(dir != nullptr, "list proc");
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "mounts") continue;
        mustSucceed(symlink((gRealProc + "/" + name).c_str(), ("/proc/" + name).c_str()) == 0,
                    "link a proc entry");
    }
    closedir(dir);
}

void prepare() {
    TidewellFuzz::enterPrivateTree();
    // Memory over every directory the readers use outside /usr; /tmp stays
    // readable (the fuzzer's own files may lie there), its changes in memory.
    tmpfs("/run");
    tmpfs("/var/lib");
    const std::string mem = TidewellFuzz::processScratchDir() + "/mem";
    mustSucceed(mkdir((mem + "/tmp-upper").c_str(), 0755) == 0 &&
                    mkdir((mem + "/tmp-work").c_str(), 0755) == 0,
                "mkdir tmp overlay");
    const std::string options =
        "lowerdir=/tmp,upperdir=" + mem + "/tmp-upper,workdir=" + mem + "/tmp-work";
    mustSucceed(mount("tidewell-fuzz-tmp", "/tmp", "overlay", 0, options.c_str()) == 0,
                "overlay over /tmp");
    privateProc();
    for (const auto &file : kFiles) makeDirs(file.second);
    makeDirs(HA_RESOURCE_LOCK_DIR);
    // The first question about the cluster leaves this flag for good; there
    // from the start, every input meets the same state.
    TidewellFuzz::writeFileOrDie(HA_NOT_RUNNING_FLAG, "", 0);
}

// The files the last input wrote; the read cache may be written by the
// lookups as well.
std::vector<std::string> gWritten;

void removeFiles() {
    for (const std::string &path : gWritten) unlink(path.c_str());
    gWritten.clear();
    unlink(HA_CONF_CACHE_FILE);
}

// The bytes of the text before the first section, each at a place of its
// own, choose what the readers are asked. Every reader reads its files anew
// for each question, so where it may be asked about one of several things (a
// layer, a key, a node, a filter) an input asks about one and the fuzzer
// varies which: asking every one of them in every input cost a read of the
// files each and reached little code that one question does not. Past the
// end of the text every choice is 0.
class Choices {
public:
    explicit Choices(std::string text) : text_(std::move(text)) {}

    unsigned at(size_t place, unsigned count) const {
        return place < text_.size() ? static_cast<unsigned char>(text_[place]) % count : 0;
    }
    bool empty() const { return text_.empty(); }
    bool has(size_t place) const { return place < text_.size(); }

private:
    std::string text_;
};

enum Place : size_t {
    kOnlyFirst,
    kIncludeCluster,
    kVolumeRow,
    kMountFilter,
    kServiceLayer,
    kServiceQuestion,
    kClusterQuestion,
    kResource,
    kLocation,
    // Pairs (type, index) of single-key lookups follow.
    kConfLookups,
};

const size_t kMaxConfLookups = 3;

void readVolumes(const Choices &choices) {
    KESTVolumeTableRow *rows = nullptr;
    if (KESTVolumeTableEnum(&rows, nullptr, nullptr) >= 0 && rows != nullptr) {
        unsigned count = 0;
        for (const KESTVolumeTableRow *row = rows; row != nullptr; row = row->next) ++count;
        const KESTVolumeTableRow *row = rows;
        for (unsigned skip = choices.at(kVolumeRow, count); skip > 0; --skip) row = row->next;
        KESTVolumePathInfo info;
        KESTVolumePathInfoGet(row->szMountPoint, &info);
        KESTVolumeId id;
        KESTVolumePathParse(row->szMountPoint, &id);
        KESTVolumeTableFree(rows);
    }
    // The internal volumes' list, the external ones' or both (0: the
    // default), each reading the table and every row's file system again.
    const int kLocations[] = {DEV_LOC_INTERNAL | DEV_LOC_EBOX, DEV_LOC_USB | DEV_LOC_SATA, 0xff, 0};
    KESTMountVolInfoFree(KESTMountVolAllEnum(static_cast<int>(choices.at(kOnlyFirst, 2)),
                                             kLocations[choices.at(kLocation, 4)],
                                             static_cast<int>(choices.at(kIncludeCluster, 2))));
}

void readMounts(const Choices &choices) {
    const int flags[] = {0, KESTFS_MOUNT_RW, KESTFS_MOUNT_RO};
    const int pick = flags[choices.at(kMountFilter, 3)];
    KESTFS_MOUNT_FILTER filter = {pick == 0 ? nullptr : "/volume", pick};
    PWLIBSZLIST list = WLIBCSzListAlloc(0);
    if (KESTFSPathEnum(&filter, &list) >= 0) {
        WLIBSZLIST *mountPoints = list;
        FS_INFO **infos = nullptr;
        // The array has a slot per mount point asked for, some left empty.
        if (FSInfoGetAll(mountPoints, &infos) >= 0 && infos != nullptr)
            for (int i = 0; i < mountPoints->nItem; ++i) FSInfoFree(infos[i]);
        free(infos);
    }
    WLIBCSzListFree(list);
}

void readServiceLists() {
    if (json_object *merged = WLIBServiceCfgMergedObjectGet(kService)) {
        PWLIBSZLIST list = WLIBCSzListAlloc(0);
        for (const char *key : {"depend", "required-by", "config", "name"})
            WLIBServiceCfgListGetFromArray(merged, key, &list);
        WLIBCSzListFree(list);
        json_object_put(merged);
    }
}

void readServiceConfigInfo(int id) {
    PWLIBSZLIST list = WLIBCSzListAlloc(0);
    WLIBServiceCfgConfigInfoGet(kService, id, &list);
    WLIBCSzListFree(list);
}

// Each question merges the service's layers anew, its base file validated.
void readServices(const Choices &choices) {
    char path[256];
    WLIBServiceCfgConfigPathGet(WLIBSERVICE_CFG_BASE, kService, path, sizeof(path));
    // The base files are validated by every question and the listing below.
    WLIBServiceCfgValidate(
        kFiles.at(choices.at(kServiceLayer, 2) == 0 ? "service.override" : "service.runtime")
            .c_str());
    switch (choices.at(kServiceQuestion, 6)) {
        case 0:
            readServiceLists();
            break;
        case 1:
            // The run key, from two top-level strings.
            WLIBServiceIsEnabled(kService);
            break;
        case 2:
            WLIBServiceIsPackage(kService);
            break;
        default:
            readServiceConfigInfo(static_cast<int>(choices.at(kServiceQuestion, 6)) - 3);
    }
    // Last: it moves an invalid base file aside.
    PWLIBSZLIST services = WLIBCSzListAlloc(0);
    WLIBServiceEnum(&services);
    WLIBCSzListFree(services);
}

// The settings asked through a key of their own; each reads the
// configuration (or its cache) again.
void askClusterSetting(unsigned question) {
    char name[HA_HOSTNAME_SIZE];
    char value[HA_CONF_VALUE_SIZE];
    const int kNodes[] = {HA_NODE_LOCAL, HA_NODE_REMOTE, HA_NODE_HOST0, HA_NODE_HOST1};
    switch (question) {
        case 0:
            HAConfFileValueGet(HA_CONF_FILE, "ha_hostname", value);
            break;
        case 1:
            HAHostnameConfGet(name, sizeof(name));
            break;
        case 2:
            HAHeartbeatIfGet(name, sizeof(name));
            break;
        case 3:
            HAMainIfGet(name, sizeof(name));
            break;
        case 4:
        case 5:
            HAGetSn(static_cast<int>(question) - 4, name, sizeof(name));
            break;
        case 6:
            HAHostDirectionGet();
            break;
        case 7:
        case 8:
        case 9:
        case 10: {
            const int node = kNodes[question - 7];
            if (HANodeHostnameGet(node, name, sizeof(name))) HANodeCrmStatusGet(name);
            HANodeStatusGet(node);
            break;
        }
        default: {
            HAConfRecord record;
            memset(&record, 0, sizeof(record));
            HAConfRead(&record);
        }
    }
}

void readCluster(const Choices &choices) {
    char value[HA_CONF_VALUE_SIZE];
    for (size_t i = 0; i < kMaxConfLookups && choices.has(kConfLookups + 2 * i + 1); ++i) {
        const size_t place = kConfLookups + 2 * i;
        HAConfGet(static_cast<int>(choices.at(place, HA_CONF_TYPE_INVALID + 1)),
                  static_cast<int>(choices.at(place + 1, 14)), value, sizeof(value));
    }
    askClusterSetting(choices.at(kClusterQuestion, 12));
    char saved[HA_HOSTNAME_SIZE] = {};
    HASavedHostnameGet(saved);
    std::set<std::string> nodes;
    HACrmNodeList(&nodes);
    for (const std::string &member : nodes) HACrmIsResourceRunningOn(member.c_str(), "IP");
    HACrmIsResourceRunning(choices.at(kResource, 2) == 0 ? "IP" : "DRBD");
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return TidewellFuzz::mutateSectionFields(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    removeFiles();
    TidewellFuzz::clearProgramOutputs();
    // Only the readers of the files the input gives run: each reads its files
    // many times over, so an input about one of them runs much faster.
    bool volumes = false, services = false, cluster = false;
    for (const auto &section : TidewellFuzz::splitSections(data, size)) {
        const std::string &name = section.first;
        auto file = kFiles.find(name);
        if (file != kFiles.end()) {
            TidewellFuzz::writeFileOrDie(file->second, section.second.data(),
                                         section.second.size());
            gWritten.push_back(file->second);
        } else
            TidewellFuzz::setProgramOutput(name, section.second);
        const bool volumeFile = name == "volumetab" || name == "mounts";
        const bool serviceFile = name.rfind("service.", 0) == 0;
        volumes |= volumeFile;
        services |= serviceFile;
        cluster |= !volumeFile && !serviceFile;
    }
    const Choices choices(TidewellFuzz::leadingText(data, size));
    if (volumes) {
        readVolumes(choices);
        readMounts(choices);
    }
    if (services) readServices(choices);
    if (cluster || !choices.empty()) readCluster(choices);
    return 0;
}
