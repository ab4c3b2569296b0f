// The receive daemon of port 5566, run by the package service. It takes no
// arguments and writes nothing but syslog lines.
#include "kestbtrfsreplica/snap_receive.h"

int main() {
    KestBtrfsReplica::SnapReceiver receiver(KestBtrfsReplica::SNAP_REPLICA_PORT);
    return receiver.start();
}
