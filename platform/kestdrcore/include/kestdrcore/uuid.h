#pragma once

#include <string>

namespace KestDRCore {

// A new random (version 4) UUID as 36 lower-case characters; "" on failure.
std::string GenerateUUID();

// True when text is a UUID in that form (any version, either case): what a
// name taken from outside must be before it becomes part of a path.
bool IsUUID(const std::string &text);

}  // namespace KestDRCore
