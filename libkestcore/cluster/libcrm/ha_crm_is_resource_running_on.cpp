/*
 * Finds where a resource runs by collecting node names from the output of crm_resource --locate.
 * The names count only if the output was read without error and the exit status is 0 or
 * kNotRunning; otherwise the answer is false.
 */
#include <string.h>
#include <sys/wait.h>

#include <set>
#include <string>

#include "crm_internal.h"

static const char kSource[] = "libcrm";

namespace {

// crm_resource's answer when the resource runs nowhere.
constexpr int kNotRunning = 234;

// "resource R is running on: NODE": the node name starts two characters
// after the first colon and ends at the next blank.
void addNodeOfLine(char *line, std::set<std::string> *nodes) {
    std::string text(line);
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return;
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    size_t colon = text.find(':');
    if (colon == std::string::npos) return;
    // In "resource IP is running on: nodeA Master" the colon is at 25, so the name starts at 27
    // and the blank at 32 gives it 5 characters.
    size_t start = colon + 2;
    // A trimmed line that ends at its colon puts start one past the size, where substr would
    // throw.
    if (start > text.size()) return;
    nodes->insert(text.substr(start, text.find_first_of(" \t", start) - start));
}

}  // namespace

bool HACrmIsResourceRunningOn(const char *node, const char *resource) {
    if (!resource) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return false;
    }
    if (!HAIsClusterRunning()) return false;
    char *const argv[] = {const_cast<char *>(HA_CRM_CRM_RESOURCE), const_cast<char *>("--resource"),
                          const_cast<char *>(resource), const_cast<char *>("--locate"), nullptr};
    std::set<std::string> nodes;
    bool readOk = false;
    int status = -1;
    if (FILE *out = WLIBCPopenv(HA_CRM_CRM_RESOURCE, "r", argv)) {
        char line[HA_CRM_TEXT_SIZE];
        while (fgets(line, sizeof(line), out)) addNodeOfLine(line, &nodes);
        // Asked before the close, after which the stream can no longer be used.
        readOk = !ferror(out);
        status = WLIBCPclose(out);
    }
    if (!readOk || status < 0 || !WIFEXITED(status) ||
        (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != kNotRunning)) {
        HA_ERR("Failed to get resource location of %s", resource);
        return false;
    }
    if (WEXITSTATUS(status) == kNotRunning) nodes.clear();
    return node ? nodes.count(node) > 0 : !nodes.empty();
}
