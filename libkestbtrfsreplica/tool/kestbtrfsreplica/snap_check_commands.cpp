// The connection test to a peer's receive daemon.
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "common/snap_path_args.h"
#include "kestbtrfsreplica/long_options.h"
#include "kestbtrfsreplica/snap_commands.h"
#include "kestbtrfsreplica/snap_replica.h"
#include "kestbtrfsreplica/usage.h"

namespace KestBtrfsReplicaTool {

// Reads the sub-options with a getopt_long loop of its own, because -p needs its text converted
// and not merely stored.
int HandleTestConnect(int argc, char **argv) {
    std::string credential, address;
    int port = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "c:i:p:", long_options, nullptr)) != -1) {
        switch (opt) {
            case 'c': credential = optarg; break;
            case 'i': address = optarg; break;
            // Anything but a decimal port counts as no port.
            case 'p': port = parsePort(optarg); break;
            default: return Usage();
        }
    }
    // Port 0 stands both for a missing -p and for a refused one: "-p 70000" is out of range,
    // becomes 0 and ends here, while "-p 5566" goes on.
    if (credential.empty() || address.empty() || port == 0) {
        fputs("Bad parameters\n", stdout);
        return -1;
    }
    const int ret = KestBtrfsReplica::SnapReplica::ValidateConnect(credential, address,
                                                                   static_cast<uint32_t>(port));
    // The engine's code is only printed. The command itself returns -1 for it, the same as for bad
    // parameters.
    if (ret != 0) {
        std::cout << "validate failed. err: " << ret << std::endl;
        return -1;
    }
    fputs("test connect success \n", stdout);
    return 0;
}

}  // namespace KestBtrfsReplicaTool
