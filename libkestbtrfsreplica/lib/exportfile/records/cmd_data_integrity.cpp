#include "exportfile/records/cmd_data_integrity.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "exportfile/core.h"
#include "exportfile/log.h"
#include "exportfile/records/cmd_version.h"
#include "kestbtrfsreplica/utils.h"
#include "send/signal_handler.h"

namespace KestBtrfsReplica {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

// Large pieces keep the second pass over the file cheap.
constexpr size_t kDigestPiece = 1 << 20;

}  // namespace

SnapImportExportCmdDataIntegrity::SnapImportExportCmdDataIntegrity(
    SnapImportExportInstance &instance, bool enabled)
    : SnapImportExportDecoratorBase(instance, enabled) {}

SnapImportExportCmdDataIntegrity *SnapImportExportCmdDataIntegrity::Create(
    SnapImportExportInstance &instance) {
    auto *cmd = new SnapImportExportCmdDataIntegrity(instance, true);
    cmd->AddCommands(SnapImportExportCmdVersion::Create(instance));
    return cmd;
}

int SnapImportExportCmdDataIntegrity::Import(CMDExportHeader header) {
    return ImportWithoutDependency(header);
}

bool SnapImportExportCmdDataIntegrity::digest(uint64_t size, std::string &hex) {
    FILE *f = file();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (f == nullptr || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        return false;
    }
    std::vector<unsigned char> piece(kDigestPiece);
    while (size > 0) {
        // A stopped import ends here rather than after a full pass.
        if (SignalHandler::isStopRequested()) {
            return false;
        }
        size_t want = size < piece.size() ? static_cast<size_t>(size) : piece.size();
        if (fread(piece.data(), 1, want, f) != want) {
            WLIBCErrSetEx(0x0B00, "snap_import_export_decorator", __LINE__);
            return false;
        }
        if (EVP_DigestUpdate(ctx.get(), piece.data(), want) != 1) {
            return false;
        }
        size -= want;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &mdLen) != 1) {
        return false;
    }
    if (mdLen != 16) {
        return false;
    }
    std::unique_ptr<char, decltype(&free)> text(Utils::MD5ToString(md), &free);
    if (!text) {
        return false;
    }
    hex = text.get();
    return true;
}

int SnapImportExportCmdDataIntegrity::writeCmdMeta(CMDExportHeader header) {
    FILE *f = file();
    if (f == nullptr) {
        return 31;
    }
    off64_t metaPos = ftello64(f);
    std::string hex;
    if (metaPos < 0 || fseeko64(f, metaPos + kDataIntegrityMetaSize, SEEK_SET) != 0 ||
        !digest(header.dataSize, hex) || hex.size() + 1 != kDataIntegrityMetaSize) {
        SNAP_IE_LOG("Failed to write integrityHeader header meta");
        return 31;
    }
    if (fseeko64(f, metaPos, SEEK_SET) != 0 ||
        fwrite(hex.c_str(), 1, kDataIntegrityMetaSize, f) != kDataIntegrityMetaSize) {
        SNAP_IE_LOG("Failed to write integrityHeader header meta");
        return 31;
    }
    return 0;
}

int SnapImportExportCmdDataIntegrity::readAndProcessCmdMeta(CMDExportHeader header) {
    FILE *f = file();
    char stored[kDataIntegrityMetaSize];
    if (f == nullptr || fread(stored, 1, sizeof(stored), f) != sizeof(stored)) {
        SNAP_IE_LOG("Failed to read integrityHeader header meta");
        return 31;
    }
    off64_t start = ftello64(f);
    std::string hex;
    if (start < 0 || !digest(header.dataSize, hex)) {
        SNAP_IE_LOG("Failed to read data from file[0x%04X %s:%d]", WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 31;
    }
    if (hex.size() + 1 != kDataIntegrityMetaSize ||
        memcmp(stored, hex.c_str(), kDataIntegrityMetaSize) != 0) {
        std::string shown(stored, strnlen(stored, sizeof(stored)));
        SNAP_IE_LOG("Failed to check md5, expect [%s] actually [%s]", shown.c_str(), hex.c_str());
        return 31;
    }
    if (fseeko64(f, start, SEEK_SET) != 0) {
        SNAP_IE_LOG("Failed to seek file with value [%llu] from set",
                    static_cast<unsigned long long>(start));
        return 31;
    }
    return 0;
}

int SnapImportExportCmdDataIntegrity::processCmd(CMDExportHeader header) {
    if (header.type != CMD_VERSION) {
        SNAP_IE_LOG("Failed to NULL cmd [%u]", header.type);
        return 1;
    }
    return importNested(GetCmdByType(CMD_VERSION), header, 1);
}

}  // namespace KestBtrfsReplica
