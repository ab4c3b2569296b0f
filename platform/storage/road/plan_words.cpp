#include "road/plan_words.h"

#include <cctype>

namespace KestStorage {

namespace {

// A plan holds the newest snapshot both its sites share under this tag and
// its id.
const char kRetentionLockPrefix[] = "kestdr-retention-";

}  // namespace

bool IsPlanId(const std::string &id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id)
        if (!isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

std::string PlanOfRetentionLock(const std::string &owner) {
    const std::string prefix = kRetentionLockPrefix;
    if (owner.compare(0, prefix.size(), prefix) != 0) return "";
    const std::string id = owner.substr(prefix.size());
    return IsPlanId(id) ? id : "";
}

}  // namespace KestStorage
