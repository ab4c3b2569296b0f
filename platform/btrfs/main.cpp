// btrfs: the platform's btrfs tool, installed as /sbin/btrfs in each unit.
// It adds resumable transfers to the distribution's btrfs program
// (/usr/bin/btrfs), which does all the rest.
//
//   btrfs send [-e] [-k N] [-p PARENT] [-c CLONE]... SUBVOL
//       Stock send of SUBVOL to standard output. With N > 0 stream commands
//       1..N-1 are left out (command 0, which names the subvolume, always
//       goes first): the receiver's checkpoint holds them. -e is accepted and
//       changes nothing (one subvolume per stream).
//   btrfs receive [-v|-vv] [-e] DIR [-S BACKUP_DIR [-s BYTES]]
//       Receives one subvolume from standard input into DIR and exits right
//       after the stream's end command, with status 0, 28 when the volume is
//       full (ENOSPC, EDQUOT), 1 for any other failure. Every path of the
//       stream stays inside the subvolume being received. With -S, after
//       every BYTES of stream applied (default 1 GiB) and an eighth more,
//       BACKUP_DIR/<name> becomes a read-only checkpoint recording how many
//       commands it holds; a stream that ends within the eighth takes none.
//       When DIR/<name> already holds a writable copy of such a checkpoint,
//       the receive continues in it, counting the next command read as that
//       number, and refuses a stream that is not the checkpoint's.
//   btrfs receive -G PATH
//       Prints the command count of the checkpoint at PATH (0 when none).
//   btrfs send-size [-p PARENT] [-c CLONE]... SNAPSHOT...
//       Estimates the stream size of sending the snapshots as one chain
//       (each the parent of the next) without reading file data. Prints
//       "About:<bytes>" lines, a running total and then the final one.
//   A send with options of the stock program only (-q, --help, ...) is
//   passed to it whole.
//   btrfs <anything else>
//       Runs /usr/bin/btrfs with the same arguments.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "checkpoint.h"
#include "command_line.h"
#include "receiver.h"
#include "send_filter.h"
#include "size_estimator.h"
#include "stock_btrfs.h"

using namespace TidewellBtrfs;

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CommandLine line;
    std::string error;
    if (!parseCommandLine(args, line, error)) {
        std::fprintf(stderr, "ERROR: %s %s\n", args[0].c_str(), error.c_str());
        return 1;
    }
    switch (line.subcommand) {
        case Subcommand::Stock:
            execStock(argv);
        case Subcommand::Send:
            return runSend(line.send, STDOUT_FILENO);
        case Subcommand::Receive:
            return Receiver(line.receive).run(STDIN_FILENO);
        case Subcommand::ReceiveCount:
            std::printf("%" PRIu64 "\n", Checkpoint::countAt(line.countPath));
            return 0;
        case Subcommand::SendSize:
            return runSendSize(line.size, stdout);
    }
    return 1;
}
