// Package services of the platform. The one service of this package,
// "pkgctl-Tidewell", runs the receive daemon.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero when the service's program runs (its pid file names a living
// process of that program), else 0.
int WLIBServiceIsRunning(const char *name);

// Starts the service unless it runs. Starts are serialised by a lock. With
// wait non-zero, returns only once the service accepts connections on its
// port. 0 on success, -1 with the error record set.
int WLIBServiceStart(const char *name, int wait);

#ifdef __cplusplus
}
#endif
