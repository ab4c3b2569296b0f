/*
 * Accepts port numbers from 1 to 65535, so 0 and 65536 are refused.
 */
#include "webapi/api_validator.h"

namespace KEST {

bool APIValidator::IsPort(int port) { return port >= 1 && port <= 65535; }

}  // namespace KEST
