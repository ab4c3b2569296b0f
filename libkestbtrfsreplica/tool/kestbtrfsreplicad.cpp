// The receive daemon of port 5566, run by the package service. It takes no
// arguments and writes nothing but syslog lines, and a line on standard error
// when it cannot start.
#include <cstdio>

#include "kestbtrfsreplica/snap_receive.h"

int main(int argc, char **argv) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s (no arguments; the package service starts it)\n", argv[0]);
        return 2;
    }
    KestBtrfsReplica::SnapReceiver receiver(KestBtrfsReplica::SNAP_REPLICA_PORT);
    return receiver.start();
}
