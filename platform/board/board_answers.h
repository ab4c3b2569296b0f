// What the board stand-in answers: key=value lines of the answer file, read
// anew for every request so that a test can change them between calls.
//   hw_command_result, power_on_result   ioctl results (default 0)
//   bios_query                           result of the BIOS query (default 0)
//   superio                              Super I/O register value read (default 0)
//   mtd_type, mtd_flags, mtd_size, mtd_erasesize, mtd_writesize, mtd_oobsize
#pragma once

#include <string>

namespace TidewellBoard {

class Answers {
public:
    explicit Answers(std::string path) : path_(std::move(path)) {}
    // The number under key (decimal, or hex with 0x), or def.
    long get(const std::string &key, long def = 0) const;

private:
    std::string path_;
};

}  // namespace TidewellBoard
