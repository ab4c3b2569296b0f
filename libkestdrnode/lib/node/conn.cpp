/*
 * Describes how a node is reached, by address, protocol and port, and converts that to and from
 * JSON and SQLite rows. The local methods build connections from the web server's ports and the
 * farlink settings, and listLocal collects those that pass isValid. A farlink keeps its alias in
 * addr, which translateFarlink exchanges for a host, protocol and port. Failed parsing or lookup
 * yields a default Conn instead of an error code, so test the result with isValid.
 */
#include "kestdrnode/conn.h"

#include "credential/cred_request.h"
#include "json_ext.h"
#include "kestdrcore/response.h"
#include "kestw3/osmar.h"
#include "local_addresses.h"
#include "node_log.h"
#include "webapi/api_runner.h"
#include "webapi/api_validator.h"

namespace KestDRNode {

namespace {

const char *const kAddr = "addr";
const char *const kProtocol = "protocol";
const char *const kPort = "port";

}  // namespace

bool isValidProtocol(const std::string &protocol) {
    return protocol == "http" || protocol == "https" || protocol == "flk";
}

// A farlink is excused from the port test: a non-empty address is enough for it.
bool Conn::isValid() const {
    return !addr.empty() && isValidProtocol(protocol) &&
           (isFarlink() || KEST::APIValidator::IsPort(port));
}

bool Conn::operator==(const Conn &other) const {
    return addr == other.addr && port == other.port && protocol == other.protocol;
}

Json::Value Conn::toJson() const {
    Json::Value json(Json::objectValue);
    json[kAddr] = addr;
    json[kProtocol] = protocol;
    json[kPort] = port;
    return json;
}

// All or nothing: if one field cannot be read, those already read are discarded with conn. The
// values are not judged, so protocol "ftp" gets through here and fails in isValid.
Conn Conn::fromJson(const Json::Value &value) {
    Conn conn;
    if (JsonExt::getString(value, kAddr, conn.addr) &&
        JsonExt::getString(value, kProtocol, conn.protocol) &&
        JsonExt::getInt(value, kPort, conn.port)) {
        return conn;
    }
    NODE_WARN(kModConn, "fromJson", "Bad Parameter to parse conn: [%s].",
              JsonExt::toString(value).c_str());
    return Conn();
}

Conn Conn::translateFarlink(const Conn &conn) {
    if (!conn.isFarlink()) return conn;
    Json::Value info;
    KEST::CredRequestFarlink::GetConnInfo(conn.addr, info, nullptr);
    std::string host, protocol;
    int port = 0;
    if (JsonExt::getString(info, "host", host) && JsonExt::getString(info, "protocol", protocol) &&
        JsonExt::getInt(info, "port", port)) {
        return Conn(host, protocol, port);
    }
    NODE_ERR(kModConn, "translateFarlink", "Failed to find info[%s] of farlink[%s]",
             JsonExt::toString(info).c_str(), conn.addr.c_str());
    return Conn();
}

Conn Conn::localHttp(const std::string &addr) {
    kestw3::Engine engine;
    return http(addr, kestw3::Osmar(engine).GetHttpPort());
}

Conn Conn::localHttps(const std::string &addr) {
    kestw3::Engine engine;
    return https(addr, kestw3::Osmar(engine).GetHttpsPort());
}

Conn Conn::localFarlink() {
    KEST::APIRunner runner;
    Json::Value out;
    runner.Exec(out, "KEST.Core.Farlink", 1, "get", Json::Value(Json::objectValue), "admin");
    KestDRCore::Response response;
    response.setResp(out);
    bool enabled = false;
    std::string alias;
    Json::Value data = response.getData();
    // Three things must hold: the call succeeded, farlink is switched on and an alias is set.
    if (response.isSuccess() && JsonExt::getBool(data, "enabled", enabled) && enabled &&
        JsonExt::getString(data, "server_alias", alias) && !alias.empty()) {
        return farLink(alias);
    }
    return Conn();
}

// Puts https before http for each address and the farlink last. Addresses a and b, with all
// entries valid, give https a, http a, https b, http b, farlink.
std::vector<Conn> Conn::listLocal() {
    std::vector<Conn> conns;
    std::vector<std::string> addrs = ListLocalIPv4Addresses();
    if (addrs.empty()) NODE_WARN(kModConn, "listAddr", "No interface is existed");
    for (const std::string &addr : addrs) {
        if (addr.empty()) continue;
        Conn secure = localHttps(addr);
        if (secure.isValid()) conns.push_back(secure);
        Conn plain = localHttp(addr);
        if (plain.isValid()) conns.push_back(plain);
    }
    Conn relay = localFarlink();
    if (relay.isValid()) conns.push_back(relay);
    return conns;
}

// Unknown names are passed over, which lets DRNode hand in its full field list and then add its
// own columns to the result.
KestDRCore::SqliteValueList Conn::ToSqliteValues(const std::vector<std::string> &fields) const {
    KestDRCore::SqliteValueList values;
    for (const std::string &field : fields) {
        if (field == kAddr) {
            values.AddValue(kAddr, addr);
        } else if (field == kProtocol) {
            values.AddValue(kProtocol, protocol);
        } else if (field == kPort) {
            values.AddValue(kPort, port);
        }
    }
    return values;
}

// Columns absent from the row leave their members alone. |= still performs each read once any is
// true, where || would stop after the first success.
bool Conn::FromSqliteValues(const KestDRCore::SqliteValueList &row) {
    bool any = false;
    if (row.HasValue(kAddr)) any |= row.GetValue(kAddr, addr);
    if (row.HasValue(kProtocol)) any |= row.GetValue(kProtocol, protocol);
    if (row.HasValue(kPort)) any |= row.GetValue(kPort, port);
    return any;
}

std::vector<std::string> Conn::ListSqliteField() const { return {kAddr, kProtocol, kPort}; }

}  // namespace KestDRNode
