// The operating system's share-snapshot plug-ins and notifications: each
// call leaves one line in a log file of the layer, which is all that anyone
// here can observe of them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "json_ext.h"
#include "kest_share_snapshot.h"
#include "state/state_file.h"
#include "storage_error.h"

using namespace KestStorage;

struct _tag_KESTPLUGIN_ {
    // Counts the actions of one plug-in handle, from KESTShareSnapshotPluginInit until
    // WLIBPluginExit. It lives only in memory and is not written to the log.
    int actions = 0;
};

namespace {

#define ERR(code) KEST_STORAGE_ERR(code, "share_plugin")

// Appends one JSON line to the log file of that name.
int appendLine(const char *file, const Json::Value &line) {
    // No share is named "@...", so no share's state meets the logs.
    const std::string dir = std::string(kStateRoot) + "/@log";
    if (!ensureStateDir(dir)) {
        ERR(kErrOpen);
        return -1;
    }
    // O_APPEND puts each write at the current end of the file, so several processes can log
    // without overwriting one another. O_NOFOLLOW makes open fail when the log name itself is a
    // symbolic link.
    const int fd = open((dir + "/" + file).c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        ERR(kErrOpen);
        return -1;
    }
    // The text and its newline go out in a single write, so a line is not assembled from several
    // calls. A short count is treated as a failure, just like -1.
    const std::string text = JsonExt::toString(line) + "\n";
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!ok) {
        ERR(kErrWrite);
        return -1;
    }
    return 0;
}

}  // namespace

// On success the caller owns the handle and gives it back through WLIBPluginExit. When memory runs
// out, *plugins is left null.
int KESTShareSnapshotPluginInit(PKESTPLUGIN *plugins) {
    if (plugins == nullptr) {
        ERR(kErrBadArgument);
        return -1;
    }
    *plugins = new (std::nothrow) _tag_KESTPLUGIN_();
    if (*plugins == nullptr) {
        ERR(kErrNoMemory);
        return -1;
    }
    return 0;
}

int KESTShareSnapshotPluginAction(int action, PKESTPLUGIN plugins, const KESTSHARE *share,
                                  int flags, const WLIBSZLIST *snaps, const char *operation,
                                  int result) {
    if (plugins == nullptr || share == nullptr || operation == nullptr) {
        ERR(kErrBadArgument);
        return -1;
    }
    Json::Value line;
    line["action"] = action;
    line["share"] = share->szName;
    line["flags"] = flags;
    line["operation"] = operation;
    line["result"] = result;
    // Set before the loop so that the key is present as an empty array even when snaps is null or
    // has no items.
    line["snapshots"] = Json::Value(Json::arrayValue);
    for (int i = 0; snaps != nullptr && i < snaps->nItem; ++i)
        line["snapshots"].append(WLIBCSzListGet(snaps, i));
    // Counted before the line is written, so an action whose log line fails is counted too.
    ++plugins->actions;
    return appendLine("plugin.log", line);
}

void WLIBPluginExit(PKESTPLUGIN plugins) { delete plugins; }

int KESTSysNotifySendNotifiction(const char *tag, const WLIBSZHASH *hash) {
    if (tag == nullptr || hash == nullptr) {
        ERR(kErrBadArgument);
        return -1;
    }
    Json::Value line;
    line["tag"] = tag;
    // values refers to the member inside line, so filling it below fills the object that is
    // logged.
    Json::Value &values = line["values"] = Json::Value(Json::objectValue);
    PWLIBSZLIST keys = WLIBCSzListAlloc(1024);
    if (keys == nullptr || WLIBCSzHashEnumKey(hash, &keys) < 0) {
        WLIBCSzListFree(keys);
        ERR(kErrNoMemory);
        return -1;
    }
    for (int i = 0; i < keys->nItem; ++i) {
        const char *key = WLIBCSzListGet(keys, i);
        const char *value = WLIBCSzHashGetValue(hash, key);
        // A key without a value is left out of the logged object.
        if (value != nullptr) values[key] = value;
    }
    WLIBCSzListFree(keys);
    return appendLine("notify.log", line);
}
