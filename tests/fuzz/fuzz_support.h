// Small helpers shared by the fuzz targets: the input as a file, and scratch
// directories that the targets own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TidewellFuzz {

// The input as an anonymous in-memory file, read from its start; its path
// (/proc/self/fd/N) serves readers that take a path.
class MemoryFile {
public:
    MemoryFile(const void *data, size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// Stops the run when a step of the target's own setup fails (the target's
// fault, not a finding).
void mustSucceed(bool ok, const char *what);

// Writes a whole file, replacing it; aborts when it cannot (the target's own
// fault, not a finding).
void writeFileOrDie(const std::string &path, const void *data, size_t size);

// A fresh directory of this process under /dev/shm, removed at exit.
const std::string &processScratchDir();

// Removes everything below the directory without following any link.
void emptyDirectory(int dirFd);

// Stops the run with a message: a fuzz target's own checks are findings too.
[[noreturn]] void finding(const std::string &what);

}  // namespace TidewellFuzz
