#pragma once

namespace KestBtrfsReplicaTool {

// The banner and the option list; -255.
int Usage();

}  // namespace KestBtrfsReplicaTool
