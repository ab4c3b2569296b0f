/*
 * Ties the connection probe to a cache of its result, and the choice of a node's credential to a
 * second cache. Each cache class gives the base Cache a key, a validity test and a refresh
 * function. BaseSender::IsConnectable() probes at once and records the outcome, while
 * GetCachedConnectable() reads through the cache. Refreshing the credential cache calls back into
 * the senders, whose privilege test reads the connection and permission caches in turn.
 */
#include "sender_caches.h"

#include <time.h>

#include "credential/cred_request.h"
#include "json_ext.h"
#include "kestdrnode/sender.h"
#include "node_log.h"

namespace KestDRNode {
namespace detail {

namespace {

const char *const kConnCacheDir = "/tmp/.kestdrcache//dr_node_conn_cache";
const char *const kCredCacheDir = "/tmp/.kestdrcache//dr_node_cred_cache";
const long kLifetime = 5;

// Protocol, port and address all take part, so one host has a separate entry for each port: http,
// 5000 and "nas" give "conn_http_5000_nas".
std::string connKey(const Conn &conn) {
    return "conn_" + conn.protocol + "_" + std::to_string(conn.port) + "_" + conn.addr;
}

std::string connText(const Conn &conn) { return JsonExt::toString(conn.toJson()); }

}  // namespace

ConnCache::ConnCache(const Conn &conn)
    : Cache(kConnCacheDir, connKey(conn), kLifetime, false, 3), conn_(conn) {}

Json::Value ConnCache::GetInfo() const {
    Json::Value info(Json::objectValue);
    info["name"] = "conn cache";
    info["conn"] = conn_.toJson();
    return info;
}

bool ConnCache::GetUpdatedData(Json::Value &out) const {
    bool ran = false;
    bool connectable = IsConnectableWithErrCheck(conn_, ran);
    out = connectable;
    bool old = storedConnectable();
    // A probe that could not be made says nothing about the peer, so its false is neither logged
    // as a change nor reported as an update.
    if (!ran) return false;
    if (old != connectable) {
        NODE_NOTICE(kModSender, "GetUpdatedData", "Update conn cache [%s] from [%s] to [%s]",
                    connText(conn_).c_str(), BoolText(old), JsonExt::toString(out).c_str());
    }
    return true;
}

bool ConnCache::IsValid(const Json::Value &data) const { return data.isBool(); }

// A stored true, or a value that is not a bool, asks for a new probe; a stored false does not.
bool ConnCache::IsUpdatedDataRequired(const Json::Value &stored) const {
    return stored.isBool() ? stored.asBool() : true;
}

bool ConnCache::storedConnectable() const {
    Json::Value stored = GetCachedData();
    return stored.isBool() ? stored.asBool() : true;
}

bool ConnCache::record(bool connectable, const char *func, long begin, long end) const {
    bool old = storedConnectable();
    if (old != connectable) {
        NODE_NOTICE(kModSender, func, "Update conn cache [%s] from [%s] to [%s]",
                    connText(conn_).c_str(), BoolText(old), BoolText(connectable));
    }
    return UpdateWithData(Json::Value(connectable), begin, end);
}

bool IsConnectableWithErrCheck(const Conn &conn, bool &ran) {
    // Set up front and cleared only by the two setup failures, so a false result with ran still
    // true means the host was probed and did not answer.
    ran = true;
    time_t start = time(nullptr);
    KEST::CredRequest request;
    if (!request.SetURL(conn.protocol, conn.addr, conn.port, KEST::CredRequest::PROBE_PATH)) {
        NODE_ERR(kModSender, "IsConnectableWithErrCheck", "Failed to set url of conn [%s]",
                 connText(conn).c_str());
        ran = false;
        return false;
    }
    if (!request.SetDefaultTimeout(KEST::CredRequest::DEFAULT_TIMEOUT)) {
        NODE_ERR(kModSender, "IsConnectableWithErrCheck", "Failed to set timeout of conn [%s]",
                 connText(conn).c_str());
        ran = false;
        return false;
    }
    if (request.Process(true, KEST::CredRequest::MODE_PROBE)) return true;
    NODE_DEBUG(kModSender, "IsConnectableWithErrCheck",
               "Detect conn [%s] disconnect costs [%.f]sec", conn.addr.c_str(),
               difftime(time(nullptr), start));
    NODE_NOTICE(kModSender, "IsConnectableWithErrCheck",
                "Conn [%s] is not connectable since cred error[%d]", connText(conn).c_str(),
                request.GetError());
    return false;
}

NodeValidCredCache::NodeValidCredCache(const std::string &nodeId)
    : Cache(kCredCacheDir, "node_valid_cred_" + nodeId, kLifetime, false, 3), nodeId_(nodeId) {}

Json::Value NodeValidCredCache::GetInfo() const {
    Json::Value info(Json::objectValue);
    info["name"] = "node cred cache";
    info["node_id"] = nodeId_;
    return info;
}

// The stored credential is kept while it still passes its privilege test, so the choice does not
// jump between several working ones. Otherwise the node's credentials are searched again. An empty
// string is a legal result meaning that none passed; processByCredId() refuses it and
// NodeSender::process() goes on to the full list.
bool NodeValidCredCache::GetUpdatedData(Json::Value &out) const {
    Json::Value stored = GetCachedData();
    if (stored.isString() && !stored.asString().empty()) {
        CredNodeSender sender(stored.asString());
        if (sender.testPrivilege()) {
            out = stored;
            return true;
        }
    }
    out = NodeSender(nodeId_).getValidCredId();
    return true;
}

}  // namespace detail

bool BaseSender::IsConnectable(const Conn &conn) {
    long begin = time(nullptr);
    bool ran = false;
    bool connectable = detail::IsConnectableWithErrCheck(conn, ran);
    long end = time(nullptr);
    if (!ran) {
        NODE_NOTICE(kModSender, "IsConnectable", "Failed to check connectable of conn[%s]",
                    detail::connText(conn).c_str());
    }
    detail::ConnCache(conn).record(connectable, "IsConnectable", begin, end);
    return connectable;
}

bool BaseSender::GetCachedConnectable(const Conn &conn) {
    Json::Value value = detail::ConnCache(conn).Read();
    // Without a usable cached answer the connection counts as reachable, so an unknown peer is
    // tried rather than skipped.
    return value.isBool() ? value.asBool() : true;
}

}  // namespace KestDRNode
