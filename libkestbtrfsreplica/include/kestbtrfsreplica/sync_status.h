// The status file of one transfer token: state, result, pid and byte counts
// of a send, an export or an import, shared by every process that works on or
// watches the transfer. One 1024-byte block of NUL-padded JSON in
// "/usr/local/kestbtrfsreplica/<token>", guarded by a record lock on
// "/run/lock/kestbtrfsreplica/sync_status/<token>.lock".
#pragma once

#include <json/json.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace KestBtrfsReplica {

class SyncStatus {
public:
    // Unbound.
    SyncStatus();
    // Bound to token at once; a failure leaves it unbound.
    explicit SyncStatus(const std::string &token);
    ~SyncStatus();
    SyncStatus(const SyncStatus &) = delete;
    SyncStatus &operator=(const SyncStatus &) = delete;

    static bool initSyncStatus(SyncStatus &status, const std::string &token);

    bool isValid() const;
    bool isFileExist() const;

    bool getState(int &state, int &errcode);
    bool getProgress(uint64_t &synced, uint64_t &total);
    bool getSyncedSize(uint64_t &synced);
    bool getStateAndProgress(int &state, int &errcode, uint64_t &synced, uint64_t &total);
    bool getPid(int &pid);
    // "total_sync_size", 0 when absent.
    uint64_t getTotalSize();
    bool getSuccessSnapshots(std::vector<std::string> &names);
    // "cause": why a failed transfer failed, in words; "" when none is told.
    std::string getCause();

    // Writes "state" and "errcode" together; a cause told before goes.
    bool setStatus(int state, int errcode);
    // The failed state with its code and its cause in words, together.
    bool setFailed(int errcode, const std::string &cause);
    // The finished state, with the synced count and the total made equal (the
    // larger of the two): a resumed transfer did not move what the receiver
    // already held, and an estimate can be a little short.
    bool setFinished();
    bool setSyncedSize(uint64_t bytes);
    bool setTotalSize(uint64_t bytes);
    // "total_sync_size" from the last "About:<bytes>" line of the stream.
    bool setTotalSize(FILE *stream);
    bool setSuccessSnapshots(const std::vector<std::string> &names);
    bool setPid(int pid);

    // A transfer that reads as running (standby or moving data, with a
    // recorded pid) while that pid no longer names the process that wrote
    // the status was ended without its last write (killed, crashed): it
    // becomes failed with errcode, without a pid. True when this call did so.
    bool failWhenWriterGone(int errcode);

    // Removes the token's files; always true.
    static bool cleanFile(const std::string &token);
    // Starts the size estimate of a send; the caller reads stream with
    // setTotalSize(FILE *) and closes it with WLIBCPclose.
    static bool getTotalSize(const std::vector<std::string> &snapshots, const std::string &parent,
                             const std::vector<std::string> &clones, uint64_t &total,
                             FILE *&stream);

private:
    bool init(const std::string &token);
    static std::string getFileName(const std::string &token);
    static std::string getFileLockName(const std::string &token);
    static std::string getSnapshotsFileName(const std::string &token);
    bool lockFile(bool write);
    bool unlockFile();
    Json::Value getJsonStatusAttr();
    bool setJsonStatusAttr(const Json::Value &status);
    // One locked read-change-write of the object.
    template <typename Change>
    bool changeStatus(Change change);
    // One locked read of the object.
    Json::Value readStatus();

    std::string _token;
    std::string _path;
    std::string _lockPath;
    int _fd = -1;
    int _lockFd = -1;
};

}  // namespace KestBtrfsReplica
