// Private helpers of the core library's source files.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "kestcore/error.h"

// Each source file defines kSource, the name its failures are recorded under.
#define KC_ERR(code) WLIBCErrSetEx((code), kSource, __LINE__)
// Log line with the library's "%s:%d " prefix.
#define KC_LOG(prio, fmt, ...) syslog((prio), "%s:%d " fmt, kSource, __LINE__, ##__VA_ARGS__)

namespace kestcore {

// Writes line to the system log at level (the sink of summed lines).
inline void logLine(int level, const std::string &line) { syslog(level, "%s", line.c_str()); }

// Owns a stdio stream.
class File {
public:
    explicit File(FILE *f = nullptr) : f_(f) {}
    ~File() { reset(); }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    FILE *get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    FILE *release() {
        FILE *f = f_;
        f_ = nullptr;
        return f;
    }
    void adopt(FILE *f) {
        reset();
        f_ = f;
    }
    // Closes now; answers fclose's result (0 when nothing was open).
    int reset() {
        int rc = 0;
        if (f_) rc = fclose(f_);
        f_ = nullptr;
        return rc;
    }

private:
    FILE *f_;
};

// Owns a descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Owns a malloc'd block.
template <typename T>
class Malloced {
public:
    explicit Malloced(T *p = nullptr) : p_(p) {}
    ~Malloced() { free(p_); }
    Malloced(const Malloced &) = delete;
    Malloced &operator=(const Malloced &) = delete;
    T *get() const { return p_; }
    T **address() { return &p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T *release() {
        T *p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T *p_;
};

// Owns a directory stream.
class Dir {
public:
    explicit Dir(DIR *d) : d_(d) {}
    ~Dir() {
        if (d_) closedir(d_);
    }
    Dir(const Dir &) = delete;
    Dir &operator=(const Dir &) = delete;
    DIR *get() const { return d_; }
    explicit operator bool() const { return d_ != nullptr; }

private:
    DIR *d_;
};

// One line of a stream at a time, of any length, line feed kept.
class LineReader {
public:
    explicit LineReader(FILE *f) : f_(f) {}
    ~LineReader() { free(buf_); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    // The next line, or null at the end of the stream or on a read error.
    char *next() {
        len_ = getline(&buf_, &cap_, f_);
        return len_ < 0 ? nullptr : buf_;
    }
    ssize_t length() const { return len_; }
    bool failed() const { return ferror(f_) != 0; }

private:
    FILE *f_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
    ssize_t len_ = -1;
};

// A settings-file line whose very first character marks a comment.
inline bool isCommentLine(const char *line) { return line[0] == ';' || line[0] == '#'; }

// Writes a replacement of a file: a "%s.XXXXXX" temporary copy in the same
// directory, finished by flush, fsync, the old owner and mode, and a rename.
// The temporary name is removed on every path that did not rename it. Each
// step answers 0 or the failure code of the error record; the caller records
// it under its own source name.
class FileReplacement {
public:
    explicit FileReplacement(const char *path) : path_(path) {}
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    int create();
    FILE *stream() const { return out_.get(); }

    // Copies the lines of in, letting edit(line) drop or rewrite each first:
    // edit answers -1 to have the line copied as it is, 0 when it dealt with
    // the line, or a failure code. Answers 0, that code, WLIBC_ERR_WRITE, or
    // readFailure when reading failed.
    template <typename Edit>
    int copyLines(FILE *in, int readFailure, Edit edit);
    // Ends an unterminated last line, so that appended lines start anew.
    int endLastLine();
    // Owner, group and permission bits that the replacement gets.
    int finish(uid_t uid, gid_t gid, mode_t mode);

private:
    const char *path_;
    char *tmp_ = nullptr;
    File out_;
    bool lastLineEnded_ = true;
};

template <typename Edit>
int FileReplacement::copyLines(FILE *in, int readFailure, Edit edit) {
    LineReader reader(in);
    while (char *line = reader.next()) {
        size_t len = static_cast<size_t>(reader.length());
        lastLineEnded_ = line[len - 1] == '\n';
        int rc = edit(line);
        if (rc > 0) return rc;
        if (rc < 0 && fwrite(line, 1, len, out_.get()) != len) return WLIBC_ERR_WRITE;
    }
    return reader.failed() ? readFailure : 0;
}

// Opens a settings file for reading and reads its status: 0, WLIBC_ERR_NOT_EXIST
// when there is no such file, or the failure code (a directory cannot be opened).
int openSettingsFile(const char *path, File *in, struct stat *st);

}  // namespace kestcore
