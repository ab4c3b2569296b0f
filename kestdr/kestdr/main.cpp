// kestdr: drives DR plans from the command line. argv[1] names the group,
// argv[2] the action; the remaining words go to the action's handler.
#include <cstring>
#include <iostream>

#include "commands.h"

namespace {

using namespace KestDRTool;

using GroupHandler = bool (*)(const std::string &, const Words &, int &);

int siteGroup(const std::string &action, const Words &words) {
    int result = -1;
    if (SiteCommand(action, words, result)) return result;
    std::cout << "no this plan action" << std::endl;
    return -1;
}

// A group that main handles itself: an action it does not know prints only
// the usage.
int ownGroup(GroupHandler handler, const std::string &action, const Words &words) {
    int result = -1;
    return handler(action, words, result) ? result : -1;
}

int dispatch(const std::string &group, const std::string &action, const Words &words) {
    if (group == "volume") return ownGroup(VolumeCommand, action, words);
    if (group == "lun") return ownGroup(LunCommand, action, words);
    if (group == "node") return ownGroup(NodeCommand, action, words);
    if (group == "ms") return MainSiteCommand(action, words);
    if (group == "ds") return DRSiteCommand(action, words);
    if (group == "site") return siteGroup(action, words);
    if (group == "plan") return PlanCommand(action, words);
    if (group == "retention") return ownGroup(RetentionCommand, action, words);
    if (group == "retention_lock") return ownGroup(RetentionLockCommand, action, words);
    if (group == "snapshot") return ownGroup(SnapshotCommand, action, words);
    if (group == "pkg") return ownGroup(PkgCommand, action, words);
    if (group == "error") return ownGroup(ErrorCommand, action, words);
    std::cout << "no this opt" << std::endl;
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc <= 2 || argv[1][0] == '\0' || argv[2][0] == '\0') {
        PrintUsage();
        return -1;
    }
    const int result = dispatch(argv[1], argv[2], Words(argc - 3, argv + 3));
    if (result == -1) {
        PrintUsage();
        return -1;
    }
    return result;
}
