// Time-based one-time codes (six digits, 30-second steps, HMAC-SHA-256):
// what an account that asks for a second factor must give at login.
#pragma once

#include <ctime>
#include <string>

namespace KEST {

class Totp {
public:
    // A new random secret as hex text.
    static std::string NewSecret();
    // The code of the step that holds `when`; "" for a secret that is not hex.
    static std::string Code(const std::string &secretHex, time_t when);
    // True when `code` is the code of `when`'s step or of a neighbouring one
    // (clock drift between the two sides).
    static bool Verify(const std::string &secretHex, const std::string &code, time_t when);
};

}  // namespace KEST
