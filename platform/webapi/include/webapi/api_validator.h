// Validators that handlers and callers share.
#pragma once

namespace KEST {

class APIValidator {
public:
    // A TCP or UDP port number: 1 to 65535.
    static bool IsPort(int port);
};

}  // namespace KEST
