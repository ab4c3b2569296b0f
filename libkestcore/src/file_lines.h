// The line loop shared by the readers of settings and text files.
#pragma once

#include <stddef.h>

#include <functional>

namespace kestcore {

// What a line visitor answers: go on, stop reading, or give up.
enum class LineStep { Next, Stop, Fail };

// How reading the lines ended. The reader records nothing: each caller
// records an open failure under its own source name.
enum class LinesEnd { Done, OpenFailed, ReadFailed, Failed };

// Hands each line of the file at path, of any length and with its line feed
// kept, to visit along with its length. Done when the lines ran out or visit
// stopped, Failed when visit gave up.
LinesEnd forEachFileLine(const char *path,
                         const std::function<LineStep(char *line, size_t len)> &visit);

}  // namespace kestcore
