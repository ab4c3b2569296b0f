// The file an export writes or an import reads, resolved once, when the
// operation is asked for, into descriptors held open: an export's directory
// and the file's name in it, an import's file itself. The transfer reaches
// the file through them only, never by its path again: a user who may write
// a directory on the path (a share's users write inside shares) may change
// what the path names between two lookups.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace KestBtrfsReplica {

// Who named the path, and so what it may reach.
enum class TransferFileScope {
    // Root's own tools: any path (a relative one from the working
    // directory). A link on it is followed only when root owns it and the
    // directory holding it is root's and writable by no one else, so that
    // no other user can have made or changed it. An export replaces a
    // regular file standing at its name, never a link or a directory; an
    // import reads a file with other names (hard links) only in a directory
    // that root owns and no one else may write.
    RootTool,
    // A DR plan's file: beneath a directory (a shared folder's own), through
    // no link at all, no ".." and no mount point; an export makes a new file
    // and an import reads a file that has no other name.
    Beneath,
};

// What the transfer does with the file: an export writes it (a new file in
// the held directory), an import reads it (one open regular file). Place
// (root's tools): a directory an import places its snapshots into by its
// path, which the functions that place and check snapshots take; it is
// taken only when no user but root can change what the path names: the
// directory and every directory on the way are root's and written by no one
// else.
enum class TransferAccess { Write, Read, Place };

// Why a path was refused.
struct TransferRefusal {
    enum Kind {
        None,
        Invalid,       // no file named: empty, ends in "/", ".", ".."; a NUL
        Missing,       // a component is not there
        Link,          // a link this scope does not follow
        TooManyLinks,  // more links than the kernel would follow
        NotDirectory,  // a component that must be a directory is none
        OtherMount,    // (Beneath) a component is another mount
        Outside,       // (Beneath) the path is not below the directory
        Exists,        // (Write, Beneath) something stands at the name
        Directory,     // a directory stands at the file's name
        NotRegular,    // (Read) no regular file: a pipe, a device
        OtherNames,    // (Read) the file has other names (hard links)
        OthersWrite,   // (Place) a directory another user may write
        System,        // another failure, errno in err
    };
    Kind kind = None;
    int err = 0;       // errno of the cause
    std::string path;  // the path as the caller named it
    std::string at;    // the path up to the component that failed
    TransferFileScope scope = TransferFileScope::RootTool;
    TransferAccess access = TransferAccess::Write;

    // The refusal in words that name the path and why, e.g.
    // "/volume1/s/sub/r2 is a link: a DR plan's file is reached through none".
    std::string words() const;
};

class TransferFile;
using TransferFileRef = std::shared_ptr<const TransferFile>;

class TransferFile {
public:
    // path as root's own tools name it; null with why filled on refusal.
    static TransferFileRef Resolve(const std::string &path, TransferAccess access,
                                   TransferRefusal *why = nullptr);
    // path below base (both absolute): base opened through no link, the rest
    // beneath it as TransferFileScope::Beneath says; null with why filled.
    static TransferFileRef ResolveBeneath(const std::string &base, const std::string &path,
                                          TransferAccess access, TransferRefusal *why = nullptr);

    ~TransferFile();
    TransferFile(const TransferFile &) = delete;
    TransferFile &operator=(const TransferFile &) = delete;

    // The path as the caller named it (for log lines and answers).
    const std::string &path() const { return path_; }
    TransferFileScope scope() const { return scope_; }
    TransferAccess access() const { return access_; }
    // Write: the directory (O_PATH) and the file's name in it; Place: the
    // directory.
    int dir() const { return fd_; }
    const std::string &name() const { return name_; }
    // Read: the regular file, open for reading (blocking, close-on-exec).
    // Every reader starts at offset 0 of its own accord.
    int fd() const { return fd_; }
    // The one descriptor held (dir() or fd()): a process that closes what it
    // inherited keeps this one.
    int descriptor() const { return fd_; }
    // A path by which a function that takes paths reaches the held file
    // (Read) or the name in the held directory (Write) through the
    // descriptor ("/proc/self/fd/..."), never through the named path.
    std::string descriptorPath() const;
    // Whether something at the name may be replaced by the export's file
    // (root's tools, a regular file): a DR plan's export makes a new file.
    bool replacesFile() const { return scope_ == TransferFileScope::RootTool; }

protected:
    // Made by the resolvers only; takes fd over.
    TransferFile(std::string path, TransferFileScope scope, TransferAccess access, int fd,
                 std::string name);

private:
    std::string path_;
    TransferFileScope scope_;
    TransferAccess access_;
    int fd_;
    std::string name_;
};

// Whether the file open at fd begins as an export file does: with the
// header of an outermost record of a kind an import reads. A file cut short
// after its header passes (its import then says it is damaged).
bool StartsAsExportFile(int fd);

}  // namespace KestBtrfsReplica
