/*
 * Collects the names of the nodes that crm_node --list does not report as "lost" and returns their
 * count, or -1 when the command or the reading fails.
 */
#include <sstream>
#include <string>
#include <vector>

#include "crm_internal.h"

int HACrmNodeList(std::set<std::string> *nodes) {
    char *const argv[] = {const_cast<char *>(HA_CRM_CRM_NODE), const_cast<char *>("--list"),
                          nullptr};
    FILE *out = WLIBCPopenv(HA_CRM_CRM_NODE, "r", argv);
    if (!out) return -1;
    std::set<std::string> live;
    char line[HA_CRM_TEXT_SIZE];
    while (fgets(line, sizeof(line), out)) {
        // "id name state"; any other shape is not a node line.
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) fields.push_back(word);
        // "1 nodeA member" adds nodeA; "2 nodeB lost" adds nothing.
        if (fields.size() == 3 && fields[2] != "lost") live.insert(fields[1]);
    }
    bool readOk = !ferror(out);
    int status = WLIBCPclose(out);
    if (!readOk || status != 0) return -1;
    // Assigned only after full success, so a failure leaves the caller's set as it was; null asks
    // for the count alone.
    if (nodes) *nodes = live;
    return static_cast<int>(live.size());
}
