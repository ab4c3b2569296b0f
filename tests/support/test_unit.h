// A simulated NAS unit for integration tests, made and torn down by the
// unit sandbox script. Each object makes a unit with a unique name, so tests
// running in parallel never share one.
#pragma once

#include <string>
#include <vector>

namespace TidewellTest {

struct RunResult {
    int status = -1;  // exit status, or -1 when the command could not run
    std::string out;  // standard output
};

// Runs argv on the host, capturing standard output; stderr passes through.
RunResult runCommand(const std::vector<std::string> &argv);

// Quotes one word for bash.
std::string shellQuote(const std::string &word);

class Unit {
public:
    // volumes: sizes of /volume1, /volume2, ... (empty: one of 1G).
    explicit Unit(const std::string &tag, const std::vector<std::string> &volumes = {});
    ~Unit();
    Unit(const Unit &) = delete;
    Unit &operator=(const Unit &) = delete;

    bool ok() const { return ok_; }
    const std::string &name() const { return name_; }
    std::string statePath() const;

    // Runs a bash script inside the unit.
    RunResult sh(const std::string &script) const;
    // Runs a program inside the unit.
    RunResult exec(const std::vector<std::string> &argv) const;
    // Lines logged to /dev/log inside the unit so far.
    std::string syslog() const;
    // Tears the unit down now; answers whether that succeeded.
    bool destroy();

    // A block device node at a fixed name inside the unit (such as
    // "/dev/kestboot2"), backed by an image with an ext2 or ext4 file system
    // on a loop device of its own; answers whether it was made.
    bool addBlockDevice(const std::string &node, const std::string &fsType,
                        const std::string &size) const;

    // Joins two units with a veth pair; the addresses live in a /24.
    static bool join(const Unit &a, const Unit &b, const std::string &addrA = "10.77.0.1",
                     const std::string &addrB = "10.77.0.2");

private:
    std::string name_;
    bool ok_ = false;
};

std::string unitScript();

}  // namespace TidewellTest
