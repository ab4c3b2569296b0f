/*
 * Looks up one number in a key=value text file by scanning it whole, so the last line with the key
 * wins; an unreadable file gives the default.
 */
#include "board_answers.h"

#include <cstdlib>
#include <fstream>

namespace TidewellBoard {

long Answers::get(const std::string &key, long def) const {
    std::ifstream in(path_);
    std::string line;
    long value = def;
    while (std::getline(in, line)) {
        size_t sign = line.find('=');
        if (sign == std::string::npos || line.compare(0, sign, key) != 0 || sign != key.size())
            continue;
        // Base 0 also reads a leading zero as octal: 010 gives 8.
        value = std::strtol(line.c_str() + sign + 1, nullptr, 0);
    }
    return value;
}

}  // namespace TidewellBoard
