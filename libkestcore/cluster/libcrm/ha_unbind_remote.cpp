/*
 * Removes the remote host from the cluster. The path runs from a message that announces the
 * unbinding, through a wait for the remote to go offline and one for it to leave the node list, to
 * repeated removal of its records. The waits return nothing and only log a timeout, so the removal
 * runs in either case. HAUnbindRemote drops the remote's constraints at the end.
 */
#include <string.h>

#include <set>
#include <string>

#include "crm_internal.h"

static const char kSource[] = "libcrm";

namespace {

// Polls are a second apart, so each of the two waits lasts about five minutes at most.
constexpr int kPolls = 302;
constexpr int kPollLogEvery = 30;
constexpr int kPasses = 12;
constexpr unsigned kPassPause = 30;

void waitRemoteOffline(const char *host) {
    for (int poll = 0; poll < kPolls; ++poll) {
        int status = HANodeStatusGet(HA_NODE_REMOTE);
        // A warning state still counts as online; every other status, unknown included, ends the
        // wait.
        if (status != HA_NODE_STATUS_ONLINE && status != HA_NODE_STATUS_WARNING_ONLINE) return;
        if (poll % kPollLogEvery == 0) HA_NOTICE("waiting remote offline:%s:%d....", host, status);
        kestcluster::sleepSeconds(1);
    }
    HA_ERR("Timed out on waiting remote offline: %s", host);
}

void waitRemoteLost(const char *host) {
    for (int poll = 0; poll < kPolls; ++poll) {
        // The set is new in each round, so a name listed earlier cannot linger and keep the wait
        // going.
        std::set<std::string> live;
        if (HACrmNodeList(&live) < 0) {
            HA_ERR("Failed to get all locations");
            return;
        }
        if (!live.count(host)) return;
        if (poll % kPollLogEvery == 0) HA_NOTICE("waiting remote lost:%s...", host);
        kestcluster::sleepSeconds(1);
    }
    HA_ERR("Timed out on waiting remote lost: %s", host);
}

// Runs one full round of removal: fence the node and clear its state, delete it by name and by id,
// then delete its nodes and status entries and its Corosync member keys. Results are not looked
// at, because removeRemote judges by the live node list and repeats the round.
void removeOnce(const char *host, const char *nodeId) {
    using kestcluster::crmRunWait;
    // The host goes into the XML unescaped, so it must have passed the xmlNameSafe check in
    // unbind.
    std::string node = HAStringFormat("<node uname=\"%s\"/>", host);
    std::string state = HAStringFormat("<node_state uname=\"%s\"/>", host);
    std::string members = HAStringFormat("runtime.totem.pg.mrp.srp.members.%s", host);
    crmRunWait({HA_CRM_CRM, "-F", "node", "fence", host});
    crmRunWait({HA_CRM_CRM, "-F", "node", "clearstate", host});
    crmRunWait({HA_CRM_CRM, "node", "delete", host});
    crmRunWait({HA_CRM_CRM_NODE, "-R", nodeId, "--force"});
    crmRunWait({HA_CRM_CIBADMIN, "--delete", "--obj_type", "nodes", "--crm_xml", node.c_str()});
    crmRunWait({HA_CRM_CIBADMIN, "--delete", "--obj_type", "status", "--crm_xml", state.c_str()});
    crmRunWait({HA_CRM_COROSYNC_OBJCTL, "-d", members.c_str()});
}

// Lists the live nodes; a failure is logged and keeps the previous list.
void listLive(std::set<std::string> *live) {
    if (HACrmNodeList(live) < 0) HA_ERR("Failed to get all locations");
}

void removeRemote(const char *host, const char *nodeId) {
    std::set<std::string> live;
    for (int pass = 1; pass <= kPasses; ++pass) {
        removeOnce(host, nodeId);
        listLive(&live);
        if (!live.count(host)) {
            // Absent twice, thirty seconds apart, counts as gone.
            kestcluster::sleepSeconds(kPassPause);
            listLive(&live);
            if (!live.count(host)) return;
        }
        // The pause gives the cluster time before the next round; after the twelfth there is none
        // to wait for.
        if (pass < kPasses) kestcluster::sleepSeconds(kPassPause);
    }
    HA_ERR("Timed out on waiting remote info deleted: %s", host);
}

int unbind(const char *reason) {
    char host[HA_HOSTNAME_SIZE] = {};
    if (HAConfGet(HA_CONF_REMOTE_HOSTNAME, 0, host, sizeof(host)) != 0) {
        HA_ERR("Failed to get remote hostname");
        return -1;
    }
    if (!host[0]) {
        HA_WARN("No remote already");
        return -1;
    }
    char message[HA_CRM_TEXT_SIZE];
    // Both checks come before the first command, so a bad name or an overlong reason leaves the
    // cluster untouched.
    if (!kestcluster::xmlNameSafe(host) ||
        HASnprintf(message, sizeof(message), "UNBIND  %s", reason ? reason : "") < 0) {
        HA_ERR("Failed to prepare ais msg [%s]", reason ? reason : "");
        return -1;
    }
    // The address picks the node id below, which is its four bytes read lowest first: 169 + 254 *
    // 256 + 1 * 65536 + 1 * 16777216 = 16907945 for 169.254.1.1. Twenty bytes hold the longest
    // dotted IPv4 address, 15 characters and the terminator.
    char heartbeat[20] = {};
    if (HAConfGet(HA_CONF_REMOTE_DRBD_IP, 0, heartbeat, sizeof(heartbeat)) != 0) {
        HA_ERR("Failed to get remote hostname");
        return -1;
    }
    // The Corosync ids of the heartbeat addresses 169.254.1.1 and 169.254.1.2.
    const char *nodeId = strcmp(heartbeat, "169.254.1.1") == 0 ? "16907945" : "33685161";
    kestcluster::crmRunWait({HA_CRM_CRM_NODE, "--node", host, "--mesg", message});
    waitRemoteOffline(host);
    waitRemoteLost(host);
    removeRemote(host, nodeId);
    return 0;
}

}  // namespace

int HAUnbindRemote(const char *reason) {
    HA_WARN("HAUnbindRemote");
    int result = unbind(reason);
    // Constraints go even when unbind stopped early, and the caller sees only unbind's result.
    HACrmConstraintRemoveAll(HA_NODE_REMOTE);
    return result;
}
