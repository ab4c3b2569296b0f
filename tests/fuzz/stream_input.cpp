/*
 * Walks a stream's commands by their length fields to rewrite CRCs in a copy, and puts bytes
 * behind a descriptor for code that reads from one.
 */
#include "stream_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "fuzz_support.h"
#include "stream_format.h"

namespace TidewellFuzz {

std::string withValidCrcs(const uint8_t *data, size_t size) {
    using namespace TidewellBtrfs;
    std::string bytes(reinterpret_cast<const char *>(data), size);
    auto *p = reinterpret_cast<uint8_t *>(&bytes[0]);
    size_t at = kStreamHeaderSize;
    while (at + kCommandHeaderSize <= size) {
        size_t length = le32(p + at);
        // The loop condition keeps this subtraction from wrapping, so a huge length ends the walk.
        if (length > size - at - kCommandHeaderSize) break;
        putLe32(p + at + 6, commandCrc(p + at, p + at + kCommandHeaderSize, length));
        at += kCommandHeaderSize + length;
    }
    return bytes;
}

int inputFile(const std::string &bytes) {
    static const int fd = memfd_create("stream-input", MFD_CLOEXEC);
    mustSucceed(fd >= 0, "memfd_create");
    // Cuts off what a longer earlier input left in the shared file.
    mustSucceed(ftruncate(fd, static_cast<off_t>(bytes.size())) == 0, "ftruncate input");
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        mustSucceed(n > 0, "write input");
        at += static_cast<size_t>(n);
    }
    // pwrite does not move the offset, so the previous reader's position is reset here.
    mustSucceed(lseek(fd, 0, SEEK_SET) == 0, "seek input");
    return fd;
}

}  // namespace TidewellFuzz
