// A private scratch directory, removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

// Owns one directory for its lifetime. When mkdtemp fails, the test records a failure and path_
// stays empty, which tells the destructor to remove nothing.
class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/kestdrcore-test.XXXXXX";
        const char *made = mkdtemp(templ);
        EXPECT_NE(nullptr, made);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        if (!path_.empty()) system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};
