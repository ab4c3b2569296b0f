/*
 * Writes and reads the data part of a string record through the instance's open file: a length
 * prefix with its low byte first, then that many bytes of text. Export takes its string from the
 * front of the subclass's queue and import appends to the back, so strings keep their order. Both
 * directions keep _size at the number of data bytes handled so far.
 */
#include "exportfile/records/cmd_string.h"

#include <cstring>

#include "exportfile/log.h"

namespace KestBtrfsReplica {

namespace {

bool writeLength(FILE *f, uint32_t length) {
    unsigned char raw[kStringLenSize];
    for (size_t i = 0; i < kStringLenSize; ++i) {
        raw[i] = static_cast<unsigned char>(length >> (8 * i));
    }
    return fwrite(raw, 1, sizeof(raw), f) == sizeof(raw);
}

bool readLength(FILE *f, uint32_t &length) {
    unsigned char raw[kStringLenSize];
    if (fread(raw, 1, sizeof(raw), f) != sizeof(raw)) {
        return false;
    }
    length = 0;
    // The last byte read is the highest, so the loop runs downwards: 2, 1, 0, 0 gives 258. The
    // index is signed because an unsigned one would never drop below 0.
    for (int i = kStringLenSize - 1; i >= 0; --i) {
        length = (length << 8) | raw[i];
    }
    return true;
}

}  // namespace

int SnapImportExportCmdString::doExport(uint64_t &written) {
    std::deque<std::string> &queue = GetDataQueue();
    if (queue.empty()) {
        SNAP_IE_LOG("Failed to BAD PARAMETERS, in cmd [%d]", GetCmdType());
        return 1;
    }
    FILE *f = file();
    if (f == nullptr) {
        return 1;
    }
    std::string text = queue.front();
    // The string leaves the queue before anything is written, so a failed write does not put it
    // back.
    queue.pop_front();
    // Text ends at its first NUL even when the string holds more: "ab", NUL, "c" is written with
    // length 2.
    uint32_t length = static_cast<uint32_t>(strnlen(text.data(), text.size()));
    if (!writeLength(f, length)) {
        SNAP_IE_LOG("Failed to write data len to pFile");
        return 1;
    }
    _size = kStringLenSize;
    if (length > maxWrittenLength()) {
        SNAP_IE_LOG("Failed to cmd [%d] string len [%u] >= buf size", GetCmdType(), length);
        return 1;
    }
    if (length > 0 && fwrite(text.data(), 1, length, f) != length) {
        SNAP_IE_LOG("Failed to data to pFile");
        return 1;
    }
    _size = kStringLenSize + length;
    written = _size;
    return 0;
}

int SnapImportExportCmdString::doImport(uint64_t dataSize) {
    _size = 0;
    FILE *f = file();
    if (f == nullptr) {
        return 1;
    }
    uint32_t length = 0;
    if (!readLength(f, length)) {
        SNAP_IE_LOG("Failed to read string data len from input file");
        return 1;
    }
    _size = kStringLenSize;
    // Must come before the text is read, since the buffer below holds kMaxStringLen bytes.
    if (length > kMaxStringLen) {
        SNAP_IE_LOG("Failed to cmd string len [%u] >= buf size", length);
        return 1;
    }
    // The length must fill the record exactly; otherwise the reader and the
    // container would disagree on where the next record starts.
    if (dataSize != kStringLenSize + static_cast<uint64_t>(length)) {
        SNAP_IE_LOG("Failed to cmd string len [%u] does not match data size [%llu]", length,
                    static_cast<unsigned long long>(dataSize));
        return 1;
    }
    char text[kMaxStringLen];
    if (length > 0 && fread(text, 1, length, f) != length) {
        SNAP_IE_LOG("Failed to read string data from input file");
        return 1;
    }
    _size += length;
    // The buffer has no closing NUL, so the length has to bound the scan.
    GetDataQueue().emplace_back(text, strnlen(text, length));
    return 0;
}

}  // namespace KestBtrfsReplica
