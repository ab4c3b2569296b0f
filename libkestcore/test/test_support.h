// Small fixtures of the core library's tests.
#pragma once

#include <functional>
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

// Runs body in a forked child and answers its exit status (-1 when killed).
int inChild(const std::function<int()> &body);

// Clears the calling thread's error record.
inline void clearError() { WLIBCErrSetEx(0, nullptr, 0); }

}  // namespace kestcoretest
