/*
 * Writes and checks the fixed-size block that identifies an export file and its format version,
 * and passes the record nested behind it to the SnapshotManage command. The writing and the
 * reading method must agree on the same byte offsets. Trouble with the block gives 30, while a
 * nested record of the wrong type gives 1.
 */
#include "exportfile/records/cmd_version.h"

#include <cstring>

#include "exportfile/log.h"
#include "exportfile/records/cmd_snapshot_manage.h"

namespace KestBtrfsReplica {

namespace {

void putU32(unsigned char *out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

uint32_t getU32(const unsigned char *in) {
    // The top byte is widened before its shift, since 0x80 << 24 does not fit a signed int; the
    // lower three bytes cannot reach that far.
    return in[0] | (in[1] << 8) | (in[2] << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace

SnapImportExportCmdVersion::SnapImportExportCmdVersion(SnapImportExportInstance &instance,
                                                       bool enabled)
    : SnapImportExportDecoratorBase(instance, enabled) {}

SnapImportExportCmdVersion *SnapImportExportCmdVersion::Create(SnapImportExportInstance &instance) {
    auto *cmd = new SnapImportExportCmdVersion(instance, true);
    // This is the child that processCmd later asks for by its type.
    cmd->AddCommands(SnapImportExportCmdSnapshotManage::Create(instance));
    return cmd;
}

int SnapImportExportCmdVersion::Import(CMDExportHeader header) {
    return ImportWithoutDependency(header);
}

int SnapImportExportCmdVersion::writeCmdMeta(CMDExportHeader) {
    FILE *f = file();
    // Zeroed first, so the bytes that neither the tag nor the numbers cover are written as 0. The
    // major version takes bytes 20 to 23 and the minor version 24 to 27, low byte first.
    unsigned char meta[kVersionMetaSize] = {};
    memcpy(meta, kExportVersionTag, kExportVersionTagSize);
    putU32(meta + 20, kExportMajorVersion);
    putU32(meta + 24, kExportMinorVersion);
    if (f == nullptr || fwrite(meta, 1, sizeof(meta), f) != sizeof(meta)) {
        SNAP_IE_LOG("Failed to write version header meta");
        return 30;
    }
    return 0;
}

int SnapImportExportCmdVersion::readAndProcessCmdMeta(CMDExportHeader) {
    FILE *f = file();
    unsigned char meta[kVersionMetaSize];
    if (f == nullptr || fread(meta, 1, sizeof(meta), f) != sizeof(meta)) {
        SNAP_IE_LOG("Failed to read version header meta");
        return 30;
    }
    // Bytes 18 and 19 carry nothing and are not looked at.
    if (memcmp(meta, kExportVersionTag, kExportVersionTagSize) != 0) {
        SNAP_IE_LOG("Failed to check version header meta");
        return 30;
    }
    uint32_t major = getU32(meta + 20);
    uint32_t minor = getU32(meta + 24);
    // The major version must be equal, so an older file is refused just as a newer one is.
    if (major != kExportMajorVersion) {
        SNAP_IE_LOG(
            "Failed Export major version [%d] not match Import major version [%d], can't import.",
            static_cast<int>(major), static_cast<int>(kExportMajorVersion));
        return 30;
    }
    // A different minor version is logged and the import goes on.
    if (minor != kExportMinorVersion) {
        SNAP_IE_LOG(
            "Warning Export minor version [%d] not match Import minor version [%d], Some data may "
            "be lose",
            static_cast<int>(minor), static_cast<int>(kExportMinorVersion));
    }
    return 0;
}

int SnapImportExportCmdVersion::processCmd(CMDExportHeader header) {
    if (header.type != CMD_SNAPSHOT_MANAGE) {
        SNAP_IE_LOG("Failed to NULL cmd [%u]", header.type);
        return 1;
    }
    return importNested(GetCmdByType(CMD_SNAPSHOT_MANAGE), header, 1);
}

}  // namespace KestBtrfsReplica
