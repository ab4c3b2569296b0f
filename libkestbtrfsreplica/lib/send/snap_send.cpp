/*
 * Sends a chain of btrfs snapshots to a receiver over one socket and records the progress and
 * outcome in a status file per token. A caller connects with prepareToSend, may pass metadata with
 * setSnapMeta, and then calls sendSnapshot, which runs the whole dialogue in sendChain. Commands
 * are a header plus payload and wait for an ack, while the blocks of a stream go out one after
 * another without one. Failures travel up as integer codes to finishStatus, which turns them into
 * the recorded state. Stops and pauses come as signals sent by killSendProc from another process
 * and are looked at between steps.
 */
#include "send/snap_send.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "json_ext.h"
#include "kest_btrfs.h"
#include "kestbtrfsreplica/utils.h"
#include "kestcore/kestcore.h"
#include "send/send_decisions.h"
#include "send/signal_handler.h"
#include "state/arg_vector.h"
#include "state/engine_log.h"
#include "state/engine_paths.h"
#include "state/process_identity.h"
#include "state/transfer_failure.h"
#include "transport/replica_codec.h"

namespace KestBtrfsReplica {

// A signal handler may interrupt the code at any point, and volatile sig_atomic_t is the type the
// language lets it write while the normal flow reads it.
volatile sig_atomic_t SnapSender::gblStopped = 0;
volatile sig_atomic_t SnapSender::gblPaused = 0;

namespace {

const char *const kBtrfsTool = EnginePaths::kBtrfs;
using EnginePaths::kConfigFile;
const char kSenderTimeoutKey[] = "snapshot_sender_timeout";
constexpr unsigned kDefaultRecvTimeout = 60;
// Progress reaches the status file after this many more bytes.
constexpr uint64_t kProgressStep = 49152000;
constexpr int kStreamPipeSize = 1 << 20;

// These two travel in the same int as the error codes, so no error may use 249 or 250:
// finishStatus would record it as a pause or a stop.
constexpr int kPaused = 249;
constexpr int kStopped = 250;

// The values go into the status file, and killSendProc checks a state read back against the range
// from kStandBy to kFinish, so the numbers and their order must stay.
enum SyncState { kStandBy = 0, kProcess = 1, kFail = 2, kStop = 3, kPause = 4, kFinish = 5 };

// 249 when a pause reached this process, else 250 for a stop, else 0; a
// pause wins when both came.
int interruption() {
    if (SnapSender::gblPaused) return kPaused;
    if (SnapSender::gblStopped) return kStopped;
    return 0;
}

// Closes the child's stream on every early return. Where the exit status matters, as at the end of
// sendDiff, the stream is released and closed by hand.
struct PcloseStream {
    void operator()(FILE *stream) const { WLIBCPclose(stream); }
};
using ChildStream = std::unique_ptr<FILE, PcloseStream>;

// Bytes waiting in the pipe fd; 0 when that cannot be told.
int bytesInPipe(int fd) {
    int bytes = 0;
    return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : 0;
}

// Up to len bytes of fd, fewer only at its end; -1 on a read error.
ssize_t readBlock(int fd, char *buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = read(fd, buf + done, len - done);
        // A pipe hands over what it holds at the moment, so short reads are gathered until the
        // block is full. A signal does not end the wait either: a stop is noticed by the caller
        // once the block is complete or the stream ends.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// The decimal text of a fixed payload, NUL-padded to 1024 bytes.
std::vector<char> fixedPayload(const std::string &text) {
    std::vector<char> payload(SNAP_REPLICA_FIXED_PAYLOAD, '\0');
    // The last byte stays NUL, so a text longer than 1023 bytes is cut. The text "2" becomes that
    // digit followed by 1023 zero bytes.
    memcpy(payload.data(), text.data(), std::min(text.size(), payload.size() - 1));
    return payload;
}

// The receive time-out of the configuration, 60 seconds when it is absent or
// not a decimal number.
unsigned configuredRecvTimeout() {
    char value[64] = {};
    if (WLIBCFileGetKeyValue(kConfigFile, kSenderTimeoutKey, value, sizeof(value), 0) <= 0)
        return kDefaultRecvTimeout;
    char *end = nullptr;
    errno = 0;
    const unsigned long seconds = strtoul(value, &end, 10);
    // strtoul alone would accept leading blanks and a sign, so the first character must be a
    // digit. "90" gives 90, while "90s" stops at the "s" and gives 60, as do "-5", an empty value
    // and 4294967296, which exceeds UINT32_MAX.
    if (value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 || seconds > UINT32_MAX)
        return kDefaultRecvTimeout;
    return static_cast<unsigned>(seconds);
}

// Snapshots are named to the receiver by this name alone; a path in which no share name is found
// is used whole.
std::string baseName(const std::string &path) {
    std::string name;
    if (!Utils::findShareName(path, name)) return path;
    return name;
}

}  // namespace

// The empty object lets sendCMDUPDATE look up a name, find nothing and send an empty payload when
// setSnapMeta was never called.
SnapSender::SnapSender() : _snapMeta(Json::objectValue) {}

SnapSender::~SnapSender() = default;

// Copies the payload behind room for the header, so that both leave in one write. With len 0 the
// payload may be null, as for CMD_COUNT and CMD_END.
int SnapSender::sendCmd(uint32_t cmd, uint32_t seq, uint32_t len, const void *payload) {
    std::vector<char> frame(SNAP_REPLICA_HEADER_SIZE + len);
    if (len != 0) memcpy(frame.data() + SNAP_REPLICA_HEADER_SIZE, payload, len);
    return sendFrame(cmd, seq, len, frame.data());
}

// Fills in the header in place: the caller must leave SNAP_REPLICA_HEADER_SIZE bytes free at the
// start of frame and put len bytes of payload after them. sendDiff relies on this to reuse one
// buffer for its blocks without another copy.
int SnapSender::sendFrame(uint32_t cmd, uint32_t seq, uint32_t len, char *frame) {
    const ReplicaCodec::Wire header = ReplicaCodec::encodeHeader({cmd, seq, len});
    memcpy(frame, header.bytes, sizeof(header.bytes));
    const int ret = _socket.sendMessage(frame, sizeof(header.bytes) + len);
    if (ret != 0)
        ENGINE_LOG(LOG_ERR, "sendMessage failed, err:(%s), ret:(%d)", strerror(errno), ret);
    return ret;
}

// The payload goes from the pipe to the socket, with only the header built here. The caller must
// know that len bytes already wait in the pipe; sendDiff asks bytesInPipe first.
int SnapSender::sendSplicedFrame(uint32_t seq, int pipeFd, uint32_t len) {
    const ReplicaCodec::Wire header = ReplicaCodec::encodeHeader({CMD_SEND, seq, len});
    const int ret = _socket.sendWithPipeData(header.bytes, sizeof(header.bytes), pipeFd, len);
    if (ret != 0) ENGINE_LOG(LOG_ERR, "sendWithPipeData failed, ret:(%d)", ret);
    return ret;
}

// The ack has to repeat both cmd and seq, so a late answer to another command is not taken for
// this one.
int SnapSender::sendCmdAndWaitAck(uint32_t cmd, uint32_t seq, uint32_t len, const void *payload) {
    const int ret = sendCmd(cmd, seq, len, payload);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "sendCmd failed, err(%s), ret(%d)", strerror(errno), ret);
        return ret;
    }
    return recvAckAndValidate(cmd, seq, false);
}

int SnapSender::sendTextAndWaitAck(uint32_t cmd, const std::string &text) {
    return sendCmdAndWaitAck(cmd, 0, static_cast<uint32_t>(text.size()), text.data());
}

int SnapSender::recvAck(ReplicaAck &ack) {
    ReplicaCodec::Wire wire;
    // An answer comes after what was sent before it arrived: on a slow link
    // the stream queued up here may take minutes to go out, and the
    // receiver's silence counts only from its last taking of it.
    if (!_socket.awaitInput(_recvTimeout)) {
        ENGINE_LOG(LOG_ERR, "no answer of the receiver for %u seconds", _recvTimeout);
        // Silence has a code of its own, 37, apart from the codes the socket gives for a read that
        // failed.
        return 37;
    }
    const int ret = _socket.receiveMessage(wire.bytes, sizeof(wire.bytes));
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "recevieMessage failed, err:(%s), ret: (%d)", strerror(errno), ret);
        return ret;
    }
    ack = ReplicaCodec::decodeAck(wire.bytes);
    return 0;
}

// Gives 0 only for a matching ack with result 0. A result of 6 is returned as 6, a result of 1 as
// 8, and an ack for another command with result 0 also as 8. With ignoreSeq only the command has
// to match.
int SnapSender::recvAckAndValidate(uint32_t cmd, uint32_t seq, bool ignoreSeq) {
    ReplicaAck ack = {};
    const int ret = recvAck(ack);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "RecvAck failed, err: %d", ret);
        return ret;
    }
    bool matches = true;
    if (ack.cmd != cmd) {
        ENGINE_LOG(LOG_ERR, "Invalid Ack, ack.cmd=%d, cmd=%d", ack.cmd, cmd);
        matches = false;
    } else if (!ignoreSeq && ack.seq != seq) {
        ENGINE_LOG(LOG_ERR, "Invalid seq, ack.seq=%d, seq=%d", ack.seq, seq);
        matches = false;
    }
    // A receiver whose btrfs receive failed answers the command it was
    // handling, unasked: its failure is the answer to whatever comes next.
    if (!matches && ack.result == 0) return 8;
    // Kept apart from the return value, because finishStatus needs the receiver's raw answer: a
    // result of 1 is remembered as 1 although 8 is returned.
    if (ack.result != 0) noteReceiverFailure(ack.result);
    return ack.result == 1 ? 8 : static_cast<int>(ack.result);
}

void SnapSender::noteReceiverFailure(uint32_t answer) {
    // The first failure it answered is the one that ended the session.
    if (!_receiverFailed) _receiverAnswer = answer;
    _receiverFailed = true;
}

// For commands whose ack carries a value: only the command is compared, and the caller judges the
// rest. CMD_VERSION returns a version in result, and CMD_COUNT returns a count in seq, which
// recvAckAndValidate would reject as a mismatch.
int SnapSender::exchangeForAnswer(uint32_t cmd, uint32_t len, const void *payload,
                                  ReplicaAck &ack) {
    int ret = sendCmd(cmd, 0, len, payload);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "sendCmd failed");
        return ret;
    }
    ret = recvAck(ack);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, "RecvAck failed");
        return ret;
    }
    if (ack.cmd != cmd) {
        ENGINE_LOG(LOG_ERR, "Invalid Ack, ack.cmd=%d", ack.cmd);
        return 8;
    }
    return 0;
}

// Has to run before the other commands of a send, since the version found here decides whether
// CMD_SSL, CMD_COUNT and CMD_STOP are sent at all.
int SnapSender::askVersion() {
    const std::vector<char> payload = fixedPayload(std::to_string(SNAP_REPLICA_VERSION));
    ReplicaAck ack = {};
    const int ret = exchangeForAnswer(CMD_VERSION, payload.size(), payload.data(), ack);
    if (ret != 0) return ret;
    // A result of 1 is read as the base version, whatever number that has; any other result is the
    // version itself.
    _remoteVersion = ack.result == 1 ? SNAP_REPLICA_VERSION_BASE : static_cast<int>(ack.result);
    return 0;
}

// Agrees on TLS or plain transfer with the receiver. One of the base version or below gets no
// CMD_SSL, which is fine for a plain send and ends a TLS send with 29.
int SnapSender::sendCMDSSL(bool tls) {
    if (_remoteVersion <= SNAP_REPLICA_VERSION_BASE) {
        if (!tls) return 0;
        // A receiver that cannot speak TLS gets neither the token nor the
        // data of a send that asked for encryption: it fails as a handshake
        // that could not be made.
        ENGINE_LOG(LOG_ERR, "receiver of version %d cannot do TLS, the send stops", _remoteVersion);
        return 29;
    }
    // The local setup comes before the command, so if it fails the receiver has not yet been told
    // to switch. The command and its ack still travel in plain text; the handshake follows the
    // ack.
    if (tls && !_socket.sslClientInit()) return 28;
    const std::vector<char> payload =
        fixedPayload(std::to_string(tls ? SNAP_REPLICA_SSL_ON : SNAP_REPLICA_SSL_OFF));
    const int ret = sendCmdAndWaitAck(CMD_SSL, 0, payload.size(), payload.data());
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, " snedCMDSSL sendCmdAndWaitAck error, ret:(%d)", ret);
        return ret;
    }
    // Nothing goes out in TLS before the receiver is known to be the one
    // its unit named: a failure counts as a handshake that failed.
    if (tls && (!_socket.sslClientStart() || !isPinnedReceiver())) return 29;
    return 0;
}

bool SnapSender::isPinnedReceiver() const {
    if (_receiverCert.empty()) {
        ENGINE_LOG(LOG_WARNING,
                   "the receiver's unit named no certificate (an older build): the certificate "
                   "of its receiver is not checked");
        return true;
    }
    // The fingerprint is that of the certificate presented in the handshake, so this must run
    // after sslClientStart. The comparison is of the exact text, so both sides must write
    // fingerprints in the same form.
    const std::string presented = _socket.tlsPeerFingerprint();
    if (presented == _receiverCert) return true;
    ENGINE_LOG(LOG_ERR,
               "the receiver's certificate [%s] is not the one its unit named [%s], the send stops",
               presented.c_str(), _receiverCert.c_str());
    return false;
}

// Names the parent and each clone to the receiver, one command at a time, ending at the first
// refusal. sendChain does this before any stream is sent.
int SnapSender::sendCMDLOCK(const std::string &parent, const std::vector<std::string> &clones) {
    if (!parent.empty()) {
        const int ret = sendTextAndWaitAck(CMD_LOCK, baseName(parent));
        if (ret != 0) return ret;
    }
    for (const std::string &clone : clones) {
        const int ret = sendTextAndWaitAck(CMD_LOCK, baseName(clone));
        if (ret != 0) return ret;
    }
    return 0;
}

// Asks how far the receiver got with the snapshot just named, so CMD_NAME must go first. The count
// is reset each time; otherwise the value of the previous snapshot would reach btrfs send for the
// next one. Receivers up to the SSL version are not asked, and their streams start from 0.
int SnapSender::sendCMDCOUNT() {
    _resumeCount = 0;
    if (_remoteVersion <= SNAP_REPLICA_VERSION_SSL) return 0;
    ReplicaAck ack = {};
    const int ret = exchangeForAnswer(CMD_COUNT, 0, nullptr, ack);
    if (ret != 0) return ret;
    if (ack.result != 0) {
        ENGINE_LOG(LOG_ERR, "Errors happen in Receiver err=%u", ack.result);
        // The return value is always 38 here, so the receiver's own answer is kept for the status
        // file.
        noteReceiverFailure(ack.result);
        return 38;
    }
    _resumeCount = ack.seq;
    ENGINE_LOG(LOG_DEBUG, "SendCMDCOUNT() receives the cmd. count (%llu)",
               static_cast<unsigned long long>(_resumeCount));
    return 0;
}

// Sends the metadata stored under this name as one line per key: {"desc": "nightly", "owner":
// "ops"} becomes "desc=nightly" and "owner=ops", each ended by a line break. A name without
// metadata still sends the command, with an empty payload. A "=" is refused in keys but allowed in
// values.
int SnapSender::sendCMDUPDATE(const std::string &name) {
    if (name.empty()) return 14;
    std::string text;
    const Json::Value *meta =
        _snapMeta.isObject() ? _snapMeta.find(name.data(), name.data() + name.size()) : nullptr;
    if (meta != nullptr && meta->isObject()) {
        for (const std::string &key : meta->getMemberNames()) {
            const Json::Value &value = (*meta)[key];
            const std::string valueText =
                value.isString() ? value.asString() : JsonExt::toString(value);
            // A line break or a "=" in a key would let one value write other
            // keys at the receiver.
            if (key.empty() || key.find_first_of("=\n") != std::string::npos ||
                valueText.find('\n') != std::string::npos) {
                ENGINE_LOG(LOG_ERR, "Invalid metadata key (%s) of snapshot (%s)", key.c_str(),
                           name.c_str());
                return 19;
            }
            text += key + "=" + valueText + "\n";
        }
    }
    // Checked before the length is narrowed to 32 bits. A text that is too long is refused whole,
    // not cut.
    if (text.size() > SNAP_REPLICA_MAX_PAYLOAD) {
        ENGINE_LOG(LOG_ERR, "Metadata of snapshot (%s) exceeds %zu bytes", name.c_str(),
                   SNAP_REPLICA_MAX_PAYLOAD);
        return 19;
    }
    const int ret = sendTextAndWaitAck(CMD_UPDATE, text);
    if (ret != 0) ENGINE_LOG(LOG_ERR, " Send CMD_UPDATE(%s) error, ret:(%d)", name.c_str(), ret);
    return ret;
}

// Runs btrfs send for one snapshot and passes its output on in blocks. The blocks get no ack, so a
// failure at the receiver shows up either as a failed write here or in the answer to the next
// command. Returns 17 if the program could not be started, 6 if it or reading it failed, 249 or
// 250 for a pause or stop, else the code of the connection or the receiver.
int SnapSender::sendDiff(const std::string &snapshot, const std::string &parent,
                         const std::vector<std::string> &clones) {
    ArgVector args = {kBtrfsTool, "send", "-e", snapshot, "-k", std::to_string(_resumeCount)};
    args.addParentAndClones(parent, clones);

    if (int stop = interruption()) return stop;
    ChildStream stream(WLIBCPopenv(kBtrfsTool, "r", args.argv()));
    if (!stream) {
        ENGINE_LOG(LOG_ERR, "Failed to popen[0x%04X %s:%d]", ENGINE_CORE_ERR);
        return 17;
    }
    // The count runs on over the whole chain: initSendSizeAndStatus sets it to 0 once, and if the
    // first snapshot sent 60000000 bytes, the second starts counting from there.
    uint64_t synced = 0;
    if (_status.isFileExist() && !_status.getSyncedSize(synced)) {
        ENGINE_LOG(LOG_ERR, "Failed to get synced size");
        synced = 0;
    }
    // Starts at 0 and not at synced, so in the example above the first block of the second
    // snapshot already exceeds the step and is written at once.
    uint64_t lastWritten = 0;
    uint32_t block = 0;
    // The stream is read through its descriptor alone: data held in a stdio
    // buffer would be skipped by a splice.
    const int fd = fileno(stream.get());
    // Let btrfs send run ahead while a block is on its way.
    fcntl(fd, F_SETPIPE_SZ, kStreamPipeSize);
    // Header and block leave in one write (one TLS record run, one syscall).
    std::unique_ptr<char[]> frame(new char[SNAP_REPLICA_HEADER_SIZE + SNAP_REPLICA_MAX_PAYLOAD]);
    char *const data = frame.get() + SNAP_REPLICA_HEADER_SIZE;
    for (;;) {
        // A whole block that waits in the pipe goes to a plain connection
        // without passing through this process.
        const bool spliced =
            !_socket.isTls() && bytesInPipe(fd) >= static_cast<int>(SNAP_REPLICA_MAX_PAYLOAD);
        // In the spliced case nothing has been read yet: n only says how much will be taken, and
        // the bytes stay in the pipe until sendSplicedFrame. TLS needs the bytes in this process
        // to encrypt them, so it takes the buffer.
        const ssize_t n = spliced ? static_cast<ssize_t>(SNAP_REPLICA_MAX_PAYLOAD)
                                  : readBlock(fd, data, SNAP_REPLICA_MAX_PAYLOAD);
        if (n <= 0) {
            if (n < 0) ENGINE_LOG(LOG_ERR, "Failed to read btrfs send, err:(%s)", strerror(errno));
            // The close comes first in the condition, so it also happens after a read error.
            // release() gives up ownership, or the deleter would close the stream a second time.
            // An end of data alone proves nothing: a program that died midway ends its output too,
            // and only its exit status tells the difference.
            if (WLIBCPclose(stream.release()) != 0 || n < 0) {
                ENGINE_LOG(LOG_ERR, "btrfs send exit abnormally");
                return 6;
            }
            // The count is written in steps; a whole stream shows all of it.
            if (synced != lastWritten && !_status.setSyncedSize(synced))
                ENGINE_LOG(LOG_ERR, "Failed set synced size");
            return 0;
        }
        // The block at hand is dropped here, and is not yet part of synced.
        if (int stop = interruption()) return stop;
        int ret = spliced ? sendSplicedFrame(block++, fd, static_cast<uint32_t>(n))
                          : sendFrame(CMD_SEND, block++, static_cast<uint32_t>(n), frame.get());
        if (ret != 0) {
            // The receiver may have said why it stopped taking the stream.
            if (_remoteVersion > SNAP_REPLICA_VERSION_BASE && ret != 33) {
                // Blocks were sent without waiting, so the receiver may be answering an earlier
                // one; hence its seq is ignored. If it has nothing to report, the code of the
                // failed write stands.
                const int answer = recvAckAndValidate(CMD_SEND, 0, true);
                if (answer != 0) ret = answer;
            }
            ENGINE_LOG(LOG_ERR, "send btrfs stream failed, ret: %d", ret);
            // How far it got, for whoever tells why it ended.
            if (synced != lastWritten && !_status.setSyncedSize(synced))
                ENGINE_LOG(LOG_ERR, "Failed set synced size");
            return ret;
        }
        // Added only after the socket took the block, so the count never includes one whose
        // sending failed.
        synced += n;
        if (synced - lastWritten > kProgressStep) {
            if (!_status.setSyncedSize(synced)) ENGINE_LOG(LOG_ERR, "Failed set synced size");
            // Moves on even if the write failed, so a status file that cannot be written is tried
            // once per step and not for every block.
            lastWritten = synced;
        }
        if (int stop = interruption()) return stop;
    }
}

// Prepares the status file for a running send. The pid comes first, so killSendProc can already
// reach this process while the size estimate below is running. The state becomes kProcess last,
// once the total is known.
bool SnapSender::initSendSizeAndStatus(const std::vector<std::string> &snapshots,
                                       const std::string &parent,
                                       const std::vector<std::string> &clones) {
    if (!_status.setPid(getpid())) {
        ENGINE_LOG(LOG_ERR, "Failed to setPid");
        return false;
    }
    if (!_status.setSyncedSize(0)) {
        ENGINE_LOG(LOG_ERR, "Failed to setSyncedSize");
        return false;
    }
    ChildStream stream;
    // A total other than 0 is left from an earlier run of the same token and is kept, which spares
    // the estimate on a resumed send.
    if (_status.getTotalSize() == 0) {
        if (!_status.setTotalSize(static_cast<uint64_t>(0))) {
            ENGINE_LOG(LOG_ERR, "Failed to setTotalSize");
            return false;
        }
        uint64_t total = 0;
        FILE *raw = nullptr;
        const bool started = SyncStatus::getTotalSize(snapshots, parent, clones, total, raw);
        // Taken into ownership before started is looked at, so a stream that was opened is closed
        // on the failing path too.
        stream.reset(raw);
        if (!started) {
            ENGINE_LOG(LOG_ERR, "Failed to get total size");
            return false;
        }
        if (!_status.setTotalSize(stream.get())) {
            ENGINE_LOG(LOG_ERR, "Failed to setTotalSize by file stream");
            return false;
        }
    }
    if (!_status.setStatus(kProcess, 0)) {
        ENGINE_LOG(LOG_ERR, "Failed to setStatus");
        return false;
    }
    return true;
}

// Connects and sets up the socket, but sends no command; this must succeed before sendSnapshot,
// which otherwise ends with 15. The choice of TLS is only stored here and takes effect in
// sendChain.
int SnapSender::prepareToSend(const std::string &token, const std::string &host, int port,
                              bool tls) {
    _tls = tls;
    if (token.empty()) return 14;
    if (!_socket.connectToServer(host, port, true)) {
        ENGINE_LOG(LOG_ERR, "Failed to connect to server");
        return 4;
    }
    _recvTimeout = configuredRecvTimeout();
    // The same limit applies to a single read on the socket and, in recvAck, to the wait for an
    // answer to begin.
    if (!_socket.setSocketRecvTimeout(_recvTimeout)) {
        ENGINE_LOG(LOG_ERR, "Failed to set recv timeout");
        return 1;
    }
    // Every command goes out whole in one write. Nagle's algorithm would
    // hold back the short last segment of each stream block until the
    // receiver acknowledged the previous ones, stalling the stream.
    if (!_socket.setNoDelay()) ENGINE_LOG(LOG_WARNING, "Failed to set no delay");
    // Done last, so a receiver that cannot be reached does not get as far as touching the token's
    // status.
    if (!Utils::initSendStatus(token)) {
        ENGINE_LOG(LOG_ERR, "Failed to set init status");
        return 24;
    }
    return 0;
}

// Expects an object keyed by the snapshots' base names, each entry being an object of keys and
// values. It has to be set before sendSnapshot, as the entries are looked up while the chain is
// sent.
void SnapSender::setSnapMeta(const Json::Value &meta) { _snapMeta = meta; }

// The order is fixed: the name tells the receiver which snapshot follows, the count tells sendDiff
// where to resume, and metadata and lock go out only after the whole stream has been sent. Any
// failure ends the sequence and is returned as it is.
int SnapSender::sendOneSnapshot(const std::string &path, const std::string &parent,
                                const std::vector<std::string> &clones) {
    const std::string name = baseName(path);
    ENGINE_LOG(LOG_DEBUG, "Send CMD_NAME: %s", name.c_str());
    int ret = sendTextAndWaitAck(CMD_NAME, name);
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, " Send CMD_NAME for (%s) failed, err(%d)", name.c_str(), ret);
        return ret;
    }
    ENGINE_LOG(LOG_DEBUG, "Send CMD_COUNT: %s", name.c_str());
    if ((ret = sendCMDCOUNT()) != 0) {
        ENGINE_LOG(LOG_ERR, " Send CMD_COUNT for (%s) failed, err(%d)", name.c_str(), ret);
        return ret;
    }
    ENGINE_LOG(LOG_DEBUG, "Send CMD_SEND: %s", name.c_str());
    if ((ret = sendDiff(path, parent, clones)) != 0) {
        ENGINE_LOG(LOG_ERR, " Send CMD_SEND for (%s) failed, err(%d)", name.c_str(), ret);
        return ret;
    }
    ENGINE_LOG(LOG_DEBUG, "Send CMD_UPDATE: %s", name.c_str());
    if ((ret = sendCMDUPDATE(name)) != 0) {
        ENGINE_LOG(LOG_ERR, " Send CMD_UPDATE for (%s) failed, err(%d)", name.c_str(), ret);
        return ret;
    }
    ENGINE_LOG(LOG_DEBUG, "Send CMD_LOCK: %s", name.c_str());
    if ((ret = sendTextAndWaitAck(CMD_LOCK, name)) != 0) {
        ENGINE_LOG(LOG_ERR, " Send CMD_LOCK for (%s) failed, err(%d)", name.c_str(), ret);
        return ret;
    }
    return 0;
}

// Holds the dialogue of a whole send, from the version question to CMD_END. It only returns a
// code; finishStatus records it.
int SnapSender::sendChain(const std::vector<std::string> &snapshots, std::string parent,
                          std::vector<std::string> clones) {
    // From the first byte on: a connection that breaks during the handshake
    // must end the send with its state recorded, not kill the process.
    SignalHandler::installSnapSend(_token);
    int ret = askVersion();
    if (ret != 0) {
        ENGINE_LOG(LOG_ERR, " Failed to ask remote version, ret:(%d)", ret);
        return ret;
    }
    if ((ret = sendCMDSSL(_tls)) != 0) {
        ENGINE_LOG(LOG_ERR, " Send CMD_SSL error, ret:(%d)", ret);
        return ret;
    }
    // Sent after the TLS step, so that in an encrypted send the token does not cross the network
    // in plain text.
    if ((ret = sendTextAndWaitAck(CMD_TOKEN, _token)) != 0) {
        ENGINE_LOG(LOG_ERR, " Send CMD_TOKEN error, ret:(%d)", ret);
        return ret;
    }
    // Only now is the pid recorded, when the receiver has accepted the token; killSendProc allows
    // for that by waiting.
    if (!initSendSizeAndStatus(snapshots, parent, clones)) return 18;
    // The size estimate may take long, so a stop or pause that came meanwhile is honoured before
    // anything is locked.
    if (int stop = interruption()) return stop;
    if ((ret = sendCMDLOCK(parent, clones)) != 0) {
        ENGINE_LOG(LOG_ERR, " Send CMD_LOCK error, ret:(%d)", ret);
        return ret;
    }
    for (const SendDecisions::ChainStep &step :
         SendDecisions::planChain(snapshots, parent, clones)) {
        // Each step brings its own parent and clones, which need not be those the caller gave for
        // the chain.
        if ((ret = sendOneSnapshot(step.snapshot, step.parent, step.clones)) != 0) return ret;
        // Also catches a signal that came during the closing commands of the last snapshot, so
        // CMD_END is not sent for an interrupted send.
        if (int stop = interruption()) return stop;
    }
    ENGINE_LOG(LOG_DEBUG, "Send CMD_END");
    if ((ret = sendCmdAndWaitAck(CMD_END, 0, 0, nullptr)) != 0)
        ENGINE_LOG(LOG_ERR, " Send CMD_END failed, ret(%d)", ret);
    return ret;
}

// Turns the result into the recorded state and may change it, so that sendSnapshot returns what
// was recorded. For example, a silent receiver gives 37, but with the pause flag raised it becomes
// 249 and the state kPause; if the receiver had reported a failure, its code stays.
void SnapSender::finishStatus(int &result) {
    // A connection that broke under a pause or a stop is that pause or stop;
    // one that broke by itself stays a lost link, as does a failure the
    // receiver itself reported.
    if (result != 0 && result != kPaused && result != kStopped && !_receiverFailed) {
        if (int stop = interruption()) result = stop;
    }
    // Cleared before the final state is written, so the file no longer names this process as the
    // one to signal.
    if (!_status.setPid(-1)) ENGINE_LOG(LOG_ERR, "Failed to set PID");
    bool written = false;
    switch (result) {
        case 0:
            written = _status.setFinished();
            break;
        case kPaused:
            written = _status.setStatus(kPause, 0);
            break;
        case kStopped:
            // Only a stop is told to the receiver; a pause sends nothing, so that the transfer can
            // go on later. If the command fails this is only logged, and the stop is recorded all
            // the same.
            if (_remoteVersion > SNAP_REPLICA_VERSION_SSL) {
                ENGINE_LOG(LOG_DEBUG, "Send CMD_STOP");
                const int ret = sendTextAndWaitAck(CMD_STOP, _token);
                if (ret != 0)
                    ENGINE_LOG(LOG_ERR, "Send CMD_STOP error, ret:(%d), token:(%s)", ret,
                               tokenForLog(_token).c_str());
            }
            written = _status.setStatus(kStop, 0);
            break;
        default:
            // The receiver's own answer says why, as it gave it.
            written = _status.setFailed(
                result, _receiverFailed ? TransferFailure::receiverAnswered(_receiverAnswer)
                                        : TransferFailure::causeOf(result));
            break;
    }
    if (!written) ENGINE_LOG(LOG_ERR, "Faild to set status");
}

// Runs one send from start to end. Each check sets result instead of returning, so every outcome
// passes through finishStatus. The checks go from cheap to costly, and the first that fails
// decides the code: 15 for no connection, 16 for invalid subvolumes, 1 for a status that cannot be
// set up.
int SnapSender::sendSnapshot(const std::string &token, const std::vector<std::string> &snapshots,
                             std::string parent, std::vector<std::string> clones) {
    _token = token;
    // Cleared for each send, so that a failure reported in an earlier one on the same object does
    // not explain this one.
    _receiverFailed = false;
    _receiverAnswer = 0;
    // Why this send fails is told beside its code.
    noteFirstFailure();
    int result = 0;
    if (!_socket.isValidSocket()) {
        result = 15;
    } else if (!Utils::isValidSubvols(snapshots, parent, clones)) {
        result = 16;
    } else if (!SyncStatus::initSyncStatus(_status, token)) {
        result = 1;
    } else if (!_status.setStatus(kStandBy, 0)) {
        ENGINE_LOG(LOG_ERR, "Faild to set stanby");
        result = 1;
    } else {
        result = sendChain(snapshots, std::move(parent), std::move(clones));
    }
    finishStatus(result);
    return result;
}

// Tests a receiver with a sender of its own, whose socket ends with it; no token or status file is
// involved. False covers a failed connection as well as a refusal by the receiver.
bool SnapSender::isValidConnection(const std::string &nodeId, const std::string &host, int port) {
    SnapSender sender;
    if (!sender._socket.connectToServer(host, port)) return false;
    const std::vector<char> payload = fixedPayload(nodeId);
    return sender.sendCmdAndWaitAck(CMD_TEST_CONNECT, 0, payload.size(), payload.data()) == 0;
}

// Stop and pause differ only in the signal, which the handlers of the send process tell apart.
// Both return once the signal is out, not when the send has ended.
int SnapSender::stopSend(const std::string &token) {
    ENGINE_LOG(LOG_DEBUG, "stopSend() runs");
    return killSendProc(token, SIGUSR1);
}

int SnapSender::pauseSend(const std::string &token) {
    ENGINE_LOG(LOG_DEBUG, "pauseSend() runs");
    return killSendProc(token, SIGTERM);
}

// Records a failure with the given code without signalling any process, so a send that is still
// running goes on and may overwrite it.
int SnapSender::stopSendWithErr(const std::string &token, int err) {
    SyncStatus status;
    if (!SyncStatus::initSyncStatus(status, token)) return 1;
    if (!status.setStatus(kFail, err)) {
        ENGINE_LOG(LOG_ERR, "Failed to setStatus");
        return 1;
    }
    return 0;
}

// Finds the send process through its status file and signals it. Returns 0 also when the decision
// is to leave the process alone, 3 if the pid cannot be read, and 1 for the other failures.
int SnapSender::killSendProc(const std::string &token, int sig) {
    ENGINE_LOG(LOG_DEBUG, "Kill Sending Proc, token=%s, signal=%d", tokenForLog(token).c_str(),
               sig);
    SyncStatus status;
    if (!SyncStatus::initSyncStatus(status, token)) return 1;
    int state = 0, err = 0, pid = -1;
    if (!status.getState(state, err)) {
        ENGINE_LOG(LOG_ERR, "Failed to get sync status");
        return 1;
    }
    ENGINE_LOG(LOG_DEBUG, "killSendProc: getState finish, syncState=%d, syncErr=%d.", state, err);
    // Writes to the outer pid, so each retry of the loop below works with the value then in the
    // file. The state, in contrast, is read just once.
    auto readPid = [&]() {
        if (!status.getPid(pid)) {
            ENGINE_LOG(LOG_ERR, "Failed to get pid. token (%s).", tokenForLog(token).c_str());
            return false;
        }
        ENGINE_LOG(LOG_DEBUG, "killSendProc: get a pid (%d) from sync status object.", pid);
        return true;
    };
    if (!readPid()) return 3;
    // An unknown state is only logged here; what follows from it is left to decidePidSignal.
    if (state < kStandBy || state > kFinish) ENGINE_LOG(LOG_ERR, "Invalid status = %d", state);
    const std::string statusPath = EnginePaths::statusFileOf(token);
    // Passes 0 to 9 may wait 500 ms each, so at most 5 seconds go by before decidePidSignal is
    // told that waiting is over.
    for (int attempt = 0;; ++attempt) {
        // Asked anew on every pass, because readPid may have brought another pid. A number alone
        // is not enough, as the system gives the pids of ended processes to new ones.
        const bool recorded = ProcessIdentity::isRecordedProcess(pid, statusPath);
        switch (SendDecisions::decidePidSignal(state, pid, recorded, attempt < 10)) {
            case SendDecisions::PidSignal::AwaitPid:
                // The send process records its pid once it has reached the receiver.
                usleep(500 * 1000);
                ENGINE_LOG(LOG_DEBUG, "killSendProc: getPid[%d] - RE-TRY", attempt);
                if (!readPid()) return 3;
                continue;
            case SendDecisions::PidSignal::NoPid:
                ENGINE_LOG(LOG_DEBUG, "Failed to get a corrent sender PID");
                return 1;
            case SendDecisions::PidSignal::Leave:
                return 0;
            case SendDecisions::PidSignal::Signal:
                // Leaves the switch only; the break after it ends the loop and leads to the kill.
                break;
        }
        break;
    }
    if (kill(pid, sig) != 0) {
        ENGINE_LOG(LOG_ERR, "failed to send signal to [%d], err=%s", pid, strerror(errno));
        return 1;
    }
    return 0;
}

// Three outcomes become two: 1 is a subvolume, while a negative value is an error, which is
// logged, and anything else is no subvolume. The caller sees false for both of the latter.
bool SnapSender::isValidSubvol(const std::string &path) {
    const int ret = KESTBtrfsIsSubVol(path.c_str());
    if (ret < 0) {
        ENGINE_LOG(LOG_ERR, "Failed to check subvol for path (%s) errno: %s[0x%04X %s:%d]",
                   path.c_str(), strerror(errno), ENGINE_CORE_ERR);
        return false;
    }
    return ret == 1;
}

}  // namespace KestBtrfsReplica
