// How a peer is reached: address, protocol ("http", "https", or "flk", a
// relay alias) and port. A plain value; also a row of the node database.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestdrcore/sqlite_value.h"

namespace KestDRNode {

// True for exactly "http", "https" and "flk".
bool isValidProtocol(const std::string &protocol);

class Conn : public KestDRCore::SqliteRecord {
public:
    Conn() = default;
    Conn(const std::string &addr, const std::string &protocol, int port)
        : addr(addr), protocol(protocol), port(port) {}
    Conn(const Conn &) = default;
    Conn &operator=(const Conn &) = default;

    static Conn http(const std::string &addr, int port) { return Conn(addr, "http", port); }
    static Conn https(const std::string &addr, int port) { return Conn(addr, "https", port); }
    static Conn farLink(const std::string &alias) { return Conn(alias, "flk", 443); }

    bool isFarlink() const { return protocol == "flk"; }
    bool isValid() const;
    bool operator==(const Conn &other) const;
    bool operator!=(const Conn &other) const { return !(*this == other); }

    // {"addr", "protocol", "port"}
    Json::Value toJson() const;
    // A Conn of the value's three members when they have the right types
    // (not validated); otherwise a default Conn and a warning.
    static Conn fromJson(const Json::Value &value);

    // The concrete connection behind a relay connection (others unchanged);
    // a default Conn when the alias is unknown.
    static Conn translateFarlink(const Conn &conn);

    // This unit's web server under an address.
    static Conn localHttp(const std::string &addr);
    static Conn localHttps(const std::string &addr);
    // This unit's relay connection, or a default Conn when relaying is off.
    static Conn localFarlink();
    // Where peers reach this unit: https then http of every IPv4 address of
    // its interfaces (loopback left out), then the relay connection.
    static std::vector<Conn> listLocal();

    KestDRCore::SqliteValueList ToSqliteValues(
        const std::vector<std::string> &fields) const override;
    bool FromSqliteValues(const KestDRCore::SqliteValueList &row) override;
    std::vector<std::string> ListSqliteField() const override;

    std::string addr;
    std::string protocol;
    int port = -1;
};

}  // namespace KestDRNode
