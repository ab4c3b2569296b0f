// This unit's identity: the node id in the node identity file, the host
// name and the serial number.
#include <errno.h>
#include <unistd.h>

#include <mutex>

#include "kestcore/file.h"
#include "kestcore/serial.h"
#include "kestdrcore/file.h"
#include "kestdrcore/file_lock.h"
#include "kestdrcore/uuid.h"
#include "kestdrnode/dr_node.h"
#include "kestlnx/hostname.h"
#include "node_log.h"

namespace KestDRNode {

// The lock has a file of its own, apart from node.info, so the unlink in resetLocalNodeId does not
// take away the lock that other processes wait on.
const char *const DRNode::NODE_INFO_PATH = "/usr/kest/etc/kestdr/node.info";
const char *const DRNode::NODE_INFO_DIR = "/usr/kest/etc/kestdr";
const char *const DRNode::NODE_INFO_LOCK = "drnode.info.lock";

namespace {

const char *const kKey = "node_id";
const int kLockWait = 5;
const int kUUIDTries = 7;

// Used for messages only; the locks themselves are opened by the bare name.
std::string lockFileName() {
    return std::string(KestDRCore::FileLock::LOCK_DIR) + "/" + DRNode::NODE_INFO_LOCK;
}

// The id in the file; the caller holds the lock. A negative read is logged
// as a failure; an empty value as invalid.
std::string readIdLocked() {
    char id[128] = {};
    if (WLIBCFileGetKeyValue(DRNode::NODE_INFO_PATH, kKey, id, sizeof(id), 0) < 0) {
        NODE_ERR(kModDRNode, "ReadNodeIdFromConf", "Failed to get nodeId");
        return std::string();
    }
    if (id[0] == '\0') {
        NODE_WARN(kModDRNode, "ReadNodeIdFromConf", "Invalid nodeId [%s]", id);
    }
    // An empty value comes back just like a failed read, so callers need to test only for empty().
    return id;
}

// A missing file is the normal state before the first id is made, so it gives an empty string
// without a lock or a log line. The shared lock lets readers run side by side but keeps them out
// while createNodeId writes or resetLocalNodeId removes the file.
std::string readNodeIdFromConf() {
    if (!WLIBCFileExist(DRNode::NODE_INFO_PATH)) return std::string();
    KestDRCore::FileLock lock(DRNode::NODE_INFO_LOCK);
    if (!lock.lock(KestDRCore::FileLock::SHARED, kLockWait)) {
        NODE_ERR(kModDRNode, "ReadNodeIdFromConf", "Failed to lock [%s]", lockFileName().c_str());
        return std::string();
    }
    return readIdLocked();
}

// Makes the id once: under the exclusive lock the file is read again, so
// that processes that found no id at the same moment all end with the id
// the first of them wrote.
std::string createNodeId() {
    KestDRCore::FileLock lock(DRNode::NODE_INFO_LOCK);
    std::string id;
    // Up to seven tries, ending at the first non-empty id. This happens before the lock is taken,
    // so retries do not lengthen the time other processes wait.
    for (int i = 0; i < kUUIDTries && id.empty(); ++i) id = KestDRCore::GenerateUUID();
    if (id.empty()) {
        NODE_ERR(kModDRNode, "CreateNodeId", "Failed to create nodeId");
        return std::string();
    }
    if (!KestDRCore::File::CreateDir(DRNode::NODE_INFO_DIR, 0755)) {
        NODE_ERR(kModDRNode, "CreateNodeId", "Failed to create dir [%s]", DRNode::NODE_INFO_DIR);
        return std::string();
    }
    if (!lock.lock(KestDRCore::FileLock::EXCLUSIVE, kLockWait)) {
        NODE_ERR(kModDRNode, "CreateNodeId", "Failed to lock [%s]", lockFileName().c_str());
        return std::string();
    }
    if (WLIBCFileExist(DRNode::NODE_INFO_PATH)) {
        std::string existing = readIdLocked();
        // A file without a usable id does not end the call here: the new id is written to it
        // below.
        if (!existing.empty()) return existing;
    }
    // The format gives a line such as node_id="abc", under the key that readIdLocked looks up.
    if (WLIBCFileSetKeyValue(DRNode::NODE_INFO_PATH, kKey, id.c_str(), "%s=\"%s\"\n") < 0) {
        NODE_ERR(kModDRNode, "CreateNodeId", "Failed to set node_id");
        return std::string();
    }
    return id;
}

}  // namespace

// An empty first read can also mean that the shared lock was not obtained in time, not only that
// there is no id. That is why createNodeId looks into the file again before it writes.
std::string DRNode::getLocalNodeId() {
    std::string id = readNodeIdFromConf();
    if (!id.empty()) return id;
    id = createNodeId();
    if (id.empty()) NODE_ERR(kModDRNode, "getLocalNodeId", "Failed to create nodeId");
    return id;
}

// The empty id is turned away first, because local is empty too when no id could be read or made,
// and the two would match. The local id is fetched once per process; call_once makes concurrent
// first callers wait for that fetch, and later calls touch no file.
bool DRNode::isLocalNodeId(const std::string &id) {
    if (id.empty()) return false;
    static std::once_flag once;
    static std::string local;
    std::call_once(once, [] { local = getLocalNodeId(); });
    return id == local;
}

bool DRNode::resetLocalNodeId() {
    if (!WLIBCFileExist(NODE_INFO_PATH)) return true;
    KestDRCore::FileLock lock(NODE_INFO_LOCK);
    bool ok = false;
    if (lock.lock(KestDRCore::FileLock::EXCLUSIVE, kLockWait)) {
        // Another process may remove the file between the check above and this call; ENOENT is
        // then the wanted result.
        ok = unlink(NODE_INFO_PATH) == 0 || errno == ENOENT;
    } else {
        NODE_ERR(kModDRNode, "resetLocalNodeId", "Failed to lock [%s]", lockFileName().c_str());
    }
    lock.unlock();
    NODE_WARN(kModDRNode, "resetLocalNodeId", "Reset local nodeId: [%s]", ok ? "success" : "faled");
    return ok;
}

std::string DRNode::getLocalHostName() {
    // Zero-filled, so that a call that fails without writing yields an empty string.
    char name[1024] = {};
    if (KESTLnxGetHostname(name, sizeof(name)) < 0) {
        NODE_ERR(kModDRNode, "getLocalHostName", "Failed to get hostname.");
    }
    return name;
}

std::string DRNode::getLocalSerial() {
    char serial[1024] = {};
    if (WLIBGetSerialNumber(serial, sizeof(serial)) < 0) {
        NODE_ERR(kModDRNode, "getLocalSerial", "Failed to get serial number.");
    }
    return serial;
}

}  // namespace KestDRNode
