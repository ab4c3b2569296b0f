/*
 * Turns an error code into a short English text through one constant table, with a fallback that
 * keeps the number visible for codes the table lacks.
 */
#include <map>

#include "kestdrcore/error.h"

namespace KestDRCore {
namespace ERR {

std::string ToString(int code) {
    // Built on the first call and only read after that; C++11 makes this initialisation
    // thread-safe, so concurrent callers need no lock. Keep the codes unique, because a map holds
    // just one entry per key.
    static const std::map<int, const char *> texts = {
        {0, "success"},
        {100, "no answer"},
        {101, "malformed request"},
        {102, "unknown API"},
        {103, "unknown method"},
        {104, "unsupported version"},
        {105, "permission denied"},
        {401, "bad parameter"},
        {402, "cannot allocate credential handle"},
        {403, "login without credential"},
        {404, "credential not stored"},
        {407, "operation in progress"},
        {500, "connection unreachable"},
        {501, "login refused"},
        {502, "login refused: account disabled"},
        {503, "login refused: access denied"},
        {504, "login refused: one-time code required"},
        {505, "login refused: one-time code wrong"},
        {506, "cannot set credential item"},
        {507, "unknown node"},
        {509, "no session from peer"},
        {511, "cannot create node session"},
        {512, "cannot remove sessions"},
        {516, "invalid credential"},
        {518, "credential belongs to another node"},
        {519, "credential or node information not found"},
        {520, "no usable sender"},
        {522, "no usable connection"},
        {523, "login failed"},
        {524, "credential library error"},
        {525, "no privilege"},
        {526, "secure connection failed"},
        {527, "user does not exist"},
        {528, "session not found"},
    };
    auto it = texts.find(code);
    if (it != texts.end()) return it->second;
    // The codes have gaps, and those land here: 508 gives "unknown error 508", so the result is
    // never empty and the log still shows which code came.
    return "unknown error " + std::to_string(code);
}

}  // namespace ERR
}  // namespace KestDRCore
