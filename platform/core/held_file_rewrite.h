// A file root reads and then replaces with new content (a metadata or
// section file beside a transfer), in a directory that other users may
// write. Another user may move any entry of such a directory at any time,
// so the file is opened once, without following a link, through its
// directory held open; what is read, and the owner and mode the new content
// gets, come from that one descriptor. The new content is written to a part
// file made new in the same directory and exchanged with the name; it stays
// there only when what it was exchanged with is the file that was read, else
// the exchange is undone and nothing is replaced. Wherever another user moves
// the new file meanwhile, it holds the read file's data under that file's
// owner and mode: data of one file never lands in a file whose owner or mode
// came from another.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

class HeldFileRewrite {
public:
    enum Result {
        kDone = 0,
        kNoFile,      // the path names no file: empty, ends in "/", ".", ".."
        kLink,        // a link stands at the name: never followed
        kDirectory,   // a directory stands at the name
        kNotRegular,  // a pipe, a device or a socket stands at the name
        kTooLarge,    // the file holds more than kMaxBytes
        kChanged,     // the name no longer names the file read, or a file
                      // appeared at a name that was free
        kUnsafe,      // the file system cannot exchange two names and users
                      // other than root may write the directory
        kSystem,      // another failure, errno in err()
    };

    // No metadata or section file comes near this; another user's file of
    // any size (a sparse one of a terabyte) is never read into memory.
    static constexpr off_t kMaxBytes = 16 * 1024 * 1024;

    HeldFileRewrite() = default;
    virtual ~HeldFileRewrite();
    HeldFileRewrite(const HeldFileRewrite &) = delete;
    HeldFileRewrite &operator=(const HeldFileRewrite &) = delete;

    // Opens the directory that path names its file in (as named: a path
    // "/proc/self/fd/N/name" reaches the directory held open as N) and the
    // file there, and reads it whole. kDone also when nothing stands at the
    // name: found() is then false and replace() makes the file new.
    Result open(const std::string &path);
    bool found() const { return file_ >= 0; }
    const std::string &content() const { return content_; }

    // Gives the name the new content, as the file read (its owner, its mode
    // without set-id bits, its list of users and groups) or, when none was found, as a new file of root's
    // that any user may read (0644, as such files always were). Whatever is refused leaves the name
    // as it stood and no part file behind.
    Result replace(const std::string &content);

    // The last result other than kDone in words that name the file and why,
    // e.g. "/volume1/s/m/x.meta changed while it was read: ...".
    std::string words() const;
    int err() const { return err_; }

protected:
    // The moment the new content is whole in its part file (name in the
    // directory), just before it takes the file's name: a test's step.
    virtual void beforeExchange(const std::string &part) { (void)part; }

private:
    Result fail(Result result, int err);
    void reset();
    bool holds(const std::string &name, const struct stat &file) const;
    Result exchangeWithRead(const std::string &part, const struct stat &written);
    Result takeFreeName(const std::string &part, const struct stat &written);
    Result renameWithoutExchange(const std::string &part);

    int dir_ = -1;
    int file_ = -1;
    struct stat read_ {};  // the file read, held open as file_
    std::string name_;
    std::string shown_;  // the path in log lines and words
    std::string content_;
    Result last_ = kDone;
    int err_ = 0;
};
