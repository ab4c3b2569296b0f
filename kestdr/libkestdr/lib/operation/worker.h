// Long work of a plan runs in a double-forked worker that outlives the
// caller (a web API runner answers at once). The caller has claimed the
// plan's operation status; the worker takes the claim over (its own pid and
// start time), then does the work with its standard streams on /dev/null.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kestdr/op_status.h"

namespace KestDR {

// Starts body in a worker; true once the worker holds the claim. On false the
// claim is still the caller's. The worker closes every descriptor it
// inherited but keep.
bool StartPlanWorker(const std::string &planId, const std::function<void()> &body,
                     KestDRCore::ErrRecorder &err, const std::vector<int> &keep = {});

}  // namespace KestDR
