/*
 * Reads the configured ports once, when an Engine is built; Osmar answers from that Engine, so a
 * later configuration change needs a new one.
 */
#include "kestw3/osmar.h"

#include "host_config.h"
#include "webapi/webapi_paths.h"

namespace kestw3 {

Engine::Engine() {
    KEST::HostConfig config;
    loaded_ = KEST::HostConfig::Load(KEST::kWebAPIHostConfigPath, config);
    if (loaded_) {
        httpPort_ = config.httpPort;
        httpsPort_ = config.httpsPort;
    }
}

int Osmar::GetHttpPort() const {
    // A loaded port of 0 still gives -1.
    return engine_.IsLoaded() && engine_.HttpPort() > 0 ? engine_.HttpPort() : -1;
}

int Osmar::GetHttpsPort() const {
    return engine_.IsLoaded() && engine_.HttpsPort() > 0 ? engine_.HttpsPort() : -1;
}

}  // namespace kestw3
