/*
 * Turns the additional JSON value of a record into two share names and a flag.
 */
#include "share_sides.h"

namespace KestShareReplica {

namespace {

std::string text(const Json::Value &object, const char *key) {
    const Json::Value &v = object[key];
    return v.isString() ? v.asString() : std::string();
}

}  // namespace

ShareSides shareSidesOf(const Json::Value &additional) {
    ShareSides sides;
    if (!additional.isObject()) return sides;
    // Presence alone sets the flag, so a non-string "srcshare" gives true with an empty name.
    sides.isShareReplica = additional.isMember("srcshare");
    sides.srcShare = text(additional, "srcshare");
    sides.dstShare = text(additional, "dstshare");
    return sides;
}

}  // namespace KestShareReplica
