/*
 * Wraps the file's content in a digest check. An export has its data in place first and then fills
 * in the digest ahead of it. An import reads the stored digest into _stored and compares it either
 * at once, in a separate pass before the nested records are read, or at the end of doImport, with
 * a digest that ran in _instance._digest meanwhile. Both ways compare through matches(), and
 * _digestCheck in the run state keeps the verdict.
 */
#include "exportfile/records/cmd_data_integrity.h"

#include <cstdlib>
#include <cstring>

#include "exportfile/core.h"
#include "exportfile/log.h"
#include "exportfile/records/cmd_version.h"
#include "exportfile/running_digest.h"
#include "send/signal_handler.h"

namespace KestBtrfsReplica {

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

// Flushes first because the digest reads through the descriptor and would miss bytes still
// buffered in the stream.
bool SnapImportExportCmdDataIntegrity::digest(uint64_t size, std::string &hex) {
    FILE *f = file();
    if (f == nullptr || fflush(f) != 0) {
        return false;
    }
    off64_t start = ftello64(f);
    RunningDigest md5;
    return start >= 0 && md5.begin(fileno(f), static_cast<uint64_t>(start), size) &&
           md5.finish(hex) && fseeko64(f, start + static_cast<off64_t>(size), SEEK_SET) == 0;
}

// Needs the data already written behind a gap left for the meta. With the meta at 100 and 33 bytes
// long, the digest covers the data from 133 on; the text then goes in at 100, which leaves the
// stream at 133, not at the end of the data.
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
    // The size test above counts the terminating NUL, which c_str() supplies and which is written
    // along with the digits.
    if (fseeko64(f, metaPos, SEEK_SET) != 0 ||
        fwrite(hex.c_str(), 1, kDataIntegrityMetaSize, f) != kDataIntegrityMetaSize) {
        SNAP_IE_LOG("Failed to write integrityHeader header meta");
        return 31;
    }
    return 0;
}

int SnapImportExportCmdDataIntegrity::readAndProcessCmdMeta(CMDExportHeader header) {
    FILE *f = file();
    if (f == nullptr || fread(_stored, 1, sizeof(_stored), f) != sizeof(_stored)) {
        SNAP_IE_LOG("Failed to read integrityHeader header meta");
        return 31;
    }
    off64_t start = ftello64(f);
    if (start < 0) {
        SNAP_IE_LOG("Failed to read data from file[0x%04X %s:%d]", WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 31;
    }
    // Stays Pending until a digest is compared or cannot be computed; a stopped import leaves it
    // so.
    _instance._digestCheck = DigestCheck::Pending;
    // Snapshots that wait hidden until the end are checked in the same pass
    // that receives them.
    if (_instance._verifyWhileReading) {
        if (!_instance._digest.begin(fileno(f), static_cast<uint64_t>(start), header.dataSize)) {
            _instance._digestCheck = DigestCheck::Failed;
            return 31;
        }
        return 0;
    }
    std::string hex;
    if (!digest(header.dataSize, hex)) {
        _instance._digestCheck = DigestCheck::Failed;
        SNAP_IE_LOG("Failed to read data from file[0x%04X %s:%d]", WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 31;
    }
    if (!matches(hex)) {
        return 31;
    }
    // The separate pass left the stream behind the data. With data from 133 and 1000 bytes long it
    // stands at 1133 and must return to 133, where the nested records begin.
    if (fseeko64(f, start, SEEK_SET) != 0) {
        SNAP_IE_LOG("Failed to seek file with value [%llu] from set",
                    static_cast<unsigned long long>(start));
        return 31;
    }
    return 0;
}

bool SnapImportExportCmdDataIntegrity::matches(const std::string &hex) {
    // The length is tested first so that memcmp stays within hex; the comparison takes in the NUL,
    // so the stored text must end there too.
    if (hex.size() + 1 != kDataIntegrityMetaSize ||
        memcmp(_stored, hex.c_str(), kDataIntegrityMetaSize) != 0) {
        // The stored bytes come from the file and may hold no NUL, so the length is bounded by the
        // array.
        std::string shown(_stored, strnlen(_stored, sizeof(_stored)));
        SNAP_IE_LOG("Failed to check md5, expect [%s] actually [%s]", shown.c_str(), hex.c_str());
        _instance._digestCheck = DigestCheck::Failed;
        return false;
    }
    _instance._digestCheck = DigestCheck::Matched;
    return true;
}

// With no running digest the verdict was reached earlier and the nested result stands. Otherwise a
// mismatch turns even a result of 0 into 31, while a match keeps the nested result, so a snapshot
// that failed with 13 still reports 13.
int SnapImportExportCmdDataIntegrity::doImport(uint64_t dataSize) {
    int ret = SnapImportExportDecoratorBase::doImport(dataSize);
    if (!_instance._digest.active()) {
        return ret;
    }
    // Also after a failed record the rest is digested: a damaged file is
    // told apart from a good one whose snapshot failed.
    if (SignalHandler::isStopRequested()) {
        _instance._digest.abandon();
        return ret;
    }
    std::string hex;
    if (!_instance._digest.finish(hex)) {
        _instance._digestCheck = DigestCheck::Failed;
        SNAP_IE_LOG("Failed to read data from file[0x%04X %s:%d]", WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 31;
    }
    return matches(hex) ? ret : 31;
}

int SnapImportExportCmdDataIntegrity::processCmd(CMDExportHeader header) {
    // Another type fails with 1 here instead of being skipped.
    if (header.type != CMD_VERSION) {
        SNAP_IE_LOG("Failed to NULL cmd [%u]", header.type);
        return 1;
    }
    return importNested(GetCmdByType(CMD_VERSION), header, 1);
}

}  // namespace KestBtrfsReplica
