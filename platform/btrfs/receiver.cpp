/*
 * Turns a send stream into a subvolume below the destination directory. run() maps the outcome of
 * receive() to an exit status; receive() gives the first command to begin(), which creates the
 * subvolume or resumes a partly received one, and later commands to the applier until the end
 * command leads to finish(). applied_ ties the steps together: create() or resume() sets it before
 * the applier starts, it numbers the next command, and checkpoints record it. File data may still
 * be queued in the applier, so checkpoint() and finish() drain it first.
 */
#include "receiver.h"

#include <btrfs/ioctl.h>
#include <btrfsutil.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "checkpoint.h"
#include "confined_tree.h"

namespace TidewellBtrfs {

namespace {

// Btrfs gives the root directory of a subvolume this inode number.
constexpr ino_t kSubvolumeRootInode = 256;

bool failErrno(Failure &failure, const std::string &what) {
    int error = errno;
    return fail(failure, error, what + ": " + std::strerror(error));
}

// The inode number alone proves nothing, since another file system may use 256 for an ordinary
// directory; hence the check of the file system type as well.
bool isSubvolumeRoot(int fd) {
    struct stat st;
    struct statfs sfs;
    return fstat(fd, &st) == 0 && fstatfs(fd, &sfs) == 0 && sfs.f_type == BTRFS_SUPER_MAGIC &&
           st.st_ino == kSubvolumeRootInode && S_ISDIR(st.st_mode);
}

}  // namespace

void Receiver::say(int level, const std::string &text) const {
    if (options_.verbosity >= level) std::fprintf(stderr, "%s\n", text.c_str());
}

int Receiver::run(int fd) {
    Failure failure;
    if (receive(fd, failure)) return 0;
    std::fprintf(stderr, "ERROR: %s\n", failure.message.c_str());
    return exitCodeFor(failure);
}

bool Receiver::receive(int fd, Failure &failure) {
    // Modes come from the stream alone.
    umask(0);
    destination_.reset(open(options_.destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destination_.valid()) return failErrno(failure, "cannot open " + options_.destination);
    if (!options_.backupDirectory.empty()) Checkpoint::removeStale(options_.backupDirectory);
    StreamReader reader(fd);
    StreamResult result = reader.readHeader();
    if (result != StreamResult::Ok)
        return fail(failure, reader.lastErrno(), std::string("stream header: ") + describe(result));
    StreamCommand command;
    result = reader.next(command);
    if (result != StreamResult::Ok)
        return fail(failure, reader.lastErrno(), std::string("first command: ") + describe(result));
    if (!begin(command, failure)) return false;
    for (;;) {
        result = reader.next(command);
        if (result != StreamResult::Ok) {
            // Input that stops between two commands is still an error here, because only the end
            // command completes a stream.
            if (result == StreamResult::EndOfInput) result = StreamResult::Truncated;
            return fail(failure, reader.lastErrno(),
                        "command " + std::to_string(applied_) + ": " + describe(result));
        }
        // Returns without reading on, so a sender that keeps the pipe open does not hold up the
        // exit. The end command is neither applied nor counted.
        if (command.type() == BTRFS_SEND_C_END) return finish(failure);
        // Not built per command unless asked for.
        if (options_.verbosity >= 2)
            say(2,
                "command " + std::to_string(applied_) + " type " + std::to_string(command.type()));
        if (!applier_->apply(command, failure)) return applierFailed(failure);
        // Counted only after apply() succeeds, so during a command applied_ is that command's own
        // number, as the messages above use it.
        ++applied_;
        sinceCheckpoint_ += command.size();
        if (checkpointDue()) {
            if (!checkpoint(failure)) return false;
            sinceCheckpoint_ = 0;
        }
    }
}

bool Receiver::begin(const StreamCommand &first, Failure &failure) {
    std::string_view name;
    bool snapshot = first.type() == BTRFS_SEND_C_SNAPSHOT;
    if (first.type() != BTRFS_SEND_C_SUBVOL && !snapshot)
        return fail(failure, 0, "stream does not begin with a subvolume or snapshot");
    if (!first.text(BTRFS_SEND_A_PATH, name) || !first.uuid(BTRFS_SEND_A_UUID, uuid_) ||
        !first.u64(BTRFS_SEND_A_CTRANSID, transid_))
        return fail(failure, 0, "malformed first command");
    if (!isPlainName(name))
        return fail(failure, 0, "bad subvolume name \"" + std::string(name) + "\"");
    name_ = std::string(name);
    // The command header holds a 4-byte length and a 2-byte type, then the checksum at byte 6. It
    // serves as the stream's fingerprint: checkpoints store it and resume() compares it.
    firstCrc_ = le32(first.raw() + 6);
    struct stat st;
    // A symbolic link counts as an existing entry here and is then refused by resume(), which
    // opens without following links.
    if (fstatat(destination_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!resume(name_, firstCrc_, failure)) return false;
    } else if (errno != ENOENT) {
        return failErrno(failure, "cannot look at " + name_);
    } else if (!create(first, name_, failure)) {
        return false;
    }
    applier_ = std::make_unique<TreeApplier>(subvolume_.get(), uuid_);
    // Must follow create() or resume(), which set applied_. applierFailed() adds this base to the
    // applier's own command number.
    applierStart_ = applied_;
    return true;
}

bool Receiver::create(const StreamCommand &first, const std::string &name, Failure &failure) {
    if (first.type() == BTRFS_SEND_C_SUBVOL) {
        say(1, "At subvol " + name);
        if (btrfs_util_create_subvolume_fd(destination_.get(), name.c_str(), 0, nullptr, nullptr) !=
            BTRFS_UTIL_OK)
            return failErrno(failure, "cannot create subvolume " + name);
    } else {
        say(1, "At snapshot " + name);
        uint8_t parentUuid[16];
        uint64_t parentTransid = 0;
        if (!first.uuid(BTRFS_SEND_A_CLONE_UUID, parentUuid) ||
            !first.u64(BTRFS_SEND_A_CLONE_CTRANSID, parentTransid))
            return fail(failure, 0, "malformed snapshot command");
        // The snapshot's source is looked up by the UUID and transaction id the stream gives, not
        // by a path.
        UniqueFd parent;
        SubvolumeFinder finder(destination_.get());
        if (!finder.open(parentUuid, parentTransid, parent, failure)) {
            failure.message = "parent of " + name + ": " + failure.message;
            return false;
        }
        if (btrfs_util_create_snapshot_fd2(parent.get(), destination_.get(), name.c_str(), 0,
                                           nullptr, nullptr) != BTRFS_UTIL_OK)
            return failErrno(failure, "cannot create snapshot " + name);
    }
    subvolume_.reset(
        openat(destination_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!subvolume_.valid()) return failErrno(failure, "cannot open " + name);
    // Creating the subvolume was the whole work of command 0, so it already counts as applied.
    applied_ = 1;
    return true;
}

// Continues an existing subvolume only if it is a writable subvolume root with a checkpoint record
// whose checksum equals that of this stream's first command. A finished one is read-only and so
// ends in EEXIST.
bool Receiver::resume(const std::string &name, uint32_t firstCrc, Failure &failure) {
    subvolume_.reset(
        openat(destination_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Checkpoint::Record record;
    bool readOnly = true;
    if (!subvolume_.valid() || !isSubvolumeRoot(subvolume_.get()) ||
        btrfs_util_get_subvolume_read_only_fd(subvolume_.get(), &readOnly) != BTRFS_UTIL_OK ||
        readOnly || !Checkpoint::read(subvolume_.get(), record))
        return fail(failure, EEXIST, name + " exists and is no partly received subvolume");
    if (record.firstCommandCrc != firstCrc)
        return fail(failure, 0, "the stream does not match the partly received " + name);
    // The record goes before any command is applied: from then on its count would no longer
    // describe the content.
    if (!Checkpoint::clear(subvolume_.get(), failure)) return false;
    // With a count of 500 the subvolume holds commands 0 to 499. The sender repeats command 0,
    // which begin() has used up, and the next one read is taken as number 500.
    applied_ = record.count;
    say(1, "Resuming " + name + " at command " + std::to_string(applied_));
    return true;
}

bool Receiver::checkpointDue() const {
    // For an interval of 1 GiB this comes to 1024 + 128 = 1152 MiB of commands since the last
    // checkpoint. An interval of 0 or no backup directory turns checkpoints off.
    const uint64_t every = options_.checkpointBytes;
    // A checkpoint flushes everything written so far. One taken shortly
    // before the stream's end would only cost that time: it waits an eighth
    // of the interval more, and a stream that ends within it takes none.
    return every != 0 && !options_.backupDirectory.empty() && sinceCheckpoint_ >= every + every / 8;
}

// Puts the stream's command number before the message. If the applier began at 500 and reports its
// command 3, the message names command 503. Returns false so that callers can return the result
// directly.
bool Receiver::applierFailed(Failure &failure) const {
    // File data is written behind: the failed command may be an earlier one.
    failure.message = "command " + std::to_string(applierStart_ + applier_->failedCommand()) +
                      ": " + failure.message;
    return false;
}

bool Receiver::checkpoint(Failure &failure) {
    // A checkpoint holds only what is really written.
    if (!applier_->drain(failure)) return applierFailed(failure);
    // applied_ and the checksum are what resume() later needs to find its place and to recognize
    // the stream.
    if (!Checkpoint::take(subvolume_.get(), options_.backupDirectory, name_,
                          Checkpoint::Record{applied_, firstCrc_}, failure))
        return false;
    say(1, "Checkpoint of " + name_ + " holds " + std::to_string(applied_) + " commands");
    return true;
}

// The order matters: queued data is written and files are closed first, then the received UUID is
// set, which the kernel refuses on a read-only subvolume, and read-only comes last. A failure on
// the way leaves the subvolume writable.
bool Receiver::finish(Failure &failure) {
    if (!applier_->drain(failure)) return applierFailed(failure);
    applier_->closeFiles();
    struct btrfs_ioctl_received_subvol_args args {};
    std::memcpy(args.uuid, uuid_, sizeof(args.uuid));
    args.stransid = transid_;
    if (ioctl(subvolume_.get(), BTRFS_IOC_SET_RECEIVED_SUBVOL, &args) < 0)
        return failErrno(failure, "cannot set the received UUID of " + name_);
    if (btrfs_util_set_subvolume_read_only_fd(subvolume_.get(), true) != BTRFS_UTIL_OK)
        return failErrno(failure, "cannot make " + name_ + " read-only");
    say(1, "Received " + name_);
    return true;
}

}  // namespace TidewellBtrfs
