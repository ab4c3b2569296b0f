#include "section_file_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace SectionFile {

namespace {

std::string trim(const std::string &text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::string out = text.substr(begin, end - begin);
    if (out.size() >= 2 && out.front() == '"' && out.back() == '"') {
        out = out.substr(1, out.size() - 2);
    }
    return out;
}

bool writeAll(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool sectionName(const std::string &line, std::string &name) {
    if (line.empty() || line[0] != '[') return false;
    size_t last = line.find_last_not_of(" \t\r\n\v\f");
    if (last == std::string::npos || line[last] != ']') return false;
    name = line.substr(1, last - 1);
    return true;
}

bool keyValue(const std::string &line, std::string &key, std::string &value) {
    if (line.empty() || line[0] == ';' || line[0] == '#') return false;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return !key.empty();
}

bool readLines(const char *path, std::vector<std::string> &lines, bool &endsWithNewline,
               bool followLink) {
    // A writer never waits on what stands at the name (a pipe another user
    // put there would hold it for good): it reads a regular file or nothing.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    const bool readable = fd >= 0 && (followLink || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)));
    FILE *f = readable ? fdopen(fd, "r") : nullptr;
    if (f == nullptr) {
        if (fd >= 0) close(fd);
        return false;
    }
    lines.clear();
    endsWithNewline = true;
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) >= 0) {
        std::string line(buf, static_cast<size_t>(n));
        endsWithNewline = !line.empty() && line.back() == '\n';
        if (endsWithNewline) line.pop_back();
        lines.push_back(line);
    }
    bool ok = !ferror(f);
    free(buf);
    fclose(f);
    return ok;
}

bool replaceFile(const char *path, const std::vector<std::string> &lines) {
    struct stat st;
    bool existed = lstat(path, &st) == 0;
    if (existed && !S_ISREG(st.st_mode)) return false;
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) return false;
    std::string data;
    for (const std::string &line : lines) {
        data += line;
        data += '\n';
    }
    bool ok = writeAll(fd, data) && fsync(fd) == 0;
    if (ok && existed) {
        ok = fchown(fd, st.st_uid, st.st_gid) == 0 && fchmod(fd, st.st_mode & 0xfff) == 0;
    } else if (ok) {
        ok = fchmod(fd, 0644) == 0;
    }
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path) == 0;
    unlink(tmp.c_str());
    return ok;
}

}  // namespace SectionFile
