// Listing a share's snapshots through selectors.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kest_share_snapshot.h"
#include "snapshot/snap_store.h"
#include "storage_error.h"

using namespace KestStorage;

// Selectors collect in this object across calls, and KESTShareSnapList then applies them. It also
// owns the name list of the latest listing, so selectors can be reused for another listing while
// the names are replaced.
struct _tag_KESTSNAPENUM_ {
    struct Fill {
        KESTSNAPFILLFN fn;
        unsigned long arg;
    };
    struct AttrFilter {
        std::string key, value;
        bool negated;
    };
    std::vector<Fill> fills;
    std::vector<AttrFilter> attrFilters;
    std::vector<std::pair<std::string, std::string>> timeRanges;
    PWLIBSZLIST names = nullptr;

    ~_tag_KESTSNAPENUM_() { WLIBCSzListFree(names); }

    // A snapshot has to satisfy every filter and every range. Bounds are inclusive and compared as
    // strings with the snapshot's name, not with a stored time; an empty bound is open. Since a
    // longer string sorts after its own prefix, the upper bound "GMT+00-2024.01.02" shuts out
    // "GMT+00-2024.01.02-10.00.00".
    bool passes(const std::string &snap, const std::map<std::string, std::string> &attrs) const {
        for (const AttrFilter &f : attrFilters) {
            const auto found = attrs.find(f.key);
            // An absent attribute equals nothing, so "lock==true" rejects a snapshot without lock
            // while "!lock==true" accepts it.
            const bool equal = found != attrs.end() && found->second == f.value;
            if (equal == f.negated) return false;
        }
        for (const auto &range : timeRanges)
            if ((!range.first.empty() && snap < range.first) ||
                (!range.second.empty() && snap > range.second))
                return false;
        return true;
    }
};

namespace {

#define ERR(code) KEST_STORAGE_ERR(code, "share_snap_list")

int fail(int code) {
    ERR(code);
    return -1;
}

// The enumeration of *snapEnum, made when still null.
PKESTSNAPENUM enumOf(PKESTSNAPENUM *snapEnum) {
    if (snapEnum == nullptr) return nullptr;
    if (*snapEnum == nullptr) *snapEnum = new (std::nothrow) _tag_KESTSNAPENUM_();
    if (*snapEnum == nullptr) ERR(kErrNoMemory);
    return *snapEnum;
}

}  // namespace

int KESTShareSnapSelectorAdd(PKESTSNAPENUM *snapEnum, KESTSNAPFILLFN fill, unsigned long arg) {
    if (fill == nullptr) return fail(kErrBadArgument);
    PKESTSNAPENUM e = enumOf(snapEnum);
    if (e == nullptr) return -1;
    e->fills.push_back({fill, arg});
    return 0;
}

// Splits at the first "==": "!desc==a==b" becomes key "desc", value "a==b", negated. An empty key
// is refused, but an empty value is allowed and matches an attribute that is present and empty.
// The text is checked before enumOf, so a bad filter creates no enumeration.
int KESTShareSnapAttrSelector(PKESTSNAPENUM *snapEnum, const char *filter) {
    if (filter == nullptr) return fail(kErrBadArgument);
    std::string text = filter;
    const bool negated = !text.empty() && text[0] == '!';
    if (negated) text.erase(0, 1);
    const size_t op = text.find("==");
    if (op == std::string::npos || op == 0) return fail(kErrBadArgument);
    PKESTSNAPENUM e = enumOf(snapEnum);
    if (e == nullptr) return -1;
    e->attrFilters.push_back({text.substr(0, op), text.substr(op + 2), negated});
    return 0;
}

int KESTShareSnapTimeSelector(PKESTSNAPENUM *snapEnum, const char *range) {
    const char *tilde = range == nullptr ? nullptr : strchr(range, '~');
    if (tilde == nullptr) return fail(kErrBadArgument);
    PKESTSNAPENUM e = enumOf(snapEnum);
    if (e == nullptr) return -1;
    // The text on either side of the first '~' is kept as it is, so "~" alone gives two open
    // bounds and restricts nothing.
    e->timeRanges.emplace_back(std::string(range, tilde), std::string(tilde + 1));
    return 0;
}

// Returns the number of names that passed, in the sorted order of listNames. After a failure
// partway, the enumeration keeps the names gathered so far.
int KESTShareSnapList(const KESTSHARE *share, PKESTSNAPENUM *snapEnum) {
    SnapHolder holder;
    if (!shareHolder(share, holder)) return -1;
    PKESTSNAPENUM e = enumOf(snapEnum);
    if (e == nullptr) return -1;
    std::vector<std::string> names;
    if (!listNames(holder, names)) return -1;
    // Names from an earlier listing go first, so pointers obtained from KESTShareSnapEnumNames do
    // not outlive the next listing.
    WLIBCSzListFree(e->names);
    e->names = WLIBCSzListAlloc(1024);
    if (e->names == nullptr) return fail(kErrNoMemory);
    for (const std::string &snap : names) {
        std::map<std::string, std::string> attrs;
        // A snapshot deleted meanwhile is simply no longer listed.
        if (attributes(holder, snap.c_str(), attrs) < 0) continue;
        if (!e->passes(snap, attrs)) continue;
        PWLIBSZHASH hash = WLIBCSzHashAlloc(1024);
        bool ok = hash != nullptr;
        for (auto a = attrs.begin(); ok && a != attrs.end(); ++a)
            ok = WLIBCSzHashSetValue(&hash, a->first.c_str(), a->second.c_str()) >= 0;
        // The name is stored before the fill functions run, so a snapshot whose fill fails is
        // already in the list.
        ok = ok && WLIBCSzListPush(&e->names, snap.c_str()) >= 0;
        if (!ok) {
            WLIBCSzHashFree(hash);
            return fail(kErrNoMemory);
        }
        // A fill answer other than 1 ends the listing as a failure.
        for (size_t f = 0; ok && f < e->fills.size(); ++f)
            ok = e->fills[f].fn(snap.c_str(), hash, e->fills[f].arg) == 1;
        // The hash lasts for one snapshot's fill calls only; a fill function has to copy what it
        // wants to keep.
        WLIBCSzHashFree(hash);
        if (!ok) return fail(kErrSystemCall);
    }
    return e->names->nItem;
}

// The list still belongs to the enumeration and is null until a listing has been made. It goes
// away with KESTShareSnapEnumFree.
const WLIBSZLIST *KESTShareSnapEnumNames(const PKESTSNAPENUM snapEnum) {
    return snapEnum == nullptr ? nullptr : snapEnum->names;
}

void KESTShareSnapEnumFree(PKESTSNAPENUM snapEnum) { delete snapEnum; }
