// The distribution's own btrfs program, which this tool stands in front of.
#pragma once

#include <string>
#include <vector>

namespace TidewellBtrfs {

constexpr const char *kStockBtrfs = "/usr/bin/btrfs";

// Runs the stock program with the same arguments in place of this process.
[[noreturn]] void execStock(char **argv);

// The stock "send" argument vector for one subvolume.
std::vector<std::string> stockSendArgs(const std::string &subvolume, const std::string &parent,
                                       const std::vector<std::string> &clones,
                                       const std::vector<std::string> &extra = {});

}  // namespace TidewellBtrfs
