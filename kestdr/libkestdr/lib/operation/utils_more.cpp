/*
 * Answers small questions about a unit's plans and volumes and turns their values into JSON.
 * SelectPlans builds one query from target type and id, and DRPlan::FromSqliteValues decodes each
 * row it returns. VolumeInfo is filled by GetVolumeInfo from the volume library and written out by
 * its ToJson. SyncRecord goes both ways between its fields and a JSON object.
 */
#include "json_ext.h"
#include "kest_volume.h"
#include "kestcore/platform_package.h"
#include "kestdr/err.h"
#include "kestdr/utils.h"
#include "plan_row.h"

namespace KestDR {
namespace Utils {

PlanStatus GetPlanLocalSiteStatus(const DRPlan &plan) { return PlanStatus(plan.GetStatus()); }

// The package's version as its INFO file gives it; "" when it cannot be read.
std::string GetLocalTidewellPkgVer() {
    char version[128] = "";
    return WLIBPackageVersionGet("Tidewell", version, sizeof version) == 0 ? version : "";
}

Json::Value VolumeInfo::ToJson() const {
    Json::Value json(Json::objectValue);
    json["path"] = path;
    json["total_size"] = static_cast<Json::UInt64>(totalBytes);
    json["free_size"] = static_cast<Json::UInt64>(freeBytes);
    json["fs_type"] = fsType;
    return json;
}

// Only the mount point of one of this unit's volumes has volume information.
bool GetVolumeInfo(const std::string &path, VolumeInfo &info) {
    KESTVOLInfo vol{};
    if (path.empty() || KESTMountVolInfoGet(path.c_str(), &vol) != 0) return false;
    info.path = path;
    info.totalBytes = vol.svi_totalsize;
    info.freeBytes = vol.svi_freesize;
    info.fsType = KESTFSTypeName(vol.svi_fsType);
    return true;
}

// Appends to plans without clearing it. A row that cannot be decoded does not stop the loop: with
// three rows, one of them lacking main_site, two plans are appended and the result is false. So
// false can come with usable plans, and true with none when no row matches.
bool SelectPlans(int targetType, const std::string &targetId, std::vector<DRPlan> &plans) {
    KestDRCore::SelectCommand select;
    select.SetTable(PlanSqliteTable());
    select.SetCondition(KestDRCore::SqliteAnd(KestDRCore::SqliteEqual("target_type", targetType),
                                              KestDRCore::SqliteEqual("target_id", targetId)));
    std::vector<KestDRCore::SqliteValueList> rows;
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.SelectRecords(select, rows)) return false;
    bool ok = true;
    for (const auto &row : rows) {
        DRPlan plan;
        if (plan.FromSqliteValues(row))
            plans.push_back(plan);
        else
            ok = false;
    }
    return ok;
}

}  // namespace Utils

// All three keys are required. They are read into a local record first, so a failed parse leaves
// this one as it was.
bool SyncRecord::FromResponse(const Json::Value &json) {
    SyncRecord r;
    int64_t t = 0;
    if (!JsonExt::getString(json, "path", r.path) ||
        !JsonExt::getString(json, "snapshot", r.snapshot) || !JsonExt::getInt64(json, "time", t))
        return false;
    r.time = t;
    *this = r;
    return true;
}

Json::Value SyncRecord::ToResponse() const {
    Json::Value json(Json::objectValue);
    json["path"] = path;
    json["snapshot"] = snapshot;
    json["time"] = static_cast<Json::Int64>(time);
    return json;
}

}  // namespace KestDR
