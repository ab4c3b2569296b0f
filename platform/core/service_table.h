// The services this platform layer knows; shared by the service calls.
#pragma once

#include <cstring>

#ifndef TIDEWELL_PACKAGE_TARGET
#error "TIDEWELL_PACKAGE_TARGET names where the package's programs are installed"
#endif

namespace KestCorePlatform {

struct ServiceEntry {
    const char *name;
    const char *program;   // started with no arguments, in the foreground
    const char *pidFile;   // written by the program itself
    const char *lockFile;  // serialises starts
    int port;              // ready once this TCP port listens
};

inline const ServiceEntry *findService(const char *name) {
    static const ServiceEntry services[] = {
        {"pkgctl-Tidewell", TIDEWELL_PACKAGE_TARGET "/bin/kestbtrfsreplicad",
         "/run/kestbtrfsreplicad.pid", "/run/lock/pkgctl-Tidewell.lock", 5566},
    };
    if (name == nullptr) return nullptr;
    for (const ServiceEntry &s : services)
        if (strcmp(s.name, name) == 0) return &s;
    return nullptr;
}

}  // namespace KestCorePlatform
