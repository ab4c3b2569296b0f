/*
 * Reports a host's cluster state as a set of bits. Each call reads the whole status file afresh
 * into a map from host name to bits, and HANodeCrmStatusGet then looks up one host. A null host,
 * an unlisted host and an unreadable file all give 0.
 */
#include <errno.h>
#include <string.h>

#include <map>
#include <string>

#include "cluster_internal.h"
#include "kestcore/root_own.h"

static const char kSource[] = "node";

namespace {

// Collects one bit for each state word found anywhere in the text, so "UNCLEAN OFFLINE" gives two
// bits. No word contains another, so ONLINE is not found inside OFFLINE.
int stateBits(const char *words) {
    static const struct {
        const char *word;
        int bit;
    } kWords[] = {{"UNCLEAN", HA_CRM_ST_UNCLEAN}, {"ONLINE", HA_CRM_ST_ONLINE},
                  {"OFFLINE", HA_CRM_ST_OFFLINE}, {"STANDBY", HA_CRM_ST_STANDBY},
                  {"ONFAIL", HA_CRM_ST_ONFAIL},   {"PENDING", HA_CRM_ST_PENDING}};
    int bits = 0;
    for (const auto &w : kWords)
        if (strstr(words, w.word)) bits |= w.bit;
    return bits;
}

std::map<std::string, int> readStates() {
    std::map<std::string, int> states;
    // The HA package's state, trusted only in a directory and a file of root's own.
    int fd = WLIBCRootDirIsOwn(HA_TMP_DIR) ? WLIBCRootFileOpenRead(HA_NODE_STATUS_FILE) : -1;
    kestcore::File in(fd >= 0 ? fdopen(fd, "r") : nullptr);
    if (!in) {
        // When fdopen fails, the descriptor has no owner yet and must be closed here.
        if (fd >= 0) close(fd);
        HA_ERR("Failed to open " HA_NODE_STATUS_FILE ": %m");
        return states;
    }
    char line[HA_CONF_VALUE_SIZE];
    while (fgets(line, sizeof(line), in.get())) {
        char *colon = strchr(line, ':');
        if (!colon) continue;
        *colon = '\0';
        // The key is the exact text before the first colon, and a later line for the same host
        // replaces an earlier one.
        states[line] = stateBits(colon + 1);
    }
    return states;
}

}  // namespace

int HANodeCrmStatusGet(const char *host) {
    std::map<std::string, int> states = readStates();
    if (!host) {
        HA_ERR("%s", strerror(EINVAL));
        return 0;
    }
    auto it = states.find(host);
    return it == states.end() ? 0 : it->second;
}
