// Names a worker process by its pid and its start time, so that a pid the
// kernel gave to a later process never passes for the worker.
#pragma once

#include <sys/types.h>

namespace KestDR {

// The start time of process pid in clock ticks after boot; 0 when it is gone
// (or is a zombie: it does no more work).
unsigned long long ProcessStartTime(pid_t pid);

// Whether the process that started at startTime as pid still runs.
bool IsWorkerAlive(pid_t pid, unsigned long long startTime);

}  // namespace KestDR
