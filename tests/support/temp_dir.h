// A private scratch directory for a test, removed with everything in it, and
// the whole content of a file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

namespace TidewellTest {

class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/tidewell-test.XXXXXX";
        const char *made = mkdtemp(templ);
        EXPECT_NE(nullptr, made);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        if (!path_.empty()) system(("rm -rf '" + path_ + "'").c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// "" when the file cannot be read.
inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace TidewellTest
