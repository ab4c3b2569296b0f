// Small fixtures of the core library's tests.
#pragma once

#include <string>

#include "kestcore/error.h"

namespace kestcoretest {

// A private directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string &path, const std::string &content);
std::string readFile(const std::string &path);

// Clears the calling thread's error record.
inline void clearError() { WLIBCErrSetEx(0, nullptr, 0); }

}  // namespace kestcoretest
