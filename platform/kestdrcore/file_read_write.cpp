/*
 * Stores and loads JSON values as whole files. Write fills a temporary file, syncs it, renames it
 * over the target and then syncs the directory; Read accepts only a regular file of bounded size
 * and parses its text.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "json_ext.h"
#include "kestdrcore/file.h"

namespace KestDRCore {
namespace File {

namespace {

// Files larger than this are not ours to read whole.
constexpr off_t kMaxFileBytes = 64 * 1024 * 1024;

bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so each round continues at the first unwritten
        // byte.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string directoryOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself durable.
void syncDirectory(const std::string &dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool Write(const std::string &path, const Json::Value &value) {
    if (path.empty() || path.back() == '/') return false;
    // The temporary file sits beside the target because rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return false;
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    const bool written =
        fchmod(fd, 0600) == 0 && writeAll(fd, JsonExt::toString(value) + "\n") && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    syncDirectory(directoryOf(path));
    return true;
}

bool Read(const std::string &path, Json::Value &value) {
    value = Json::Value();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes;
    std::string text;
    char buf[8192];
    while (ok) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        // Checked again while reading, since the file may grow after fstat. The negative test
        // comes first, which keeps -1 out of the unsigned sum.
        if (n < 0 || text.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxFileBytes))
            ok = false;
        // Zero is end of file and leaves ok true.
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok && JsonExt::fromString(text, value);
}

}  // namespace File
}  // namespace KestDRCore
