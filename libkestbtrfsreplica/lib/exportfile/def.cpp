/*
 * Converts record headers between the in-memory struct and their 20-byte file form, and checks a
 * record's claimed size against the bytes available. Reading and writing go through a local buffer
 * with fields at offsets 0, 4, 8 and 12, so neither host byte order nor struct padding reaches the
 * file.
 */
#include "exportfile/def.h"

namespace KestBtrfsReplica {

static_assert(kExportVersionTagSize == 18, "the tag is 17 characters and a NUL");

namespace {

void putLe(unsigned char *out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

uint64_t getLe(const unsigned char *in, int width) {
    uint64_t value = 0;
    // Starts at the highest byte, so in[0] ends up lowest: the bytes 14 00 00 00 (hex) give 0x14,
    // which is 20.
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | in[i];
    }
    return value;
}

}  // namespace

void ExportHeaderEncode(const CMDExportHeader &header, unsigned char out[kExportHeaderSize]) {
    putLe(out, header.type, 4);
    putLe(out + 4, header.ignorable, 4);
    putLe(out + 8, header.metaSize, 4);
    putLe(out + 12, header.dataSize, 8);
}

CMDExportHeader ExportHeaderDecode(const unsigned char in[kExportHeaderSize]) {
    CMDExportHeader header;
    header.type = static_cast<uint32_t>(getLe(in, 4));
    header.ignorable = static_cast<uint32_t>(getLe(in + 4, 4));
    header.metaSize = static_cast<uint32_t>(getLe(in + 8, 4));
    header.dataSize = getLe(in + 12, 8);
    return header;
}

bool ExportHeaderRead(FILE *file, CMDExportHeader &header) {
    unsigned char raw[kExportHeaderSize];
    if (fread(raw, 1, sizeof(raw), file) != sizeof(raw)) {
        return false;
    }
    header = ExportHeaderDecode(raw);
    return true;
}

bool ExportHeaderWrite(FILE *file, const CMDExportHeader &header) {
    unsigned char raw[kExportHeaderSize];
    ExportHeaderEncode(header, raw);
    return fwrite(raw, 1, sizeof(raw), file) == sizeof(raw);
}

bool ExportRecordFits(const CMDExportHeader &header, uint64_t room) {
    if (room < kExportHeaderSize) {
        return false;
    }
    room -= kExportHeaderSize;
    if (header.metaSize > room) {
        return false;
    }
    // metaSize is at most room here, so the subtraction cannot wrap, while metaSize + dataSize
    // could. With room 100 and metaSize 28, 80 bytes remain after the header and dataSize may be
    // at most 52.
    return header.dataSize <= room - header.metaSize;
}

}  // namespace KestBtrfsReplica
