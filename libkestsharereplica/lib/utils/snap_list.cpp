// A share's snapshots as JSON, through the platform's listing selectors;
// hidden snapshots are never listed.
#include <algorithm>

#include "handles.h"
#include "kest_share_snapshot.h"
#include "kestsharereplica/utils.h"
#include "share_log.h"

namespace KestShareReplica {

using namespace detail;

// Called back through the selector that processListSnap registers. query is the address of that
// caller's JSON object passed as an integer, so the object must be alive whenever this runs. It
// reads "additional" and appends one entry to "snapshots".
int Utils::KESTSnapFillAttrSelector(const char *snap, const WLIBSZHASH *attrs,
                                    unsigned long query) {
    Json::Value &q = *reinterpret_cast<Json::Value *>(query);
    Json::Value entry(Json::objectValue);
    entry["time"] = snap;
    // Read through a const reference because a plain lookup would insert a null "additional" into
    // the caller's object.
    const Json::Value &additional = static_cast<const Json::Value &>(q)["additional"];
    if (additional.isArray())
        for (const Json::Value &name : additional) {
            if (!name.isString()) continue;
            const char *value = WLIBCSzHashGetValue(attrs, name.asCString());
            // An attribute the snapshot lacks is given as "", so each name asked for appears in
            // the entry.
            entry[name.asString()] = value != nullptr ? value : "";
        }
    q["snapshots"].append(entry);
    return 1;
}

// query is input and output at once: "attr", "time" and "additional" steer the listing,
// "snapshots" receives it.
bool Utils::processListSnap(const KESTSHARE *share, Json::Value &query) {
    List names(WLIBCSzListAlloc(1024));
    if (!names) {
        SHARE_LOG(LOG_ERR, "WLIBCSzListAlloc failed.");
        return false;
    }
    if (!query.isObject()) query = Json::Value(Json::objectValue);
    SnapEnum selectors;
    if (KESTShareSnapSelectorAdd(selectors.ptr(), KESTSnapFillAttrSelector,
                                 reinterpret_cast<unsigned long>(&query)) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to add fill attr selector [0x%04X %s:%d]", SHARE_CORE_ERR);
        return false;
    }
    // Anything but an array is replaced, so a lone string here is dropped. The filter on hidden
    // snapshots is then appended to whatever the caller gave.
    if (!query["attr"].isArray()) query["attr"] = Json::Value(Json::arrayValue);
    query["attr"].append("!hide==true");
    for (const char *kind : {"attr", "time"}) {
        const Json::Value &filters = query[kind];
        if (!filters.isArray()) continue;
        for (const Json::Value &filter : filters) {
            if (!filter.isString()) continue;
            const int rc = kind[0] == 'a'
                               ? KESTShareSnapAttrSelector(selectors.ptr(), filter.asCString())
                               : KESTShareSnapTimeSelector(selectors.ptr(), filter.asCString());
            // One refused filter fails the call, as going on without it would list more than was
            // asked for.
            if (rc < 0) {
                SHARE_LOG(LOG_ERR, "Failed to add selector (%s) [0x%04X %s:%d]", filter.asCString(),
                          SHARE_CORE_ERR);
                return false;
            }
        }
    }
    // Must be emptied before the listing starts, because the callback only appends and older
    // entries would otherwise remain.
    query["snapshots"] = Json::Value(Json::arrayValue);
    if (KESTShareSnapList(share, selectors.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to list share(%s) snapshots [0x%04X %s:%d]",
                  share != nullptr ? share->szName : "", SHARE_CORE_ERR);
        return false;
    }
    return true;
}

bool Utils::hasMember(const std::vector<std::string> &list, const std::string &name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace KestShareReplica
