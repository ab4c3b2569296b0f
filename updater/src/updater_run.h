// Running the updater's commands without a shell: argument vectors in the
// working directory, output redirections opened here, and a private scratch
// directory for the lists that the commands collect.
#pragma once

#include <string>
#include <vector>

namespace updt {

// The program's exit status, or -1 when it could not run or was killed.
int run(const char *path, const std::vector<const char *> &args);

// The list lines naming name ("grep -i") into out (appended or replaced): grep's exit status,
// or -1 when out cannot be written.
int grepInto(const char *name, const char *list, const std::string &out, bool append);

bool exists(const std::string &path);
bool isRegular(const std::string &path);

// A directory of mode 0700 below /tmp, removed with its files at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    bool ok() const { return !path_.empty(); }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace updt
