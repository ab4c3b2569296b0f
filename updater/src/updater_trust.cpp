// The patch is trusted only as far as its checksum list vouches for it: the
// list must verify, and every file that the update runs, flashes or stages
// must be named there, before any of them is used.
#include <stdio.h>
#include <string.h>

#include <string>

#include "kestcore/patch.h"
#include "updater/updater_flash.h"
#include "updater_internal.h"
#include "updater_run.h"

static const char kSource[] = "updater.c";

namespace {

bool namedInList(const std::string &list, const char *name) {
    FILE *in = fopen(list.c_str(), "re");
    if (!in) return false;
    char line[1024];
    bool named = false;
    while (!named && fgets(line, sizeof line, in)) {
        char crc[64], size[64], word[512];
        named = sscanf(line, "%63s %63s %511s", crc, size, word) == 3 && strcmp(word, name) == 0;
    }
    fclose(in);
    return named;
}

}  // namespace

int UPDTVerifyPatchTrust(const char *dir, const char *const *mustBeListed) {
    if (!dir) return 21;
    int code = KESTChecksumListVerify(dir);
    if (code != 0) {
        UPDT_ERR("patch at %s does not match its checksum list [0x%04X %s:%d]", dir, UPDT_CORE_ERR);
        return 21;
    }
    std::string list = std::string(dir) + "/" + KEST_CHECKSUM_LIST_NAME;
    for (; mustBeListed && *mustBeListed; mustBeListed++) {
        std::string path = std::string(dir) + "/" + *mustBeListed;
        if (updt::exists(path) && !namedInList(list, *mustBeListed)) {
            UPDT_ERR("%s is not named in the checksum list of the patch", path.c_str());
            return 21;
        }
    }
    return 0;
}
