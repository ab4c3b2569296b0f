// The pre-hooks of this system: the high-availability pair is prepared for
// the update, and the key store is sealed again with the current machine key.
#include <ctype.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kestcore/cluster.h"
#include "kestcore/file.h"
#include "kestcore/proc.h"
#include "kestcore/root_own.h"
#include "updater/updater_hooks.h"
#include "updater_internal.h"

static const char kSource[] = "updater_hook_pre_lib.c";

namespace {

const char kHaTool[] = "/usr/kest/kestha/sbin/kestha";
const char kHaPackageInfo[] = "/var/packages/Twinlight/INFO";
const char kAisHandler[] = "/tmp/ha/handle_ais.sh";
const char kRsyncPasswordFile[] = "/hth/obyu/rwkbne/uek/wwqhfpjd/tgios.mt";
const char kAisMessage[] = "UPDT_PRE";

// Inserted before the handler's "STRUCT  )" case label: on the message
// "UPDT_PRE", the peer waits in the background until this node is in standby
// for its update, then keeps clearing the busy flag until it is online again.
const char kAisBranchScript[] =
    "/STRUCT  )/i\\\n"
    "    UPDT_PRE)\\\n"
    "        ha_log \"[UPDT_PRE]\"\\\n"
    "        (\\\n"
    "            updt_node=$($HA_PREFIX/sbin/kestha --local-name)\\\n"
    "            while true; do\\\n"
    "                if [ -e /user@example.com ] || [ -e /upd@te_passv.pat ]; then\\\n"
    "                    if crm status | grep -Fw -- \"$updt_node\" | grep -q standby; then\\\n"
    "                        break\\\n"
    "                    fi\\\n"
    "                fi\\\n"
    "                sleep 1\\\n"
    "            done\\\n"
    "            updt_count=0\\\n"
    "            while true; do\\\n"
    "                if [ -e /tmp/ha/ha_remote_busy ]; then\\\n"
    "                    rm -f /tmp/ha/ha_remote_busy\\\n"
    "                fi\\\n"
    "                if [ \"$updt_count\" -ge 10 ]; then\\\n"
    "                    if crm status | grep -Fw -- \"$updt_node\" | grep -q Online; then\\\n"
    "                        break\\\n"
    "                    fi\\\n"
    "                    updt_count=0\\\n"
    "                else\\\n"
    "                    updt_count=$((updt_count + 1))\\\n"
    "                    sleep 1\\\n"
    "                fi\\\n"
    "            done\\\n"
    "        ) &\\\n"
    "        ;;";

const char *const kPkiPackages[] = {"Cargobay", "Hypervale", "Postwick-Server", "Swiftlane"};
const char *const kPkiLibraries[] = {"libkestpki.so", "libkestpki.so.6"};

// The tool's answers reach other programs only as argument words, and only
// when they look like what they claim to be.
bool wordOf(const char *text, const char *allowed) {
    if (!*text || *text == '-') return false;
    for (const char *p = text; *p; p++)
        if (!isalnum(static_cast<unsigned char>(*p)) && !strchr(allowed, *p)) return false;
    return true;
}

// The first line the tool prints for the option, bounded, without its line
// feed; empty when it printed nothing.
std::string askHaTool(const char *option, bool wholeLine) {
    FILE *out = WLIBCPopen(kHaTool, "r", option, static_cast<const char *>(nullptr));
    if (!out) return "";
    char line[1024] = "";
    if (!WLIBCProcFgets(line, sizeof line, out)) line[0] = '\0';
    WLIBCPclose(out);
    line[strcspn(line, "\r\n")] = '\0';
    if (wholeLine) return line;
    char *start = line + strspn(line, " \t");
    start[strcspn(start, " \t")] = '\0';
    return start;
}

int unlinkPkiCopies() {
    for (const char *pkg : kPkiPackages)
        for (const char *lib : kPkiLibraries)
            unlink((std::string("/var/packages/") + pkg + "/target/lib/" + lib).c_str());
    return 0;
}

// Opens the store with the legacy key and seals it with the current one.
int resealVault() {
    if (PKIVaultLoad()) {
        UPDT_ERR("new vault, skip update");
        return 0;
    }
    unsigned char record[PKI_VAULT_RECORD_SIZE];
    int result = 0;
    if (!PKIVaultLoadLegacy(record, sizeof record)) {
        UPDT_ERR("UpdateKestPKIVaultKey fail (load)");
        result = -1;
    } else if (!PKIVaultFlush(record, sizeof record)) {
        UPDT_ERR("UpdateKestPKIVaultKey fail (flush)");
        result = -1;
    } else {
        result = unlinkPkiCopies();
    }
    sodium_memzero(record, sizeof record);
    return result;
}

}  // namespace

int UPDTHAPreHook(void) {
    if (HAIsRunning() != 1 || HAIsActiveRole() != 1 || WLIBCFileExist(kHaPackageInfo) == 1)
        return 0;
    std::string status = askHaTool("--status", false);
    if (status.empty()) {
        UPDT_ERR("Failed to get HA status");
        return -1;
    }
    if (status != "healthy") {
        UPDT_ERR("HA is not healthy(%s), skip run pre hook", status.c_str());
        return 0;
    }
    std::string peer = askHaTool("--remote-name", false);
    if (!wordOf(peer.c_str(), "._-")) {
        UPDT_ERR("Failed to get remote host name");
        return -1;
    }
    std::string address = askHaTool("--remote-drbdip", true);
    if (!wordOf(address.c_str(), ".:-")) {
        UPDT_ERR("Failed to get remote drbd ip");
        return -1;
    }
    // The handler is edited, run on the peer as root and carries this node's
    // message: only a file of root's own, in a directory of root's own, is.
    if (!WLIBCRootDirIsOwn(HA_TMP_DIR) || !WLIBCRootFileIsOwn(kAisHandler, 0)) {
        UPDT_ERR("%s is not root's own: not sent", kAisHandler);
        return -1;
    }
    if (WLIBCExec("/bin/sed", "-i", kAisBranchScript, kAisHandler, nullptr) != 0) {
        UPDT_ERR("Failed to sed file: %s", kAisHandler);
        return -1;
    }
    std::string passwordFile = std::string("--password-file=") + kRsyncPasswordFile;
    std::string target = "root@" + address + "::kestha_root";
    if (WLIBCExecl("/usr/bin/rsync", WLIBC_EXEC_FLAGS, "--port=874", "-ltsRcp",
                   passwordFile.c_str(), kAisHandler, target.c_str(),
                   static_cast<const char *>(nullptr)) != 0) {
        UPDT_ERR("Failed to sync the updated handle ais file to remote");
        return -1;
    }
    std::string node = "--node=" + peer;
    std::string message = std::string("--mesg=") + kAisMessage;
    if (WLIBCExec("/bin/crm_node", node.c_str(), message.c_str(), nullptr, nullptr) != 0) {
        UPDT_ERR("Failed to send ais to remote");
        return -1;
    }
    return 0;
}

int UpdateKestPKIVaultKey(void) {
    if (sodium_init() < 0) return -1;
    if (!PKIVaultMountBoot()) {
        UPDT_ERR("UpdateKestPKIVaultKey fail (open)");
        return -1;
    }
    int result = resealVault();
    if (!PKIVaultUnmountBoot()) UPDT_ERR("UpdateKestPKIVaultKey fail (close)");
    return result;
}
