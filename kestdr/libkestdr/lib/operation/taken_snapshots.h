// Snapshots DR plans took themselves (the only ones clear-all removes).
#pragma once

#include <string>

namespace KestDR {

bool RecordTakenSnapshot(int targetType, const std::string &targetId, const std::string &version);

}  // namespace KestDR
