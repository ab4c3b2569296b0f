/*
 * Turns transfer result codes into phrases for people. meaningOf is the single table; causeOf
 * prefers the first failure this process noted and falls back on the table, while receiverAnswered
 * puts the peer's number in front of the phrase. An unknown code yields an empty phrase rather
 * than an error, so callers can test for it.
 */
#include "state/transfer_failure.h"

#include "kestbtrfsreplica/log_line.h"

namespace KestBtrfsReplica {
namespace TransferFailure {

// The result points at a string literal: it is never null, needs no freeing and stays valid for
// the life of the program. That lets causeOf and receiverAnswered build a std::string from it
// unchecked.
const char *meaningOf(int code) {
    switch (code) {
        case 1:
            return "a step of the transfer failed";
        case 3:
            return "the receiver could not lock the token, prepare its directories or record its "
                   "resume point";
        case 4:
            return "no connection to the receive server";
        case 5:
            return "the peer closed the connection";
        case 6:
            return "btrfs send failed";
        case 7:
            return "btrfs receive failed, did not finish in time or stopped taking the stream";
        case 8:
            return "the receiver answered with an error or out of turn";
        case 9:
            return "something the receiving unit keeps stands at the snapshot's name";
        case 10:
            return "the partly received copy could not be restored, or a snapshot record of the "
                   "file could not be skipped";
        case 11:
            return "a parent record of the file failed";
        case 12:
            return "a clone-source record of the file failed";
        case 13:
            return "the stream of a snapshot failed (btrfs send or receive), or a received "
                   "subvolume could not be removed";
        case 14:
            return "an empty or unknown token, snapshot name or TLS choice";
        case 15:
            return "the connection is not open";
        case 16:
            return "a snapshot, the parent or a clone source is not a btrfs subvolume";
        case 17:
            return "a child process or pipe could not be started";
        case 18:
            return "the transfer's status or size could not be set up";
        case 19:
            return "snapshot metadata could not be read, or a metadata record of the file failed";
        // The constant is 20, so its place is between 19 and 21; a literal case 20 beside it would
        // not compile.
        case kRecvDirRefused:
            return "the receiver refused the token's receive directory: it is no longer reached, "
                   "through directories only root may write, as the directory the token was "
                   "issued for (the receiving unit's log names why)";
        case 21:
            // Names no side, unlike 35, which puts the shortage on the receiving volume.
            return "no space left";
        case 22:
            return "a share snapshot could not be locked for the transfer";
        case 24:
            return "the token's status file could not be set up";
        case 25:
            return "an unknown command or record type";
        case 26:
            return "the receiver's TLS could not be set up";
        case 27:
            return "the TLS handshake failed at the receiver";
        case 28:
            return "TLS could not be set up";
        case 29:
            return "the TLS handshake failed, or the receiver is not the one its unit named";
        case 30:
            return "the file's version record is not of this format or version";
        case 31:
            return "the file's digest does not match or could not be computed";
        case 32:
            return "the receive token is not valid";
        case 33:
            return "sending timed out";
        case 34:
            return "the output file was removed while the export ran";
        case 35:
            return "no space left on the receiving volume";
        case 36:
            return "sending on the connection failed";
        case 37:
            return "receiving on the connection failed or timed out";
        case 38:
            return "the receiver could not tell how much of the snapshot it holds";
        // 0, 2, 23 and kStopped (250) have no case and end here, as does a negative code.
        default:
            return "";
    }
}

// With nothing noted, code 6 gives "btrfs send failed"; with a noted failure, code is not looked
// at. The result is empty only when nothing was noted and the code is unknown.
std::string causeOf(int code) {
    const std::string first = firstFailureNoted();
    return first.empty() ? meaningOf(code) : first;
}

std::string receiverAnswered(unsigned code) {
    const std::string meaning = meaningOf(static_cast<int>(code));
    // 35 gives "the receiver answered 35: no space left on the receiving volume"; 2, which has no
    // meaning, gives just "the receiver answered 2", without a dangling colon.
    return "the receiver answered " + std::to_string(code) +
           (meaning.empty() ? std::string() : ": " + meaning);
}

}  // namespace TransferFailure
}  // namespace KestBtrfsReplica
