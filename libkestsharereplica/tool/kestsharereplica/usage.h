#pragma once

namespace KestShareReplicaTool {

// The banner and the option list; -255.
int Usage();

}  // namespace KestShareReplicaTool
