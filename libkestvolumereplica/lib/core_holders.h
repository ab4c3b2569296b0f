// Owners of the core library's string list and string hash, so that every
// path frees them. Functions that may move the block take address().
#pragma once

#include "kestcore/hash.h"
#include "kestcore/list.h"

namespace KestVolumeReplica {

class CoreList {
public:
    explicit CoreList(int size) : list_(WLIBCSzListAlloc(size)) {}
    ~CoreList() {
        if (list_ != nullptr) WLIBCSzListFree(list_);
    }
    CoreList(const CoreList &) = delete;
    CoreList &operator=(const CoreList &) = delete;

    WLIBSZLIST *get() const { return list_; }
    WLIBSZLIST **address() { return &list_; }

private:
    WLIBSZLIST *list_;
};

class CoreHash {
public:
    explicit CoreHash(int size) : hash_(WLIBCSzHashAlloc(size)) {}
    ~CoreHash() {
        if (hash_ != nullptr) WLIBCSzHashFree(hash_);
    }
    CoreHash(const CoreHash &) = delete;
    CoreHash &operator=(const CoreHash &) = delete;

    WLIBSZHASH *get() const { return hash_; }
    WLIBSZHASH **address() { return &hash_; }

private:
    WLIBSZHASH *hash_;
};

}  // namespace KestVolumeReplica
