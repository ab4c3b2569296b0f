/*
 * Checks a UUID by position alone: 36 characters, dashes at indexes 8, 13, 18 and 23, and hex
 * digits elsewhere, with the version digit left unexamined.
 */
#include "kestdrcore/uuid.h"

namespace KestDRCore {

namespace {

// ASCII alone, whatever the locale says.
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool IsUUID(const std::string &text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
        if (dash ? text[i] != '-' : !isHexDigit(text[i])) return false;
    }
    return true;
}

}  // namespace KestDRCore
