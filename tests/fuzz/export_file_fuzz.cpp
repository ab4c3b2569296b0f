// The export-file reader on any file: the names-only reader, and the full
// import tree (record nesting, sizes, strings, key-value records, the
// version and digest records, snapshot, parent and clone-source records, the
// stream record fed to a stand-in "btrfs receive") into a scratch volume in
// the private tree of private_tree.h. A mutated file almost never keeps its
// digest, so the full import reads each input with the outermost record's
// digest set right.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exportfile/snap_import.h"
#include "fuzz_support.h"
#include "private_tree.h"

using namespace KestBtrfsReplica;

namespace {

const char kToken[] = "0f0e0d0c-0b0a-4909-8807-060504030201";
constexpr uint32_t kIntegrityType = 15;
constexpr size_t kHeaderSize = 20;
constexpr size_t kDigestSize = 33;  // hex MD5 and its NUL

uint64_t le(const uint8_t *p, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// The input with the digest of an outermost integrity record recomputed over
// the bytes it covers.
std::string withValidDigest(const uint8_t *data, size_t size) {
    std::string bytes(reinterpret_cast<const char *>(data), size);
    if (size < kHeaderSize + kDigestSize || le(data, 4) != kIntegrityType ||
        le(data + 8, 4) != kDigestSize)
        return bytes;
    uint64_t covered = le(data + 12, 8);
    size_t start = kHeaderSize + kDigestSize;
    if (covered > size - start) return bytes;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data + start, covered, md, &length, EVP_md5(), nullptr);
    static const char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < length && i < 16; ++i) {
        bytes[kHeaderSize + 2 * i] = digits[md[i] >> 4];
        bytes[kHeaderSize + 2 * i + 1] = digits[md[i] & 15];
    }
    bytes[kHeaderSize + 32] = '\0';
    return bytes;
}

// The import run without its status and token bookkeeping.
class Import : public SnapImport {
public:
    int run(const std::string &file, const std::string &receiveDir, const std::string &snapDir,
            const std::string &metaFile) {
        std::vector<std::string> names;
        return doImportSnap(kToken, receiveDir, snapDir, file, metaFile, names);
    }
};

std::string gReceive, gSnaps, gMeta;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const std::string &volume = TidewellFuzz::enterPrivateTree();
    gReceive = volume + "/receive";
    gSnaps = volume + "/snapshots";
    gMeta = volume + "/meta";
    mkdir(gReceive.c_str(), 0755);
    mkdir(gSnaps.c_str(), 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    {
        TidewellFuzz::MemoryFile given(data, size);
        std::vector<std::string> names;
        SnapImport().getImportFileSnapshotNames(names, given.path());
    }
    std::string fixed = withValidDigest(data, size);
    TidewellFuzz::MemoryFile input(fixed.data(), fixed.size());
    Import().run(input.path(), gReceive, gSnaps, gMeta);
    int receive = open(gReceive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    TidewellFuzz::emptyDirectory(receive);
    close(receive);
    unlink(gMeta.c_str());
    return 0;
}
