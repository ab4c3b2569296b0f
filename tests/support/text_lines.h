// The lines of a program's output, without their line ends.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace TidewellTest {

inline std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

}  // namespace TidewellTest
