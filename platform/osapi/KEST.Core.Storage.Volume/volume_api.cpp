// KEST.Core.Storage.Volume: this unit's volumes (version 1).
//   "list" {"offset", "limit", "location": "internal"} answers
//          {"volumes": [volume...], "offset", "total"}: the mounted internal
//          volumes in volume order, a page of them.
//   "get"  {"volume_path"} answers {"volume": volume}; a path that is not
//          the mount point of a volume answers kNoSuchVolume.
// A volume: {"volume_path", "fs_type", "size_total_byte", "size_free_byte",
// "writable"}.
#include <string>

#include "kest_volume.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"

namespace KestOSVolumeWebAPI {

const int kBadParameters = 101;
const int kNoSuchVolume = 4300;
// The page size when the request gives no "limit".
const int kDefaultLimit = 1000;

// Shared by List and Get, so a volume has the same members in both answers.
Json::Value VolumeToJson(const KESTVOLInfo &info) {
    Json::Value volume(Json::objectValue);
    volume["volume_path"] = info.svi_mountpoint;
    volume["fs_type"] = KESTFSTypeName(info.svi_fsType);
    // The cast picks the 64-bit JSON integer, so sizes above 4 GiB keep their full value.
    volume["size_total_byte"] = static_cast<Json::UInt64>(info.svi_totalsize);
    volume["size_free_byte"] = static_cast<Json::UInt64>(info.svi_freesize);
    volume["writable"] = info.svi_writeable != 0;
    return volume;
}

class VolumeAPI {
public:
    // Walks the whole list even after the page is full, because "total" counts the volumes of the
    // list and not those of the page. An offset past the end gives an empty page and the true
    // total.
    static void List(KEST::APIRequest *request, KEST::APIResponse *response) {
        auto offset = request->GetAndCheckInt("offset", KEST::APIRequest::PARAM_OPTIONAL, nullptr);
        auto limit = request->GetAndCheckInt("limit", KEST::APIRequest::PARAM_OPTIONAL, nullptr);
        auto location =
            request->GetAndCheckString("location", KEST::APIRequest::PARAM_OPTIONAL, nullptr);
        const int first = offset.IsSet() ? offset.Get() : 0;
        const int count = limit.IsSet() ? limit.Get() : kDefaultLimit;
        // Negative numbers are refused, while a limit of 0 is allowed and answers just the total.
        // "internal" is the one location accepted, matching the fixed DEV_LOC_INTERNAL of the
        // enumeration below.
        if (offset.IsInvalid() || limit.IsInvalid() || location.IsInvalid() || first < 0 ||
            count < 0 || (location.IsSet() && location.Get() != "internal")) {
            response->SetError(kBadParameters);
            return;
        }
        Json::Value volumes(Json::arrayValue);
        int total = 0;
        KESTVOLINFOLIST *list = KESTMountVolAllEnum(0, DEV_LOC_INTERNAL, 0);
        // total doubles as the index of the current volume. With five volumes, offset 2 and limit
        // 2, the volumes at index 2 and 3 are appended, then the size check stops further ones
        // while total runs on to 5.
        for (const KESTVOLINFOLIST *v = list; v != nullptr; v = v->next, ++total)
            if (total >= first && static_cast<int>(volumes.size()) < count)
                volumes.append(VolumeToJson(v->sInfo));
        // The page holds JSON copies of the records, so the list can go before the answer is sent.
        KESTMountVolInfoFree(list);
        Json::Value data(Json::objectValue);
        data["volumes"] = volumes;
        data["offset"] = first;
        data["total"] = total;
        response->SetSuccess(data);
    }

    static void Get(KEST::APIRequest *request, KEST::APIResponse *response) {
        auto path =
            request->GetAndCheckString("volume_path", KEST::APIRequest::PARAM_REQUIRED, nullptr);
        if (path.IsInvalid()) {
            response->SetError(kBadParameters);
            return;
        }
        KESTVOLInfo info{};
        // Any failure of the lookup answers kNoSuchVolume, whatever its cause; the error code is
        // not examined.
        if (KESTMountVolInfoGet(path.Get().c_str(), &info) != 0) {
            response->SetError(kNoSuchVolume);
            return;
        }
        Json::Value data(Json::objectValue);
        data["volume"] = VolumeToJson(info);
        response->SetSuccess(data);
    }
};

}  // namespace KestOSVolumeWebAPI

namespace {

// The entry of nulls marks the end of the table, so new methods go above it.
const APITableEntry gTable[] = {
    {"KEST.Core.Storage.Volume", 1, "list", KestOSVolumeWebAPI::VolumeAPI::List},
    {"KEST.Core.Storage.Volume", 1, "get", KestOSVolumeWebAPI::VolumeAPI::Get},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
