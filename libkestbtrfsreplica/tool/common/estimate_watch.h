// The send-size estimate runs in a child of the engine that fills its task
// row; the tools poll the row until it no longer says processing. A child
// that dies first (killed, crashed) must not leave the loop polling for
// ever.
#pragma once

#include <functional>
#include <string>

namespace KestBtrfsReplicaTool {

// Calls readOnce every intervalMs until it reports the task no longer
// running. readOnce prints what it read and returns 0, or a code that ends
// the poll with that code. -1 (printed) when the task's process is gone and
// one more read still says processing.
int pollEstimate(const std::string &taskId, unsigned intervalMs,
                 const std::function<int(bool &running)> &readOnce);

}  // namespace KestBtrfsReplicaTool
