/*
 * Measures transfer speed with the help of shell scripts. TestDownloadSpeed() runs one against a
 * URL and returns the first line it prints. TestSyncSpeed() has another script create a test file
 * on this unit, then asks the remote node to download it over each local connection in turn until
 * a request succeeds, and returns the speed the node reports. The test file is meant to last only
 * for the call, so each return after its creation first tries to remove it.
 */
#include "kestdrnode/node.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "kestcore/proc.h"
#include "kestdrnode/conn.h"
#include "kestdrnode/node_db.h"
#include "kestdrnode/node_error.h"
#include "kestdrnode/sender.h"
#include "kestdrnode/webapi.h"
#include "node_log.h"

namespace KestDRNode {

const char *const Node::DOWNLOAD_SPEED_SCRIPT = "/usr/kest/kestdr/sbin/TestDownloadSpeed.sh";
const char *const Node::SYNC_SPEED_SCRIPT = "/usr/kest/kestdr/sbin/TestSyncSpeed.sh";
const char *const Node::SYNC_TEST_DIR = "/usr/kest/kestdr/www";

namespace {

const char kDownloadPath[] = "/webman/modules/kestdr/";
const size_t kMaxLine = 4096;

// The first line of the stream, its line feed kept; "" when there is none.
std::string ReadLine(FILE *stream) {
    std::vector<char> buf(kMaxLine, '\0');
    // At most 4095 characters and a terminator are stored, so a longer line comes back cut and
    // without its line feed.
    if (fgets(buf.data(), static_cast<int>(buf.size()), stream) == nullptr) return "";
    return buf.data();
}

// The name the setup script printed, without its line feed: one component
// of the test directory, or "".
std::string TestFileName(const std::string &line) {
    std::string name = line;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    // The name ends up in both a URL and an unlinkat() call, so it must not lead out of the test
    // directory: "speed.bin\n" gives "speed.bin", while "a/b\n" gives "". The length 3 is passed
    // explicitly because a string built from the bare literal would stop before the NUL and not
    // search for it.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\n\0", 3)) != std::string::npos)
        return "";
    return name;
}

std::string TestSyncSpeedMakeTestFile() {
    FILE *stream = WLIBCPopen(Node::SYNC_SPEED_SCRIPT, "r", "setup", nullptr);
    if (stream == nullptr) {
        NODE_ERR(kModNode, "TestSyncSpeedMakeTestFile", "Failed to execute command %s.",
                 Node::SYNC_SPEED_SCRIPT);
        return "";
    }
    std::string line = ReadLine(stream);
    WLIBCPclose(stream);
    return line;
}

// Removes the test file from its directory; false when it stays.
bool RemoveTestFile(const std::string &name) {
    int dir = open(Node::SYNC_TEST_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    // The name is resolved against the opened directory, and flag 0 removes a file but not a
    // directory.
    bool ok = unlinkat(dir, name.c_str(), 0) == 0;
    close(dir);
    return ok;
}

}  // namespace

std::string Node::TestDownloadSpeed(const std::string &url, int retries, int timeout) {
    SetErr(NODE_ERR_IN_PROGRESS);
    const std::string retriesText = std::to_string(retries);
    const std::string timeoutText = std::to_string(timeout);
    // The script gets its arguments as separate strings, ended by the null pointer, which is why
    // the numbers are converted to text first.
    FILE *stream = WLIBCPopen(DOWNLOAD_SPEED_SCRIPT, "r", url.c_str(), retriesText.c_str(),
                              timeoutText.c_str(), nullptr);
    if (stream == nullptr) {
        NODE_ERR(kModNode, "TestDownloadSpeed", "Failed to exec the command [%s].",
                 DOWNLOAD_SPEED_SCRIPT);
        SetErr(NODE_ERR_BAD_PARAM);
        return "";
    }
    std::string answer = ReadLine(stream);
    // Cleared even if nothing was read, so "" without an error means the script was started but
    // gave no line.
    ClearErr();
    WLIBCPclose(stream);
    return answer;
}

std::string Node::TestSyncSpeed(const std::string &nodeId, int retries, int timeout) {
    SetErr(NODE_ERR_IN_PROGRESS);
    // The answer's line feed stays with the name; the file itself is named
    // without it, in the test directory, which the URL's tail also names.
    const std::string name = TestFileName(TestSyncSpeedMakeTestFile());
    if (name.empty()) {
        NODE_ERR(kModNode, "TestSyncSpeed", "Sync speed test file create failed.");
        SetErr(NODE_ERR_BAD_PARAM);
        return "";
    }
    DRNode node;
    if (!DRNodeDB::Get(nodeId, node)) {
        NODE_ERR(kModNode, "TestSyncSpeed", "Node [%s] not exists.", nodeId.c_str());
        // The file was created before the node was looked up, so this early return has to remove
        // it as well.
        RemoveTestFile(name);
        return "";
    }
    std::string speed;
    for (const Conn &conn : Conn::listLocal()) {
        const std::string url = conn.protocol + "://" + conn.addr + ":" +
                                std::to_string(conn.port) + kDownloadPath + name;
        NODE_INFO(kModNode, "TestSyncSpeed", "Download url: %s", url.c_str());
        NodeSender sender(nodeId);
        const KestDRCore::Response response =
            sender.process(WebAPI::getDRNodeTestDownloadSpeedAPI(url, retries, timeout));
        // The node may reach this unit through only some of its addresses, so a failed request
        // moves on to the next local connection.
        if (!response.isSuccess()) continue;
        const Json::Value data = response.getData();
        if (!data.isObject() || !data.isMember("speed") || !data["speed"].isString()) {
            NODE_ERR(kModNode, "TestSyncSpeed", "Field 'speed' sould exist, being a string.");
            SetErr(NODE_ERR_BAD_PARAM);
        }
        speed = response.getDataFieldtoStr("speed");
        // The first successful answer ends the loop even if it lacks a usable speed; later
        // connections are not tried.
        break;
    }
    if (!RemoveTestFile(name)) SetErr(NODE_ERR_BAD_PARAM);
    // Runs after the removal, so a measured speed also clears an error from a file that could not
    // be deleted. Without a speed, the error set earlier stays.
    if (!speed.empty()) ClearErr();
    return speed;
}

}  // namespace KestDRNode
