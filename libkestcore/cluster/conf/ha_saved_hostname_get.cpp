#include <string.h>

#include "conf_internal.h"

static const char kSource[] = "conf";

namespace {

// The first line of the HA package's saved name, taken as it is (its line
// feed included). False when there is none.
bool readSavedName(char *buf) {
    kestcore::File in;
    kestcluster::TmpFileOpened saved(HA_SAVED_HOSTNAME_TMP_FILE);
    if (saved.ok()) in.adopt(fopen(saved.path(), "re"));
    if (!in) in.adopt(fopen(HA_SAVED_HOSTNAME_FILE, "re"));
    char line[HA_HOSTNAME_SIZE];
    if (!in || !fgets(line, sizeof(line), in.get()) || !line[0]) return false;
    memcpy(buf, line, strlen(line) + 1);
    return true;
}

}  // namespace

int HASavedHostnameGet(char *buf) {
    if (!buf) {
        HA_ERR("Bad parameter.");
        return -1;
    }
    if (readSavedName(buf)) return 1;
    int rc = HANetHostnameGet(buf);
    if (rc != 1)
        HA_ERR("Failed to get hostname.[0x%04X %s:%d]", WLIBCErrGet(), WLIBCErrorGetFile(),
               WLIBCErrorGetLine());
    return rc;
}

std::string HASavedHostname() {
    char name[HA_HOSTNAME_SIZE] = {};
    if (HASavedHostnameGet(name) != 1) HA_ERR("Failed to get hostname.");
    return name;
}
