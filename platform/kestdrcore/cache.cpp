/*
 * Keeps one JSON value per key in a file that several processes share, and fetches a new value
 * when the stored one is too old. Read and Update load the entry under a shared lock, release it,
 * ask GetUpdatedData and then store the result unless another process has written meanwhile.
 * Changes go through write, which holds the exclusive lock from load to save and raises the
 * entry's generation by one. The per-process count in ownWrites lets a refresh tell its own writes
 * from foreign ones.
 */
#include "kestdrcore/cache.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "json_ext.h"
#include "kestdrcore/uuid.h"
#include "private_dir.h"

namespace KestDRCore {

namespace {

const char *const kKey = "key";
const char *const kGen = "gen";
const char *const kTime = "time";
const char *const kInfo = "info";
const char *const kData = "data";
const size_t kMaxEntryBytes = 64u << 20;

long long now() { return static_cast<long long>(time(nullptr)); }

// Writes this process made to each entry. A refresh may itself write its own
// entry (a sender that records its outcome); those writes must not make the
// refresh look overtaken, while a write of any other process does.
std::map<std::string, long long> &ownWrites() {
    // An entry this process has not written counts as 0, since the map's operator[] creates it so.
    static std::map<std::string, long long> writes;
    return writes;
}

// Keys hold peer addresses and ids: only letters, digits, "_" and "-" stay
// as they are, everything else is %XX. An over-long key is named by a hash;
// the key stored inside the file tells two such keys apart.
std::string fileStem(const std::string &key) {
    std::string stem;
    for (unsigned char c : key) {
        if (isalnum(c) || c == '_' || c == '-') {
            stem += static_cast<char>(c);
        } else {
            char hex[4];
            snprintf(hex, sizeof(hex), "%%%02X", c);
            stem += hex;
        }
    }
    // The cut at 200 leaves room in a 255-byte file name for the suffixes and for the temporary
    // name's additions.
    if (stem.size() <= 200) return stem;
    // The result names files on disk, so a change to these constants would make stored entries
    // with long keys unfindable.
    unsigned long long h = 1469598103934665603ULL;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ULL;
    char name[32];
    // An escaped stem never contains "%h", as h is no hexadecimal digit, so a hashed name cannot
    // equal one.
    snprintf(name, sizeof(name), "%%hash-%016llx", h);
    return name;
}

// Owns a descriptor and closes it once; a copy would close it twice. For a lock file, closing also
// gives up the flock.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

bool readAll(int fd, std::string &out) {
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        // Checked after every block, so an oversized file is given up early and load treats it as
        // nothing stored.
        if (out.size() > kMaxEntryBytes) return false;
    }
}

// Loops because write may take only part of the text.
bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

struct Cache::Entry {
    bool present = false;  // data stored (possibly null)
    Json::Value data;
    long long time = 0;
    // Raised by each saved change and kept when the data is removed, so a refresh begun before a
    // removal still notices it.
    long long gen = 0;
};

// The entry's file and lock inside the cache directory.
class Cache::Store {
public:
    Store(const std::string &dir, const std::string &key) : key_(key) {
        // An empty key leaves the directory unopened, so lock fails and the callers act as if
        // nothing could be stored.
        if (key.empty()) return;
        dir_.fd = OpenPrivateDir(dir);
        stem_ = fileStem(key);
    }

    // Takes the entry's lock (LOCK_SH or LOCK_EX), blocking.
    bool lock(int kind) {
        if (dir_.fd < 0) return false;
        // The lock has a file of its own because save replaces the data file by rename: a lock on
        // that file would stay with the old one while others locked the new.
        lock_.fd = openat(dir_.fd, (stem_ + ".lock").c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock_.fd < 0) return false;
        while (flock(lock_.fd, kind) != 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }

    // A missing, unreadable or foreign file reads as nothing stored.
    Entry load() const {
        Entry e;
        Fd f(openat(dir_.fd, (stem_ + ".json").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        std::string text;
        Json::Value v;
        if (f.fd < 0 || !readAll(f.fd, text) || !JsonExt::fromString(text, v)) return e;
        std::string key;
        if (!JsonExt::getString(v, kKey, key) || key != key_) return e;
        int64_t number = 0;
        if (JsonExt::getInt64(v, kGen, number)) e.gen = number;
        if (JsonExt::getInt64(v, kTime, number)) e.time = number;
        if (v.isMember(kData)) {
            e.present = true;
            // Moved, not copied: a dump of many records is copied node by node.
            e.data.swap(v[kData]);
        }
        return e;
    }

    bool save(const Entry &e, const Json::Value &info) const {
        Json::Value v(Json::objectValue);
        v[kKey] = key_;
        v[kGen] = static_cast<Json::Int64>(e.gen);
        // A removed entry is still written, with key and generation alone, which load reads as not
        // present.
        if (e.present) {
            v[kTime] = static_cast<Json::Int64>(e.time);
            if (!info.isNull()) v[kInfo] = info;
            v[kData] = e.data;
        }
        // Entry names never begin with ".", so the temporary name is free.
        const std::string tmp = "." + stem_ + "." + GenerateUUID();
        Fd f(openat(dir_.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600));
        if (f.fd < 0) return false;
        // The rename swaps the finished file in as one step, so a reader sees the old entry or the
        // new one, never half of it. On failure the temporary file is deleted.
        if (!writeAll(f.fd, JsonExt::toString(v)) ||
            renameat(dir_.fd, tmp.c_str(), dir_.fd, (stem_ + ".json").c_str()) != 0) {
            unlinkat(dir_.fd, tmp.c_str(), 0);
            return false;
        }
        return true;
    }

private:
    std::string key_;
    std::string stem_;
    Fd dir_;
    Fd lock_;
};

Cache::Cache(const std::string &dir, const std::string &key, long ttl, bool /*flag*/, int /*level*/)
    : dir_(dir), key_(key), ttl_(ttl) {}

Cache::~Cache() = default;

// With these defaults a stored value is good until its time is up, and a refresh obtains nothing.
Json::Value Cache::GetInfo() const { return Json::Value(); }
Json::Value Cache::GetDefaultValue() const { return Json::Value(); }
bool Cache::GetUpdatedData(Json::Value & /*out*/) const { return false; }
bool Cache::IsValid(const Json::Value & /*data*/) const { return true; }
bool Cache::IsNeedUpdate(const Json::Value & /*data*/) const { return false; }
bool Cache::IsUpdatedDataRequired(const Json::Value & /*stored*/) const { return false; }

Json::Value Cache::Read() const {
    Entry e;
    {
        // The inner block drops the lock before refresh. GetUpdatedData may write this same entry,
        // and its exclusive lock would wait forever on a shared one still held here.
        Store store(dir_, key_);
        if (store.lock(LOCK_SH)) e = store.load();
    }
    const long long age = now() - e.time;
    // With a ttl of 60, an entry stored at 1000 is young at 1059 and old at 1060. A negative age,
    // after the clock was set back, counts as old too.
    const bool young = age >= 0 && age < ttl_;
    if (e.present && young && IsValid(e.data) && !IsNeedUpdate(e.data)) return std::move(e.data);
    return refresh(e);
}

// The zero byte keeps the parts apart: "a" with "bc" and "ab" with "c" give different ids.
std::string Cache::entryId() const { return dir_ + '\0' + key_; }

Json::Value Cache::refresh(const Entry &seen) const {
    // Must be taken before GetUpdatedData, so that writes made inside it show up as a difference.
    const long long ownBefore = ownWrites()[entryId()];
    Json::Value fresh;
    if (GetUpdatedData(fresh) && IsValid(fresh)) {
        // The outcome is ignored: the caller gets the fresh value even if it could not be stored.
        storeIfUnchanged(seen.gen, ownBefore, fresh, now());
        return fresh;
    }
    const Json::Value stored = seen.present ? seen.data : Json::Value();
    // When no fresh value can be had, an expired but valid one is still returned, unless
    // IsUpdatedDataRequired forbids it.
    if (!IsUpdatedDataRequired(stored) && seen.present && IsValid(seen.data)) return seen.data;
    return GetDefaultValue();
}

// Answers from the file alone: it never refreshes and ignores the entry's age.
Json::Value Cache::GetCachedData() const {
    Store store(dir_, key_);
    if (!store.lock(LOCK_SH)) return GetDefaultValue();
    Entry e = store.load();
    if (e.present && IsValid(e.data)) return std::move(e.data);
    return GetDefaultValue();
}

// Refreshes whatever the age. True means that a valid value was fetched, not that it was stored.
bool Cache::Update() const {
    Entry e;
    {
        Store store(dir_, key_);
        if (store.lock(LOCK_SH)) e = store.load();
    }
    const long long ownBefore = ownWrites()[entryId()];
    Json::Value fresh;
    if (!GetUpdatedData(fresh) || !IsValid(fresh)) return false;
    storeIfUnchanged(e.gen, ownBefore, fresh, now());
    return true;
}

bool Cache::write(const std::function<bool(Entry &entry)> &change) const {
    Store store(dir_, key_);
    if (!store.lock(LOCK_EX)) return false;
    Entry e = store.load();
    const long long gen = e.gen;
    // A change that declines is no failure: nothing is saved and the answer is true. False means
    // that the lock or the save failed.
    if (!change(e)) return true;
    e.gen = gen + 1;
    if (!store.save(e, e.present ? GetInfo() : Json::Value())) return false;
    // Counted only after a successful save, to stay in step with the generation in the file.
    ++ownWrites()[entryId()];
    return true;
}

bool Cache::storeIfUnchanged(long long gen, long long ownBefore, const Json::Value &data,
                             long long time) const {
    // If the refresh saw generation 5 and this process wrote once since, 6 is expected. Finding 7
    // means another process wrote, and its data is kept.
    const long long expected = gen + (ownWrites()[entryId()] - ownBefore);
    return write([&](Entry &e) {
        if (e.gen != expected) return false;  // another process wrote meanwhile
        e.present = true;
        e.data = data;
        e.time = time;
        return true;
    });
}

bool Cache::UpdateWithData(const Json::Value &data) const {
    return UpdateWithData(data, static_cast<long>(now()), static_cast<long>(now()));
}

// Only end is used: the entry's age counts from it.
bool Cache::UpdateWithData(const Json::Value &data, long /*begin*/, long end) const {
    return write([&](Entry &e) {
        e.present = true;
        e.data = data;
        e.time = end;
        return true;
    });
}

bool Cache::Remove() const {
    return write([](Entry &e) {
        e.present = false;
        e.data = Json::Value();
        return true;
    });
}

// The callback gets a copy, null when nothing is stored, and removes the entry by returning false.
// It runs under the exclusive lock, so it must not call back into the same entry, which would
// block.
bool Cache::Edit(const std::function<bool(Json::Value &data)> &edit) const {
    return write([&](Entry &e) {
        Json::Value data = e.present ? e.data : Json::Value();
        if (edit(data)) {
            // An existing entry keeps its time, so editing does not prolong its life.
            if (!e.present) e.time = now();
            e.present = true;
            e.data = data;
        } else {
            e.present = false;
            e.data = Json::Value();
        }
        return true;
    });
}

}  // namespace KestDRCore
