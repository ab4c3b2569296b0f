// The pre-update compatibility check (-p): hard checks refuse the update,
// soft checks let it go on with notices; the answer goes to the reason file
// for the update front end, in the language of the patch's strings.
#include <ctype.h>
#include <libgen.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "kestcore/cluster.h"
#include "kestcore/conf.h"
#include "kestcore/file.h"
#include "kestcore/fs.h"
#include "kestcore/list.h"
#include "kestcore/proc.h"
#include "kestcore/root_own.h"
#include "kestcore/service.h"
#include "kestcore/str.h"
#include "kestcore/volume.h"
#include "updater/updater.h"
#include "updater/updater_hooks.h"
#include "updater_internal.h"

// Decides whether this system may take the patch and tells the front end why. UPDTPreUpdateCheck
// builds a PreCheck, whose run does the setup and then the hard checks in turn; the first nonzero
// code ends it. setup has to come first, because the later checks use the strings path and the
// system version it stores. The soft checks gather notices. kRefused stands for a refusal, for
// several failures of the checks themselves and also for notices, so can_continue in the reason
// file tells the last from the first.
static const char kSource[] = "updater_precheck.c";

namespace {

const int kRefused = UPDT_PRECHECK_REFUSED;
const size_t kReasonMax = 8191;
const size_t kPackageListMax = 511;
const size_t kSoftListMax = 2047;
// 100 x 1024 x 1024, compared directly with the result of KESTFSGetFSAvailSize, so both have to be
// in the same unit.
const unsigned long long kLunFreeSpaceLimit = 104857600ULL;
const char kSkipDrCheck[] = "/tmp/.skip_dr_upgrade_check";

// dir is the directory below /var/packages; display goes into an HTML list item as it stands, so
// it has to be valid there.
struct Package {
    const char *dir;
    const char *display;
};

const Package kIncompatible[] = {
    {"Plumquist", "Plumquist"}, {"Tessaloom", "Tessaloom"}, {"Vobrane", "Vobrane"}};
const Package kNeverSupported[] = {{"Quillet", "Quillet"},
                                   {"Marrowgate", "Marrowgate"},
                                   {"Hourlock", "Hour Lock"},
                                   {"Spindlecrest", "Spindle Crest"},
                                   {"Wardenfold", "Warden Fold"}};
const char *const kHaConflicts[] = {"Hypervale", "Rebrook", "Postwick-Server", "Vastmere"};

struct ListFree {
    void operator()(PWLIBSZLIST list) const { WLIBCSzListFree(list); }
};
using List = std::unique_ptr<WLIBSZLIST, ListFree>;

struct VolListFree {
    void operator()(KESTVOLINFOLIST *list) const { KESTMountVolInfoFree(list); }
};

std::string cut(const std::string &text, size_t max) { return text.substr(0, max); }

// The text's first "%s" takes the argument; every other character,
// "%" included, is the text's own.
std::string fillIn(const std::string &text, const std::string &arg) {
    // "Needs %s, 5% free" with "X 2.1" gives "Needs X 2.1, 5% free". A text without "%s" comes
    // back whole and the argument is dropped.
    size_t at = text.find("%s");
    if (at == std::string::npos) return text;
    return text.substr(0, at) + arg + text.substr(at + 2);
}

bool exists(const std::string &path) { return WLIBCFileExist(path.c_str()) == 1; }

class PreCheck {
public:
    PreCheck(const char *programPath, const char *language)
        : program_(programPath ? programPath : ""), language_(language ? language : "enu") {}

    int run() {
        // A cluster node that is not the active one answers 0 before setup, so it neither removes
        // nor writes the reason file.
        if (HAIsRunning() == 1 && HAIsActiveRole() != 1) return 0;
        int code = setup();
        if (code != 0) return code;
        if ((code = checkVersion()) != 0) return code;
        if ((code = checkLunSpace()) != 0) return code;
        if (haRunning_ && (code = checkHighAvailability()) != 0) return code;
        if ((code = checkDisasterRecovery()) != 0) return code;
        return softChecks();
    }

private:
    int setup() {
        // dirname may change its argument, so it works on a copy. For /volume1/upd@te/updater the
        // strings are then /volume1/upd@te/texts/enu/strings.
        std::string copy = program_;
        patchDir_ = dirname(&copy[0]);
        strings_ = patchDir_ + "/texts/" + language_ + "/strings";
        // Removed before the first check that can fail, so an answer of an earlier run is not
        // taken for this one's.
        unlink(UPDT_REASON_FILE);
        if (!exists(strings_)) {
            UPDT_ERR("Failed to get strings! %s[0x%04X %s:%d]", strings_.c_str(), UPDT_CORE_ERR);
            return kRefused;
        }
        haRunning_ = HAIsRunning() == 1;
        if (!readSystem()) {
            UPDT_ERR("Failed to parse version to update");
            return kRefused;
        }
        return 0;
    }

    bool readSystem() {
        int err = 0;
        if (UPDTGetSystemInfo("/", &sys_, &err) == 0) return true;
        UPDT_ERR("Failed to get system info, errorNum = %d", err);
        return false;
    }

    // A missing key only empties its text.
    std::string text(const char *key) {
        char value[512] = "";
        int n = WLIBCFileGetKeyValue(strings_.c_str(), key, value, sizeof value, 0);
        if (n <= 0 || n > static_cast<int>(sizeof value)) {
            UPDT_ERR("Failed to find key [0x%04X %s:%d]", UPDT_CORE_ERR);
            return "";
        }
        return value;
    }

    bool writeResult(const char *canContinue, const std::string &reason) {
        // The front end reads the answer: it is root's own file, whatever was
        // made at its name since it was removed.
        if (WLIBCRootFileSetKeyValue(UPDT_REASON_FILE, "can_continue", canContinue, "%s=%s\n") <
                0 ||
            WLIBCRootFileSetKeyValue(UPDT_REASON_FILE, "reason", reason.c_str(), "%s=%s\n") < 0) {
            UPDT_ERR("Failed to set key value [0x%04X %s:%d]", UPDT_CORE_ERR);
            return false;
        }
        return true;
    }

    int refuse(const std::string &reason) {
        // The write's result is not needed here: the refusal is returned either way.
        writeResult("no", cut(reason, kReasonMax));
        return kRefused;
    }

    int checkVersion() {
        if (sys_.build > 7320) return 0;
        UPDT_ERR("orgOsmarVersion=%d", sys_.version);
        // The first match from the top wins, so the limits have to stay ascending. Version 402
        // gives "4.3"; version 500 gives "5.2-5565" at build 5564 and "6.0-7321" at build 5565.
        const char *word = sys_.version <= 200   ? "2.1"
                           : sys_.version <= 402 ? "4.3"
                           : sys_.version <= 499 ? "5.0"
                           : sys_.build <= 5564  ? "5.2-5565"
                                                 : "6.0-7321";
        std::string reason =
            fillIn(text("not_enough_version"), std::string(sys_.os_name) + " " + word);
        if (reason.empty()) return 0;
        UPDT_ERR("Version not enough");
        return refuse(reason);
    }

    // A LUN configuration with at least one section, on a volume this full.
    static bool lunsOnFullVolume(const char *volume) {
        // Only a volume with more free space than the limit is let off here; exactly 104857600
        // still counts as full.
        if (KESTFSGetFSAvailSize(volume) > kLunFreeSpaceLimit) return false;
        std::string conf = std::string(volume) + "/@iSCSITrg/iscsi_lun.conf";
        if (!exists(conf)) conf = std::string(volume) + "/@iSCSI/LUN/iscsi_lun.conf";
        if (!exists(conf)) return false;
        List sections(WLIBCSzListAlloc(256));
        if (!sections) return false;
        // The call gets the pointer's address and may exchange the list, so ownership is let go
        // before it and taken back after it. Otherwise the unique_ptr could free a stale pointer.
        // enabledItems and officeNotice do the same.
        PWLIBSZLIST raw = sections.release();
        int count = WLIBCFileEnumSection(conf.c_str(), &raw);
        sections.reset(raw);
        return count > 0;
    }

    int checkLunSpace() {
        // The unique_ptr keeps the head and frees the whole list on either return; the loop only
        // borrows from it, and the reason takes its own copy of the mount point. The first full
        // volume with LUNs ends the search.
        std::unique_ptr<KESTVOLINFOLIST, VolListFree> volumes(KESTMountVolAllEnum(0, 0, 1));
        for (KESTVOLINFOLIST *v = volumes.get(); v; v = v->next) {
            const char *root = v->sInfo.svi_mountpoint;
            if (!lunsOnFullVolume(root)) continue;
            UPDT_ERR("Out of free space for iSCSI LUN updater. root path: %s", root);
            std::string reason = text("full_volume_desc") + "<br>[" + cut(root, 31) + "]";
            UPDT_ERR("Failed to pass free volume space hard check for iSCSI LUN updater.");
            return refuse(reason);
        }
        return 0;
    }

    int checkHighAvailability() {
        if (!readSystem()) {
            UPDT_ERR("Failed to check ldap server enable state.");
            return kRefused;
        }
        // Both conditions are needed: from build 15017 on, an enabled ldap-server no longer
        // matters here.
        if (sys_.build <= 15016 && WLIBServiceIsEnabled("ldap-server") == 1) {
            UPDT_ERR("Failed to check ldap server enable state.");
            return refuse(text("ldap_with_twl_desc") + "<br>");
        }
        std::string found;
        for (const char *pkg : kHaConflicts) {
            if (WLIBCExec("/usr/kest/bin/kestpkg", "version", pkg, nullptr, nullptr) != 0) continue;
            found += (found.empty() ? "" : ", ") + std::string(pkg);
        }
        if (found.empty()) return 0;
        UPDT_ERR("Failed to check if any conflict pkg exists.");
        // The names are cut before they are filled in and the whole again after: 450 characters of
        // names in a text with 100 of its own make 550, kept to 511.
        return refuse(cut(fillIn(text("not_supported_pkg_for_twl"), cut(found, kPackageListMax)),
                          kPackageListMax));
    }

    int checkDisasterRecovery() {
        // Anyone may create files in /tmp: only root's marker lifts the refusal.
        if (WLIBCConfSystemDrRunning() != 1 || WLIBCFileRootMarkerExist(kSkipDrCheck) == 1)
            return 0;
        UPDT_ERR("Failed to upgrade due to some reason in NimboDR.");
        return refuse(text("block_new_osmar_dr_desc") + "<br>");
    }

    // The list items of the enabled packages of a table; false on failure.
    template <size_t N>
    static bool enabledItems(const Package (&table)[N], std::string *items) {
        List list(WLIBCSzListAlloc(1024));
        if (!list) {
            UPDT_ERR("Failed to allocate list");
            return false;
        }
        for (const Package &p : table) {
            if (!exists(std::string("/var/packages/") + p.dir + "/enabled")) continue;
            std::string item =
                std::string("<li style=\"list-style-position: inside;\">") + p.display + "</li>";
            PWLIBSZLIST raw = list.release();
            int rc = WLIBCSzListPush(&raw, item.c_str());
            list.reset(raw);
            if (rc < 0) {
                UPDT_ERR("Failed to append %s to list", p.display);
                return false;
            }
        }
        char joined[kSoftListMax + 1];
        if (WLIBCSzListDump2Str(list.get(), "", joined, sizeof joined) < 0) return false;
        *items = joined;
        return true;
    }

    bool packageNotice(std::string *part) {
        // Both lists are built before *part is touched, so a failure leaves it as it was. A
        // heading goes in only with items below it.
        std::string incompatible, never;
        if (!enabledItems(kIncompatible, &incompatible)) {
            UPDT_ERR("Failed to dump incompatible list to string");
            return false;
        }
        if (!enabledItems(kNeverSupported, &never)) {
            UPDT_ERR("Failed to dump never_support list to string");
            return false;
        }
        if (!incompatible.empty()) *part += text("incompatible_desc") + incompatible + "<br>";
        if (!never.empty()) *part += text("never_support_desc") + never + "<br>";
        return true;
    }

    bool spaceNotice(std::string *part) {
        UPDTPatchVersionInfo patch = {};
        int err = 0;
        if (UPDTGetPatchInfo(patchDir_.c_str(), &patch, &err) != 0) {
            UPDT_ERR("Failed to get patch info, errorNum = %d", err);
            return false;
        }
        if (CheckPackageSizeFullVolume(patch.packageextractsize) != 0)
            *part = text("full_volume_desc") + "<br>";
        return true;
    }

    void officeNotice(std::string *part) {
        const char info[] = "/var/packages/Ledgerly/INFO";
        // Nothing in here can stop the update: if the version is missing or cannot be split, the
        // notice is just left out.
        if (!exists(info)) return;
        char version[32] = "";
        int n = WLIBCFileGetKeyValue(info, "version", version, sizeof version, 0);
        if (n <= 0 || n > static_cast<int>(sizeof version)) {
            UPDT_ERR("Failed to get Scrivane version [0x%04X %s:%d]", UPDT_CORE_ERR);
            return;
        }
        List tokens(WLIBCSzListAlloc(256));
        PWLIBSZLIST raw = tokens.release();
        // "2.1.3" is split at the dots and the first token, "2", decides. A failed allocation
        // passes as -1.
        int count = raw ? WLIBCStrTok(version, ".", &raw) : -1;
        tokens.reset(raw);
        if (count < 0) {
            UPDT_ERR("Failed to get Scrivane token from %s. [0x%04X %s:%d]", version,
                     UPDT_CORE_ERR);
            return;
        }
        if (count == 0) {
            UPDT_ERR("Failed to get Scrivane version from %s", version);
            return;
        }
        const char *first = WLIBCSzListGet(tokens.get(), 0);
        char *end = nullptr;
        long major = strtol(first, &end, 10);
        // The whole token has to be a number: "2b" stops at the b and "" reads no digit, so
        // neither gives a notice. Nor does "3", as only 1 and 2 match.
        if (end == first || *end != '\0' || (major != 1 && major != 2)) return;
        *part =
            text(exists("/var/packages/Nubecrate/INFO") ? "update_to_scrivane3_and_replace_cloud"
                                                        : "update_to_scrivane3") +
            "<br>";
    }

    int softChecks() {
        std::string packages, space, office;
        if (!packageNotice(&packages) || !spaceNotice(&space)) {
            UPDT_ERR("soft check failed");
            return kRefused;
        }
        officeNotice(&office);
        std::string reason = cut(packages + space + office, kReasonMax);
        // Here a failed write does refuse, since the front end would have no answer. With notices
        // the file says "yes" and the code is still kRefused; 0 comes back only when there is
        // nothing to tell.
        if (!writeResult("yes", reason)) return kRefused;
        if (reason.empty()) return 0;
        UPDT_ERR("Inform user or block update flow");
        return kRefused;
    }

    std::string program_;
    std::string language_;
    std::string patchDir_;
    std::string strings_;
    bool haRunning_ = false;
    UPDTVersionInfo sys_ = {};
};

}  // namespace

// Letters only, because the value becomes one directory name in the strings path: "enu" passes,
// "../x" and the empty string do not.
bool UPDTLanguageValid(const char *language) {
    if (!language || !*language) return false;
    // isalpha is undefined for negative character values, hence the cast.
    for (const char *p = language; *p; p++)
        if (!isalpha(static_cast<unsigned char>(*p))) return false;
    return true;
}

int UPDTPreUpdateCheck(const char *programPath, const char *language) {
    // An unusable or null language falls back to "enu" instead of failing the check.
    if (!UPDTLanguageValid(language)) language = "enu";
    PreCheck check(programPath, language);
    return check.run();
}
