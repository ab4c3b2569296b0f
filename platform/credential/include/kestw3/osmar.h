// Web-server information of this unit: the ports its web API host serves,
// read from the host's configuration (/usr/kest/etc/webapi/host.conf).
#pragma once

namespace kestw3 {

class Engine {
public:
    Engine();
    // False when the configuration cannot be read.
    bool IsLoaded() const { return loaded_; }
    int HttpPort() const { return httpPort_; }
    int HttpsPort() const { return httpsPort_; }

private:
    bool loaded_ = false;
    int httpPort_ = 0;
    int httpsPort_ = 0;
};

class Osmar {
public:
    explicit Osmar(const Engine &engine) : engine_(engine) {}
    // The port, or -1 when that protocol is off or unknown.
    int GetHttpPort() const;
    int GetHttpsPort() const;

private:
    const Engine &engine_;
};

}  // namespace kestw3
