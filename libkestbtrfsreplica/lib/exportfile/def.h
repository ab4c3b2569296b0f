// The snapshot export file: record header, record types and format constants.
// A file is one outermost record; a record is a 20-byte header, a fixed meta
// area and a data area that holds either a payload or further records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace KestBtrfsReplica {

enum SnapReplicaImportExport : uint32_t {
    CMD_CLONE_SOURCE = 0,
    CMD_NAME = 1,
    CMD_SNAPSHOT = 2,
    CMD_PARENT = 3,
    CMD_META_SECTION_FILE = 4,
    CMD_KEY_VALUE_PAIR = 5,
    CMD_KEY = 6,
    CMD_VALUE = 7,
    CMD_BTRFS_STREAM = 8,
    CMD_MAGIC = 9,
    CMD_SNAPSHOT_HEADER = 10,
    CMD_RUUID = 11,
    CMD_BTRFS_STREAM_DATA = 12,
    CMD_SNAPSHOT_MANAGE = 13,
    CMD_VERSION = 14,
    CMD_DATA_INTEGRITY = 15,
};

// On disk: little-endian, packed, dataSize at the unaligned offset 12. It is
// never cast onto file bytes; ExportHeaderEncode/Decode convert it.
struct CMDExportHeader {
    uint32_t type = 0;
    uint32_t ignorable = 0;
    uint32_t metaSize = 0;
    uint64_t dataSize = 0;
};

constexpr size_t kExportHeaderSize = 20;
constexpr uint32_t kVersionMetaSize = 28;
constexpr uint32_t kDataIntegrityMetaSize = 33;
constexpr char kExportVersionTag[] = "kest.share.export";
constexpr size_t kExportVersionTagSize = sizeof(kExportVersionTag);  // tag and its NUL
constexpr uint32_t kExportMajorVersion = 1;
constexpr uint32_t kExportMinorVersion = 0;
constexpr char kSnapshotMagic[] = "88602552018140387";
constexpr uint32_t kMaxWrittenNameLen = 254;
constexpr uint32_t kMaxStringLen = 1023;
constexpr uint32_t kStringLenSize = 4;

void ExportHeaderEncode(const CMDExportHeader &header, unsigned char out[kExportHeaderSize]);
CMDExportHeader ExportHeaderDecode(const unsigned char in[kExportHeaderSize]);

// One whole header at the stream's position; false on a short read or write.
bool ExportHeaderRead(FILE *file, CMDExportHeader &header);
bool ExportHeaderWrite(FILE *file, const CMDExportHeader &header);

// Whether a record with this header (header included) fits in `room` bytes.
// Sizes come from the file, so the sums are checked against overflow.
bool ExportRecordFits(const CMDExportHeader &header, uint64_t room);

}  // namespace KestBtrfsReplica
