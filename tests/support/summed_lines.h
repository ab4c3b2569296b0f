// What a log tells of one kind of summed line: the line itself once, or
// "N more <summary>" for N more of it; and how often a text stands in it.
#pragma once

#include <cstddef>
#include <regex>
#include <sstream>
#include <string>

namespace TidewellTest {

struct Told {
    unsigned long events = 0;  // what the lines tell of, counts added up
    unsigned long lines = 0;
    unsigned long whole = 0;  // lines that told one event in full
};

// whole: text of the full line (a part of it that every such line holds);
// summary: what its counted lines name after "N more " (a regular expression).
inline Told toldOf(const std::string &log, const std::string &whole, const std::string &summary) {
    Told told;
    std::istringstream in(log);
    std::regex more("(\\d+) more " + summary + "$");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, more)) {
            told.events += std::stoul(m[1]);
            told.lines++;
        } else if (line.find(whole) != std::string::npos) {
            told.events++;
            told.lines++;
            told.whole++;
        }
    }
    return told;
}

// How often text stands in log.
inline size_t timesIn(const std::string &log, const std::string &text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
}

}  // namespace TidewellTest
