// Hard checks of LUNs: a LUN found through its file on the volume, by the
// uuid at the file's head.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kest_iscsi.h"
#include "kestdr/utils.h"
#include "plan_lookup.h"
#include "subcommands.h"
#include "tool_common.h"

namespace KestDRTool {

namespace {

// The word of a LUN type in its file path.
const char *LunTypeWord(int type) {
    static const struct {
        int type;
        const char *word;
    } kWords[] = {{3, "FILE"},       {7, "THIN"},        {15, "ADV"},     {31, "SINK"},
                  {47, "VDISK_ADV"}, {71, "BKP_THIN"},   {79, "BKP_ADV"}, {143, "CINDER"},
                  {263, "BLUN"},     {295, "VDISK_BLUN"}};
    for (const auto &w : kWords)
        if (w.type == type) return w.word;
    return "UNKNOWN";
}

// The LUN's file path from its record, formatted into a 4095-byte buffer;
// "" for a block LUN (type 1) or a path that does not fit.
std::string LunFilePath(const KESTISCSILUN &lun) {
    char path[4095] = {};
    int n = 0;
    if (lun.flags & 0x1)
        n = snprintf(path, sizeof path, "%s/@iSCSI/EP_unmap/%s", lun.szLocation, lun.szDirName);
    else if (lun.flags & 0x20)
        n = snprintf(path, sizeof path, "%s/@iSCSI/tmp/%s/%s_%05d", lun.szLocation, lun.szDirName,
                     lun.szBaseName, 0);
    else if (lun.type == 1)
        return std::string();
    else
        n = snprintf(path, sizeof path, "%s/@iSCSI/LUN/%s/%s/%s_%05d", lun.szLocation,
                     LunTypeWord(lun.type), lun.szDirName, lun.szBaseName, 0);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return std::string();
    return path;
}

// The LUN id as strtol reads it, within 32 bits.
bool ParseLunId(const char *text, int &lid) {
    errno = 0;
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    lid = static_cast<int>(v);
    return true;
}

}  // namespace

int LUNDeleteHardCheck(int argc, char **argv) {
    if (argc < 2) {
        LOG_WARN_TAG("LUNDeleteHardCheck", "Missing argument: %d given, 2 read.", argc);
        return 0;
    }
    int lid = 0;
    if (!ParseLunId(argv[0], lid)) {
        LOG_WARN_TAG("LUNDeleteHardCheck", "Failed to parse lun id [%s]: %s", argv[0], "stoi");
        return 0;
    }
    KESTISCSILUN lun{};
    if (KESTiSCSILunGetByLid(lid, 0, &lun) != 0) {
        LOG_WARN_TAG("LUNDeleteHardCheck", "Can't get Lun by lun id [%d]", lid);
        return 0;
    }
    char uuid[37] = {};
    if (KESTiSCSIEpFileUuidGet(LunFilePath(lun).c_str(), uuid) != 0) {
        LOG_WARN_TAG("LUNDeleteHardCheck", "Can't get Lun uuid by lun id [%d]", lid);
        return 0;
    }
    return TargetHasPlan(uuid, argv[1]) ? 1 : 0;
}

int LunSubvolConvertHardCheck(int argc, char **argv) {
    if (argc != 1) return ArgFormatError();
    const std::string root = argv[0];
    for (const KestDR::Operation::Lun &lun : KestDR::Operation::Lun::List()) {
        if (RealPath(lun.GetLocation()) != RealPath(root)) continue;
        std::vector<KestDR::DRPlan> plans;
        if (KestDR::Utils::SelectPlans(KestDR::DR_TARGET_LUN, lun.GetId(), plans) && !plans.empty())
            return 1;
    }
    return 0;
}

}  // namespace KestDRTool
