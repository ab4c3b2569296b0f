// The updater's readers of a patch and of the unit, in a mount namespace of
// this process: the patch's and the system's version files and the version
// gate over them, the patch's checksum list (entries, names, totals and the
// trailer) with the files it names and the checksum program's answers
// (in process, popen_stand_in.h), and the key store file on the boot
// partition. The input names its files as sections (sections.h):
//
//   VERSION            the patch's version file
//   system.VERSION     the system's version file, system.kestinfo the system's settings
//   checksum.kest      the patch's checksum list
//   file:NAME          a file of the patch named NAME (one path component)
//   cksum              what the checksum program prints for every file
//   vault              the key store file
//   vault.sized        the key store file, its text repeated or cut to the
//                      store's size: the store's reading past its size check
//                      is reached without a length kept exact by the mutator
//
// Half the mutations change one line, one blank-separated field or one item
// of a field of one file as a whole (field_mutator.h): a byte change of the
// whole input seldom lands at the start or the end of a short number or name
// of the checksum list or a version file, where their readers go wrong.
//
// A key store sealed by the updater itself must open again. The unit's key
// comes from its serial number, network addresses and processor, which a
// host lacks: here the key is fixed (the derivation is not a reader of
// outside input), so the store's own reading runs.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "field_mutator.h"
#include "fuzz_support.h"
#include "kestcore/patch.h"
#include "popen_stand_in.h"
#include "private_tree.h"
#include "sections.h"
#include "updater/updater.h"
#include "updater/updater_flash.h"
#include "updater/updater_hooks.h"

using TidewellFuzz::mustSucceed;

// The key derivation answered in process with fixed values.
namespace {

bool fill(unsigned char *out, size_t length, unsigned char value) {
    if (out == nullptr) return false;
    memset(out, value, length);
    return true;
}

}  // namespace

bool PKIVaultDeriveKey(unsigned char key[PKI_VAULT_KEY_SIZE]) {
    return fill(key, PKI_VAULT_KEY_SIZE, 0x11);
}
bool PKIVaultDeriveLegacyKey(unsigned char key[PKI_VAULT_KEY_SIZE]) {
    return fill(key, PKI_VAULT_KEY_SIZE, 0x22);
}
bool PKIVaultHashSerial(unsigned char *out, size_t length) { return fill(out, length, 0x33); }
bool PKIVaultHashMacs(unsigned char *out, size_t length) { return fill(out, length, 0x44); }
bool PKIVaultHashCpuId(unsigned char *out, size_t length) { return fill(out, length, 0x55); }

namespace {

std::string gPatch, gRoot;

bool plainName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos && name.size() < 200;
}

void prepare() {
    TidewellFuzz::enterPrivateTree();
    const std::string mem = TidewellFuzz::processScratchDir() + "/mem";
    // /tmp stays readable (the fuzzer's own files may lie there), its changes in memory.
    mustSucceed(mkdir((mem + "/tmp-upper").c_str(), 0755) == 0 &&
                    mkdir((mem + "/tmp-work").c_str(), 0755) == 0,
                "mkdir tmp overlay");
    const std::string options =
        "lowerdir=/tmp,upperdir=" + mem + "/tmp-upper,workdir=" + mem + "/tmp-work";
    mustSucceed(mount("tidewell-fuzz-tmp", "/tmp", "overlay", 0, options.c_str()) == 0,
                "overlay over /tmp");
    mkdir("/tmp/bootmnt", 0755);
    gPatch = mem + "/patch";
    gRoot = mem + "/root";
    for (const std::string &dir : {gPatch, gRoot, gRoot + "/etc.defaults"})
        mustSucceed(mkdir(dir.c_str(), 0755) == 0, "mkdir");
}

std::string storeSized(const std::string &text) {
    std::string store(PKI_VAULT_SIZE, '\0');
    for (size_t i = 0; !text.empty() && i < store.size(); ++i) store[i] = text[i % text.size()];
    return store;
}

void readVersions() {
    UPDTVersionInfo system;
    UPDTPatchVersionInfo patch;
    memset(&system, 0, sizeof(system));
    memset(&patch, 0, sizeof(patch));
    int systemErr = 0, patchErr = 0;
    bool haveSystem = UPDTGetSystemInfo(gRoot.c_str(), &system, &systemErr) == 0;
    bool havePatch = UPDTGetPatchInfo(gPatch.c_str(), &patch, &patchErr) == 0;
    if (!haveSystem || !havePatch) return;
    for (int network = 0; network < 2; ++network) {
        int err = 0;
        UPDTCheckVersion(&system, &patch, network, 1 - network, &err);
    }
}

void readVault(const std::string *given) {
    if (given != nullptr) {
        TidewellFuzz::writeFileOrDie(PKI_VAULT_PATH, given->data(), given->size());
        PKIVaultLoad();
        unsigned char record[PKI_VAULT_RECORD_SIZE];
        PKIVaultLoadLegacy(record, sizeof(record));
    }
    // The store round trip: what is sealed opens.
    unsigned char record[PKI_VAULT_RECORD_SIZE] = {};
    if (given != nullptr) memcpy(record, given->data(), std::min(given->size(), sizeof(record)));
    if (PKIVaultFlush(record, sizeof(record)) && !PKIVaultLoad())
        TidewellFuzz::finding("a key store the updater sealed does not open");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (const std::string &dir : {gPatch, gRoot + "/etc.defaults"}) {
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        TidewellFuzz::emptyDirectory(fd);
        close(fd);
    }
    unlink(PKI_VAULT_PATH);
    TidewellFuzz::clearProgramOutputs();
    const auto files = TidewellFuzz::splitSections(data, size);
    const std::string *vault = nullptr;
    std::string sized;
    for (const auto &file : files) {
        const std::string &name = file.first;
        const std::string &text = file.second;
        std::string path;
        if (name == "VERSION" || name == KEST_CHECKSUM_LIST_NAME)
            path = gPatch + "/" + name;
        else if (name == "system.VERSION")
            path = gRoot + "/etc.defaults/VERSION";
        else if (name == "system.kestinfo")
            path = gRoot + "/etc.defaults/kestinfo.conf";
        else if (name.rfind("file:", 0) == 0 && plainName(name.substr(5)))
            path = gPatch + "/" + name.substr(5);
        else if (name == "cksum")
            TidewellFuzz::setProgramOutput("cksum", text);
        else if (name == "vault")
            vault = &text;
        else if (name == "vault.sized")
            vault = &(sized = storeSized(text));
        if (!path.empty()) TidewellFuzz::writeFileOrDie(path, text.data(), text.size());
    }
    readVersions();
    KESTChecksumListVerify(gPatch.c_str());
    const char *const listed[] = {"VERSION", "zImage", "rd.gz", "kestboot.tgz", nullptr};
    UPDTVerifyPatchTrust(gPatch.c_str(), listed);
    readVault(vault);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return TidewellFuzz::mutateSectionFields(data, size, maxSize, seed);
}
