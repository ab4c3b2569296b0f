// The two shares of a share replica record, read from its additional value:
// {"srcshare": share on this unit, "dstshare": share on the other side}.
#pragma once

#include <json/json.h>

#include <string>

namespace KestShareReplica {

struct ShareSides {
    std::string srcShare;
    std::string dstShare;
    bool isShareReplica = false;  // an object with "srcshare"
};

// Members of another type than string read as empty.
ShareSides shareSidesOf(const Json::Value &additional);

}  // namespace KestShareReplica
