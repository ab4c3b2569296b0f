// The iSCSI layer's record of a LUN, by uuid.
#pragma once

#include <string>

#include "kest_iscsi.h"

namespace KestDR {

// 0, TARGET_NOT_FOUND, or UNKNOWN when the store cannot be read.
int ReadLunRecord(const std::string &uuid, KESTISCSILUN &record);

}  // namespace KestDR
