// Owners of the platform's records, so that every path releases them.
#pragma once

#include <memory>

#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kestcore/hash.h"
#include "kestcore/list.h"
#include "kestcore/platform_mresult.h"

namespace KestShareReplica {
namespace detail {

// The deleters are empty types that Owned creates at the moment of release, so an owner stores
// nothing but the pointer.
struct HashFree {
    void operator()(WLIBSZHASH *h) const { WLIBCSzHashFree(h); }
};
struct ListFree {
    void operator()(WLIBSZLIST *l) const { WLIBCSzListFree(l); }
};
struct ShareFree {
    void operator()(KESTSHARE *s) const { KESTShareFree(s); }
};
struct InfoFree {
    void operator()(KESTSHAREINFO *i) const { KESTShareInfoFree(i); }
};
struct ArgsFree {
    void operator()(KESTSHAREARGS *a) const { KESTShareArgsFree(a); }
};
struct MResultFree {
    void operator()(WLIBCMRESULT *r) const { WLIBCMResultFree(r); }
};
struct EnumFree {
    void operator()(_tag_KESTSNAPENUM_ *e) const { KESTShareSnapEnumFree(e); }
};

// The table functions may move the block: pass &get-address through ptr().
template <typename T, typename D>
class Owned {
public:
    Owned() = default;
    explicit Owned(T *p) : p_(p) {}
    ~Owned() { reset(); }
    // A copy would free the same record twice. With copying deleted there is no implicit move
    // either, so functions take an owner by reference.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    T *get() const { return p_; }
    // Gives out the slot without releasing what it holds. A call that stores a new record there
    // needs an empty owner, or the old record leaks.
    T **ptr() { return &p_; }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // p must not be the pointer already held, which is freed before it is stored.
    void reset(T *p = nullptr) {
        if (p_ != nullptr) D()(p_);
        p_ = p;
    }

private:
    T *p_ = nullptr;
};

using Hash = Owned<WLIBSZHASH, HashFree>;
using List = Owned<WLIBSZLIST, ListFree>;
using Share = Owned<KESTSHARE, ShareFree>;
using ShareInfo = Owned<KESTSHAREINFO, InfoFree>;
using ShareArgs = Owned<KESTSHAREARGS, ArgsFree>;
using MResult = Owned<WLIBCMRESULT, MResultFree>;
using SnapEnum = Owned<_tag_KESTSNAPENUM_, EnumFree>;

// The share-snapshot plug-ins, released with WLIBPluginExit.
class Plugins {
public:
    Plugins() = default;
    ~Plugins() {
        if (p_ != nullptr) WLIBPluginExit(p_);
    }
    Plugins(const Plugins &) = delete;
    Plugins &operator=(const Plugins &) = delete;
    // Meant for one call per object, since a second would overwrite the handle. The destructor
    // looks at the handle and not at this result, so a handle left by a failed init is still
    // released.
    bool init() { return KESTShareSnapshotPluginInit(&p_) >= 0 && p_ != nullptr; }
    PKESTPLUGIN get() const { return p_; }

private:
    PKESTPLUGIN p_ = nullptr;
};

}  // namespace detail
}  // namespace KestShareReplica
