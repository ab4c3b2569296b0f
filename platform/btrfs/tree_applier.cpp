/*
 * Turns parsed stream commands into changes to one subvolume's tree. apply() numbers a command,
 * waits for queued file data unless the command is itself a write, and passes it to
 * applyDrained(), which checks its attributes and picks the operation. File data goes through
 * writer_, which can report the failure of an earlier command, so failedCommand_ is then taken
 * from the writer. The write target and the last clone source stay open between commands and are
 * replaced when a command names another. After the last apply(), call drain() to learn of late
 * write failures.
 */
#include "tree_applier.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace TidewellBtrfs {

namespace {

bool malformed(Failure &failure, const StreamCommand &command) {
    return fail(failure, 0, "malformed command " + std::to_string(command.type()));
}

bool failErrno(Failure &failure, const char *what, std::string_view path) {
    // Saved first, because building the strings below may change errno.
    int error = errno;
    return fail(failure, error,
                std::string(what) + " \"" + std::string(path) + "\": " + std::strerror(error));
}

}  // namespace

// rootFd is kept as a plain number and used again for clones within the subvolume, so it must stay
// open as long as commands are applied.
TreeApplier::TreeApplier(int rootFd, const uint8_t streamUuid[16])
    : rootFd_(rootFd), tree_(rootFd), finder_(rootFd) {
    std::memcpy(streamUuid_, streamUuid, 16);
}

void TreeApplier::closeFiles() {
    // Callers drain first to see failures; this only keeps the descriptors
    // open until the data queued for them is in.
    Failure ignored;
    // This must come before the resets: queued writes refer to the descriptor by number, and a
    // closed number can be given to another file.
    writer_.drain(ignored);
    writeFd_.reset();
    writePath_.clear();
    sourceFd_.reset();
    sourcePath_.clear();
    sourceRoot_.reset();
}

bool TreeApplier::apply(const StreamCommand &command, Failure &failure) {
    current_ = commands_++;
    // Assumes the fault will be this command's own; drain() and write() correct it. If command 3
    // queues data and command 4 is a chmod, a failed write surfaces in the drain for 4, but
    // failedCommand_ becomes 3.
    failedCommand_ = current_;
    // Every other command may depend on the data written before it (its
    // size, times, capabilities, a clone or snapshot of it) or close the file.
    if (command.type() != BTRFS_SEND_C_WRITE && !drain(failure)) return false;
    return applyDrained(command, failure);
}

bool TreeApplier::drain(Failure &failure) {
    if (writer_.drain(failure)) return true;
    failedCommand_ = writer_.failedCommand();
    return false;
}

// Relies on apply() having drained the writer for every type but WRITE. The variables a and b are
// scratch space whose meaning changes from case to case.
bool TreeApplier::applyDrained(const StreamCommand &command, Failure &failure) {
    std::string_view path, other;
    uint64_t a = 0, b = 0;
    switch (command.type()) {
        case BTRFS_SEND_C_MKFILE:
            return create(command, ConfinedTree::NodeKind::File, failure);
        case BTRFS_SEND_C_MKDIR:
            return create(command, ConfinedTree::NodeKind::Directory, failure);
        case BTRFS_SEND_C_MKNOD:
            return create(command, ConfinedTree::NodeKind::Device, failure);
        case BTRFS_SEND_C_MKFIFO:
            return create(command, ConfinedTree::NodeKind::Fifo, failure);
        case BTRFS_SEND_C_MKSOCK:
            return create(command, ConfinedTree::NodeKind::Socket, failure);
        case BTRFS_SEND_C_SYMLINK:
            return create(command, ConfinedTree::NodeKind::Symlink, failure);
        case BTRFS_SEND_C_RENAME:
            if (!command.text(BTRFS_SEND_A_PATH, path) ||
                !command.text(BTRFS_SEND_A_PATH_TO, other))
                return malformed(failure, command);
            // Paths move: a file kept open may now be named otherwise.
            closeFiles();
            return tree_.rename(path, other, failure);
        // PATH is the new name and PATH_LINK the existing file, hence the swapped arguments. No
        // existing name changes, so the open files can stay.
        case BTRFS_SEND_C_LINK:
            if (!command.text(BTRFS_SEND_A_PATH, path) ||
                !command.text(BTRFS_SEND_A_PATH_LINK, other))
                return malformed(failure, command);
            return tree_.link(other, path, failure);
        case BTRFS_SEND_C_UNLINK:
            if (!command.text(BTRFS_SEND_A_PATH, path)) return malformed(failure, command);
            // The path may be created again later. With the old descriptor still cached under that
            // name, further writes would go to the deleted file.
            closeFiles();
            return tree_.unlink(path, failure);
        case BTRFS_SEND_C_RMDIR:
            if (!command.text(BTRFS_SEND_A_PATH, path)) return malformed(failure, command);
            closeFiles();
            return tree_.rmdir(path, failure);
        case BTRFS_SEND_C_SET_XATTR:
            return setXattr(command, failure);
        case BTRFS_SEND_C_REMOVE_XATTR:
            if (!command.text(BTRFS_SEND_A_PATH, path) ||
                !command.text(BTRFS_SEND_A_XATTR_NAME, other) || other.empty())
                return malformed(failure, command);
            return tree_.removeXattr(path, std::string(other), failure);
        case BTRFS_SEND_C_WRITE:
            return write(command, failure);
        case BTRFS_SEND_C_CLONE:
            return clone(command, failure);
        case BTRFS_SEND_C_TRUNCATE:
            return truncate(command, failure);
        case BTRFS_SEND_C_CHMOD:
            if (!command.text(BTRFS_SEND_A_PATH, path) || !command.u64(BTRFS_SEND_A_MODE, a))
                return malformed(failure, command);
            return tree_.chmod(path, static_cast<mode_t>(a), failure);
        case BTRFS_SEND_C_CHOWN:
            // IDs arrive as 64 bits and are refused when they do not fit 32. A plain cast would
            // turn 4294967296 into 0, which is root.
            if (!command.text(BTRFS_SEND_A_PATH, path) || !command.u64(BTRFS_SEND_A_UID, a) ||
                !command.u64(BTRFS_SEND_A_GID, b) || a > UINT32_MAX || b > UINT32_MAX)
                return malformed(failure, command);
            return tree_.chown(path, static_cast<uid_t>(a), static_cast<gid_t>(b), failure);
        // The change time must be present for the command to be well formed, but it is not passed
        // on: Linux has no call that sets it.
        case BTRFS_SEND_C_UTIMES: {
            struct timespec atime, mtime, ctime;
            if (!command.text(BTRFS_SEND_A_PATH, path) ||
                !command.time(BTRFS_SEND_A_ATIME, atime) ||
                !command.time(BTRFS_SEND_A_MTIME, mtime) ||
                !command.time(BTRFS_SEND_A_CTIME, ctime))
                return malformed(failure, command);
            return tree_.utimes(path, atime, mtime, failure);
        }
        case BTRFS_SEND_C_UPDATE_EXTENT:
            // Only streams without file data carry it; there is nothing to write.
            if (!command.text(BTRFS_SEND_A_PATH, path) ||
                !command.u64(BTRFS_SEND_A_FILE_OFFSET, a) || !command.u64(BTRFS_SEND_A_SIZE, b) ||
                !isConfinedPath(path, false))
                return malformed(failure, command);
            return true;
        default:
            return fail(
                failure, 0,
                "command " + std::to_string(command.type()) + " is out of place in the stream");
    }
}

// PATH is needed for every kind, the link target just for symlinks, and mode and device number
// just for device nodes. For the other kinds mode and device are passed on as 0.
bool TreeApplier::create(const StreamCommand &command, ConfinedTree::NodeKind kind,
                         Failure &failure) {
    std::string_view path, target;
    uint64_t mode = 0, device = 0;
    if (!command.text(BTRFS_SEND_A_PATH, path)) return malformed(failure, command);
    if (kind == ConfinedTree::NodeKind::Symlink && !command.text(BTRFS_SEND_A_PATH_LINK, target))
        return malformed(failure, command);
    if (kind == ConfinedTree::NodeKind::Device &&
        (!command.u64(BTRFS_SEND_A_MODE, mode) || !command.u64(BTRFS_SEND_A_RDEV, device)))
        return malformed(failure, command);
    return tree_.make(path, kind, static_cast<mode_t>(mode), static_cast<dev_t>(device), target,
                      failure);
}

bool TreeApplier::setXattr(const StreamCommand &command, Failure &failure) {
    std::string_view path, name;
    const uint8_t *data = nullptr;
    size_t size = 0;
    // An empty name is malformed, but empty data is accepted, since an attribute may have a value
    // of length 0.
    if (!command.text(BTRFS_SEND_A_PATH, path) || !command.text(BTRFS_SEND_A_XATTR_NAME, name) ||
        name.empty() || !command.bytes(BTRFS_SEND_A_XATTR_DATA, data, size))
        return malformed(failure, command);
    return tree_.setXattr(path, std::string(name), data, size, failure);
}

// Hands out a descriptor that writeFd_ still owns, so the caller must not close it. It stays
// usable until a command for another path or closeFiles().
bool TreeApplier::fileForWrite(std::string_view path, int &fd, Failure &failure) {
    if (!writeFd_.valid() || writePath_ != path) {
        // A WRITE gets here without the drain in apply(), so data for the previous file may still
        // be queued on the descriptor about to be closed.
        if (!drain(failure)) return false;
        writeFd_.reset();
        writePath_.clear();
        if (!tree_.openFile(path, O_WRONLY, writeFd_, failure)) return false;
        // Recorded only after the open succeeded, so writePath_ never names a file that is not
        // open.
        writePath_ = std::string(path);
    }
    fd = writeFd_.get();
    return true;
}

bool TreeApplier::write(const StreamCommand &command, Failure &failure) {
    std::string_view path;
    uint64_t offset = 0;
    const uint8_t *data = nullptr;
    size_t size = 0;
    // The end of the data must fit a signed file offset. The test subtracts because offset + size
    // could wrap: 2^64 - 1 plus 2 gives 1, which would look valid.
    if (!command.text(BTRFS_SEND_A_PATH, path) || !command.u64(BTRFS_SEND_A_FILE_OFFSET, offset) ||
        !command.bytes(BTRFS_SEND_A_DATA, data, size) || offset > INT64_MAX - size)
        return malformed(failure, command);
    int fd;
    if (!fileForWrite(path, fd, failure)) return false;
    // The command's number goes along with the data, so that a failure found later can be traced
    // back to it. The failure returned here may also belong to an earlier write.
    if (writer_.write(fd, offset, data, size, path, current_, failure)) return true;
    failedCommand_ = writer_.failedCommand();
    return false;
}

bool TreeApplier::truncate(const StreamCommand &command, Failure &failure) {
    std::string_view path;
    uint64_t size = 0;
    if (!command.text(BTRFS_SEND_A_PATH, path) || !command.u64(BTRFS_SEND_A_SIZE, size) ||
        size > INT64_MAX)
        return malformed(failure, command);
    int fd;
    if (!fileForWrite(path, fd, failure)) return false;
    // apply() has drained the writer by now, so no queued write can land after the cut and make
    // the file longer again.
    return ftruncate(fd, static_cast<off_t>(size)) == 0 ||
           failErrno(failure, "cannot truncate", path);
}

// Finds the file to clone from at the least cost: the same file again reuses its descriptor,
// another file in the same subvolume reuses the root, and a new subvolume is searched for with
// finder_. The descriptor returned stays owned by sourceFd_.
bool TreeApplier::cloneSource(const uint8_t uuid[16], uint64_t transid, std::string_view path,
                              int &fd, Failure &failure) {
    // The stream names the subvolume being received by its own UUID. The transid is not compared
    // in that case, and rootFd_ serves as the root.
    bool self = std::memcmp(uuid, streamUuid_, 16) == 0;
    bool sameRoot = !self && sourceRoot_.valid() && std::memcmp(uuid, sourceUuid_, 16) == 0 &&
                    transid == sourceTransid_;
    // The path alone is not enough, as two subvolumes can both hold "a/b". An empty sourceRoot_
    // marks a cached file as coming from the subvolume being received, so a clone from itself
    // needs it empty and any other needs the same UUID and transid.
    if (sourceFd_.valid() && sourcePath_ == path && (self ? !sourceRoot_.valid() : sameRoot)) {
        fd = sourceFd_.get();
        return true;
    }
    sourceFd_.reset();
    sourcePath_.clear();
    if (self) {
        sourceRoot_.reset();
    } else if (!sameRoot) {
        sourceRoot_.reset();
        if (!finder_.open(uuid, transid, sourceRoot_, failure)) return false;
        // Stored only once the root is open, so that UUID and transid describe the root held in
        // sourceRoot_.
        std::memcpy(sourceUuid_, uuid, 16);
        sourceTransid_ = transid;
    }
    // The tree is needed just for this open; sourceFd_ outlives it.
    ConfinedTree sourceTree(self ? rootFd_ : sourceRoot_.get());
    if (!sourceTree.openFile(path, O_RDONLY, sourceFd_, failure)) return false;
    sourcePath_ = std::string(path);
    fd = sourceFd_.get();
    return true;
}

bool TreeApplier::clone(const StreamCommand &command, Failure &failure) {
    std::string_view path, sourcePath;
    uint64_t offset = 0, length = 0, transid = 0, sourceOffset = 0;
    uint8_t uuid[16];
    if (!command.text(BTRFS_SEND_A_PATH, path) || !command.u64(BTRFS_SEND_A_FILE_OFFSET, offset) ||
        !command.u64(BTRFS_SEND_A_CLONE_LEN, length) ||
        !command.uuid(BTRFS_SEND_A_CLONE_UUID, uuid) ||
        !command.u64(BTRFS_SEND_A_CLONE_CTRANSID, transid) ||
        !command.text(BTRFS_SEND_A_CLONE_PATH, sourcePath) ||
        !command.u64(BTRFS_SEND_A_CLONE_OFFSET, sourceOffset))
        return malformed(failure, command);
    int target, source;
    // Both descriptors remain with their members, so nothing is closed on the ways out below.
    if (!fileForWrite(path, target, failure)) return false;
    if (!cloneSource(uuid, transid, sourcePath, source, failure)) return false;
    // The kernel shares the extents instead of copying bytes. With source offset 4096, length 8192
    // and offset 0, source bytes 4096 to 12287 appear at 0 to 8191 of the target. If the source is
    // in this same subvolume, its data is already written, because apply() drained before the
    // clone.
    struct file_clone_range range {};
    range.src_fd = source;
    range.src_offset = sourceOffset;
    range.src_length = length;
    range.dest_offset = offset;
    return ioctl(target, FICLONERANGE, &range) == 0 ||
           failErrno(failure, "cannot clone into", path);
}

}  // namespace TidewellBtrfs
