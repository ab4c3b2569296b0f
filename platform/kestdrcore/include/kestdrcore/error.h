#pragma once

#include <string>

namespace KestDRCore {
namespace ERR {

// A short English text for a node-library or framework error code, for logs.
std::string ToString(int code);

}  // namespace ERR
}  // namespace KestDRCore
