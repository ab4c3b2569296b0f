// The snapshot metadata files, in a scratch directory: the storage layer's
// state files of a share or volume (metadata sections, lock counts and
// settings, read, changed and written back), and the replicas' metadata
// file of an export or import (one section per snapshot, each turned into
// the JSON the replica stores). The input names its files as sections
// (sections.h):
//
//   snap_meta, snap_lock, settings    the storage layer's state files
//   snapmeta                          the replicas' section file
//
// What the layer writes must read back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "json_ext.h"
#include "kestbtrfsreplica/utils.h"
#include "kestcore/kestcore.h"
#include "section_file.h"
#include "sections.h"
#include "snapshot/snap_store.h"
#include "state/state_file.h"

namespace {

struct Hash {
    PWLIBSZHASH p = WLIBCSzHashAlloc(0);
    ~Hash() { WLIBCSzHashFree(p); }
};

KestStorage::SnapHolder gHolder;
std::string gSnapMeta;
// The files an input fills, by section name.
std::map<std::string, std::string> gInputFiles;

// Snapshot names worth asking for: some the layer refuses, and the first
// members of the state files. Files that name none hold nothing a name would
// read: the inputs that do reach the absent names (one file naming what the
// other lacks).
std::set<std::string> namesIn(const std::map<std::string, std::string> &files) {
    std::set<std::string> names;
    for (const char *file : {"snap_meta", "snap_lock"}) {
        auto text = files.find(file);
        Json::Value value;
        if (text != files.end() && JsonExt::fromString(text->second, value) && value.isObject())
            for (const std::string &name : value.getMemberNames()) {
                // Each name costs several synced writes: a few say as much.
                if (names.size() >= 4) break;
                names.insert(name);
            }
    }
    names.insert({"", "..", "a/b"});
    return names;
}

void readState(const std::set<std::string> &names) {
    bool released = false;
    for (const std::string &name : names) {
        const char *snap = name.c_str();
        Hash meta;
        if (KestStorage::metaGet(gHolder, snap, &meta.p) == 0) {
            KestStorage::defaultAttributes(&meta.p);
            Json::Value json;
            KestBtrfsReplica::Utils::hashToJson(meta.p, json);
        }
        KestStorage::lockCount(gHolder, snap, "fuzz");
        // Changes go through the same reading, and must read back.
        if (KestStorage::setMetaValue(gHolder, snap, "desc", "fuzzed") == 0) {
            Hash back;
            if (KestStorage::metaGet(gHolder, snap, &back.p) != 0 ||
                WLIBCSzHashGetValue(back.p, "desc") == nullptr ||
                std::string(WLIBCSzHashGetValue(back.p, "desc")) != "fuzzed")
                TidewellFuzz::finding("a metadata value set does not read back: " + name);
        }
        if (KestStorage::changeLock(gHolder, snap, "fuzz", 1) == 0 &&
            KestStorage::lockCount(gHolder, snap, "fuzz") < 1)
            TidewellFuzz::finding("a lock taken does not count: " + name);
        // Releasing reads what the take wrote, whatever the input held: one
        // release per input reaches all it can.
        if (!released && KestStorage::changeLock(gHolder, snap, "fuzz", 0) == 0) {
            released = true;
            if (KestStorage::lockCount(gHolder, snap, "fuzz") != 0)
                TidewellFuzz::finding("a lock released still counts: " + name);
        }
    }
    KestStorage::reachMax(gHolder);
    KestStorage::updateCount(gHolder, 1);
}

// Each section read reads the whole file again: the first few sections and
// the last (read past every line before it) reach what the others would.
int nextSectionRead(int i, int count) {
    constexpr int kFirst = 4;
    return i + 1 < kFirst ? i + 1 : std::max(i + 1, count - 1);
}

void readSectionFile() {
    PWLIBSZLIST names = WLIBCSzListAlloc(0);
    if (WLIBCFileEnumSection(gSnapMeta.c_str(), &names) >= 0) {
        for (int i = 0; i < names->nItem; i = nextSectionRead(i, names->nItem)) {
            Hash section;
            if (WLIBCFileGetSection(gSnapMeta.c_str(), WLIBCSzListGet(names, i), &section.p) < 0)
                continue;
            Json::Value json;
            KestBtrfsReplica::Utils::hashToJson(section.p, json);
        }
    }
    WLIBCSzListFree(names);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const std::string &scratch = TidewellFuzz::processScratchDir();
    gHolder.stateDir = scratch + "/state";
    gHolder.snapDir = scratch + "/snapshots";
    gHolder.source = scratch + "/share";
    gHolder.volume = scratch;
    gSnapMeta = scratch + "/share.snapmeta";
    mkdir(gHolder.stateDir.c_str(), 0700);
    for (const char *file :
         {KestStorage::kMetaFile, KestStorage::kLocksFile, KestStorage::kSettingsFile})
        gInputFiles[file] = gHolder.stateDir + "/" + file;
    gInputFiles["snapmeta"] = gSnapMeta;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Every file an input may fill starts absent; the layer's empty lock
    // files stay, as they do on a system.
    for (const auto &file : gInputFiles) unlink(file.second.c_str());
    const auto files = TidewellFuzz::splitSections(data, size);
    for (const auto &file : files) {
        auto path = gInputFiles.find(file.first);
        if (path != gInputFiles.end())
            TidewellFuzz::writeFileOrDie(path->second, file.second.data(), file.second.size());
    }
    readState(namesIn(files));
    readSectionFile();
    return 0;
}
