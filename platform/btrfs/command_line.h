// The tool's own subcommands and their arguments. Anything else goes to the
// stock program untouched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "receiver.h"
#include "send_filter.h"
#include "size_estimator.h"

namespace TidewellBtrfs {

enum class Subcommand { Stock, Send, Receive, ReceiveCount, SendSize };

struct CommandLine {
    Subcommand subcommand = Subcommand::Stock;
    SendOptions send;
    ReceiveOptions receive;
    std::string countPath;  // receive -G
    SizeOptions size;
};

// False with a message for a subcommand of ours whose arguments are wrong.
bool parseCommandLine(const std::vector<std::string> &args, CommandLine &out, std::string &error);

}  // namespace TidewellBtrfs
