// A program's arguments as execv and the core library's popen take them: the
// strings owned here, with a null-terminated array of pointers into them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace KestBtrfsReplica {

class ArgVector {
public:
    ArgVector(std::initializer_list<std::string> args) : _args(args) {}
    explicit ArgVector(std::vector<std::string> args) : _args(std::move(args)) {}

    void add(const std::string &arg) { _args.push_back(arg); }
    // "btrfs send" options of an incremental stream: "-p PARENT" unless the
    // parent is empty, and "-c CLONE" for each clone source.
    void addParentAndClones(const std::string &parent, const std::vector<std::string> &clones) {
        if (!parent.empty()) _args.insert(_args.end(), {"-p", parent});
        for (const std::string &clone : clones) _args.insert(_args.end(), {"-c", clone});
    }

    // Valid until the arguments change or this object ends.
    char *const *argv() {
        _pointers.clear();
        for (std::string &arg : _args) _pointers.push_back(&arg[0]);
        _pointers.push_back(nullptr);
        return _pointers.data();
    }

private:
    std::vector<std::string> _args;
    std::vector<char *> _pointers;
};

}  // namespace KestBtrfsReplica
