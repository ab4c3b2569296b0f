// The core library's pipe runner answered in process: a program run through
// WLIBCPopen/WLIBCPopenv gives the output the target set for its name (the
// last component of its path) and exits 0; a program with no output set
// cannot be started. Linked into a target, these definitions take the place
// of the library's own, so a reader of a tool's output runs without a child.
#pragma once

#include <string>

namespace TidewellFuzz {

void setProgramOutput(const std::string &program, const std::string &output);
void clearProgramOutputs();

}  // namespace TidewellFuzz
