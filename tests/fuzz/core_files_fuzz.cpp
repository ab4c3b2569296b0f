// The core library's readers of the system's own files and tools' output, at
// their fixed paths in a mount namespace of this process (nothing outside it
// changes): the volume table, the mount table (a file in place of
// /proc/mounts), the service configuration files of every layer, the
// high-availability configuration file and status files, and the output of
// the cluster tools (answered in process, popen_stand_in.h). The input names
// its files as sections (sections.h); the bytes before the first section
// pick the configuration keys looked up (readCluster).
//
//   volumetab, mounts, service.base, service.override, service.runtime,
//   service.other (a second service), ha.conf, ha_node_status, ha.hostname,
//   crm_node, crm_resource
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
}

void removeFiles() {
    for (const auto &file : kFiles) unlink(file.second.c_str());
}

void readVolumes() {
    KESTVolumeTableRow *rows = nullptr;
    if (KESTVolumeTableEnum(&rows, nullptr, nullptr) >= 0 && rows != nullptr) {
        for (int onlyFirst = 0; onlyFirst < 2; ++onlyFirst) {
            KESTVOLINFOLIST *list = nullptr;
            if (KESTVolumeInternalInfoListGet(&list, rows, onlyFirst, 1) >= 0)
                KESTMountVolInfoFree(list);
        }
        for (const KESTVolumeTableRow *row = rows; row != nullptr; row = row->next) {
            KESTVolumePathInfo info;
            KESTVolumePathInfoGet(row->szMountPoint, &info);
            KESTVolumeId id;
            KESTVolumePathParse(row->szMountPoint, &id);
        }
        KESTVolumeTableFree(rows);
    }
    KESTMountVolInfoFree(KESTMountVolAllEnum(0, 0xff, 1));
    KESTMountVolInfoFree(KESTMountVolInfoEnum(1, 0));
}

void readMounts() {
    for (int flags : {0, KESTFS_MOUNT_RW, KESTFS_MOUNT_RO}) {
        KESTFS_MOUNT_FILTER filter = {flags == 0 ? nullptr : "/volume", flags};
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
    FS_INFO *info = nullptr;
    if (FSInfoGet("/volume1", &info) == 0) FSInfoFree(info);
}

void readServices() {
    char buf[256];
    WLIBServiceCfgConfigPathGet(WLIBSERVICE_CFG_BASE, kService, buf, sizeof(buf));
    for (const auto &file : kFiles)
        if (file.first.rfind("service.", 0) == 0) WLIBServiceCfgValidate(file.second.c_str());
    for (int layer : {WLIBSERVICE_CFG_BASE, WLIBSERVICE_CFG_OVERRIDE, WLIBSERVICE_CFG_RUNTIME}) {
        if (json_object *root = WLIBServiceCfgRootObjectGet(kService, layer)) json_object_put(root);
    }
    if (json_object *merged = WLIBServiceCfgMergedObjectGet(kService)) {
        PWLIBSZLIST list = WLIBCSzListAlloc(0);
        for (const char *key : {"depend", "required-by", "config", "name"})
            WLIBServiceCfgListGetFromArray(merged, key, &list);
        WLIBCSzListFree(list);
        json_object_put(merged);
    }
    for (const char *key : {"name", "runkey", "type", "depend", "package"})
        WLIBServiceCfgStringValueGet(kService, key, buf, sizeof(buf));
    int runKey = 0;
    WLIBServiceCfgServiceRunkeyGet(kService, &runKey);
    WLIBServiceIsEnabled(kService);
    WLIBServiceIsPackage(kService);
    for (int id = 0; id < 3; ++id) {
        PWLIBSZLIST list = WLIBCSzListAlloc(0);
        WLIBServiceCfgConfigInfoGet(kService, id, &list);
        WLIBCSzListFree(list);
    }
    PWLIBSZLIST services = WLIBCSzListAlloc(0);
    WLIBServiceCfgEnum(&services);
    WLIBServiceEnum(&services);
    WLIBCSzListFree(services);
}

// Each configuration lookup reads the files again, so the input picks a few:
// pairs of bytes (type, index) from the text before its first section; an
// odd first byte also reads the whole record.
void readCluster(const std::string &picks) {
    char value[HA_CONF_VALUE_SIZE];
    for (size_t i = 0; i + 1 < picks.size() && i < 16; i += 2)
        HAConfGet(static_cast<unsigned char>(picks[i]) % (HA_CONF_TYPE_INVALID + 1),
                  static_cast<unsigned char>(picks[i + 1]) % 14, value, sizeof(value));
    if (!picks.empty() && (picks[0] & 1) != 0) {
        HAConfRecord record;
        memset(&record, 0, sizeof(record));
        HAConfRead(&record);
    }
    HAConfFileValueGet(HA_CONF_FILE, "ha_hostname", value);
    char name[HA_HOSTNAME_SIZE];
    HAHostnameConfGet(name, sizeof(name));
    HAHeartbeatIfGet(name, sizeof(name));
    HAMainIfGet(name, sizeof(name));
    HAGetSn(0, name, sizeof(name));
    HAGetSn(1, name, sizeof(name));
    HAHostDirectionGet();
    for (int node : {HA_NODE_LOCAL, HA_NODE_REMOTE, HA_NODE_HOST0, HA_NODE_HOST1}) {
        if (HANodeHostnameGet(node, name, sizeof(name))) HANodeCrmStatusGet(name);
        HANodeStatusGet(node);
    }
    char saved[HA_HOSTNAME_SIZE] = {};
    HASavedHostnameGet(saved);
    std::set<std::string> nodes;
    HACrmNodeList(&nodes);
    for (const std::string &node : nodes) HACrmIsResourceRunningOn(node.c_str(), "IP");
    HACrmIsResourceRunning("IP");
    HACrmIsResourceRunning("DRBD");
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
        if (file != kFiles.end())
            TidewellFuzz::writeFileOrDie(file->second, section.second.data(),
                                         section.second.size());
        else
            TidewellFuzz::setProgramOutput(name, section.second);
        const bool volumeFile = name == "volumetab" || name == "mounts";
        const bool serviceFile = name.rfind("service.", 0) == 0;
        volumes |= volumeFile;
        services |= serviceFile;
        cluster |= !volumeFile && !serviceFile;
    }
    const std::string picks = TidewellFuzz::leadingText(data, size);
    if (volumes) {
        readVolumes();
        readMounts();
    }
    if (services) readServices();
    if (cluster || !picks.empty()) readCluster(picks);
    return 0;
}
