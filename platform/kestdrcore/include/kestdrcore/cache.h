// A file-backed JSON cache entry shared by every process of the unit: one
// file per key in the cache's directory, written whole through a temporary
// file and a rename, guarded by a per-key flock that is held only while a
// file is read or written, never while the entry refreshes. Subclasses
// supply the refresh and the checks through the hooks.
//
// Every write gives the entry a new generation; a refresh stores its data
// only when no other process wrote the entry since the refresh began, so data
// computed before a concurrent write or removal never replaces it.
//
// The constructor's bool and int are kept for callers and have no effect.
#pragma once

#include <json/json.h>

#include <functional>
#include <string>

namespace KestDRCore {

class Cache {
public:
    Cache(const std::string &dir, const std::string &key, long ttl, bool flag = false,
          int level = 3);
    virtual ~Cache();

    // Identifies the entry in its file, for whoever reads it by hand.
    virtual Json::Value GetInfo() const;
    // What a read gives when there is no usable data (null).
    virtual Json::Value GetDefaultValue() const;
    // Computes fresh data; false when it could not.
    virtual bool GetUpdatedData(Json::Value &out) const;
    // Whether data (stored or fresh) may be used and stored (true).
    virtual bool IsValid(const Json::Value &data) const;
    // Whether stored data must be refreshed before use although young (false).
    virtual bool IsNeedUpdate(const Json::Value &data) const;
    // After a failed refresh: true gives the default value, false lets a read
    // use the stored data it had (false). stored is null when nothing was.
    virtual bool IsUpdatedDataRequired(const Json::Value &stored) const;

    // The stored data, refreshed first through GetUpdatedData when nothing is
    // stored, the data is not valid, it is ttl seconds old or older, or
    // IsNeedUpdate says so. Data is as old as the time since it was got: a
    // refresh that took longer than ttl (a peer asked over a slow, lossy
    // link) still serves the reads that follow it.
    Json::Value Read() const;
    // The stored data without any refresh (the default when none).
    Json::Value GetCachedData() const;
    // Refreshes now; true when fresh data was got (and stored, unless a newer
    // write came first).
    bool Update() const;
    // Stores data as of now; true when stored.
    bool UpdateWithData(const Json::Value &data) const;
    // Stores data as of `end` (seconds since the epoch), when its computation
    // finished and its answer was known; `begin` is when it began.
    bool UpdateWithData(const Json::Value &data, long begin, long end) const;
    // Drops the entry; true when it is gone.
    bool Remove() const;
    // Changes the stored data in one step under the entry's lock: edit gets
    // the stored data (null when none) and answers false to drop the entry.
    // edit must not use this cache itself.
    bool Edit(const std::function<bool(Json::Value &data)> &edit) const;

    const std::string &GetDir() const { return dir_; }
    const std::string &GetKey() const { return key_; }

private:
    struct Entry;
    class Store;

    std::string entryId() const;
    Json::Value refresh(const Entry &seen) const;
    bool storeIfUnchanged(long long gen, long long ownBefore, const Json::Value &data,
                          long long time) const;
    bool write(const std::function<bool(Entry &entry)> &change) const;

    std::string dir_;
    std::string key_;
    long ttl_;
};

}  // namespace KestDRCore
