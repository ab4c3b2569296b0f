// The commands of kestbtrfsreplica_tasks: repairs of what interrupted
// transfers leave behind, run while no transfer runs.
#pragma once

#include "kestcore/volume.h"

namespace KestBtrfsReplicaTool {

int Usage();
// Removes the leftovers of receives on every mounted btrfs volume; 0.
int ClearReceiveSnap();
// 0, or -1 when a volume's receive directory could not be listed at all.
int BtrfsReplicaRecvSubVolClean(const KESTVOLINFOLIST *volumes);
// Releases every receive token's lock; 0 or -1.
int ClearReceiveTokenLock();
// Sets every replica marked as sending back to normal.
int ResetPlanStatus();

}  // namespace KestBtrfsReplicaTool
