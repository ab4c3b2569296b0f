// The export file's layout, written for the tests from the format's
// description alone and sharing no code with the engine: a builder for
// crafted files and an independent reader that checks a produced file.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace ExportLayout {

using Bytes = std::string;

// Least significant byte first: putLe(out, 300, 4) appends 2c 01 00 00. Bits above width bytes are
// dropped without notice, and width must not exceed 8, the size of value.
inline void putLe(Bytes &out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Starts at the highest byte so that each shift makes room for the next lower one. There is no
// bounds check here: callers make sure that width bytes exist at that offset.
inline uint64_t getLe(const Bytes &in, size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[at + i]);
    return value;
}

// Always 20 bytes, 4 + 4 + 4 + 8, with the metadata size at offset 8 and the data size at offset
// 12. Reader::at relies on these offsets.
inline Bytes header(uint32_t type, uint32_t ignorable, uint32_t metaSize, uint64_t dataSize) {
    Bytes out;
    putLe(out, type, 4);
    putLe(out, ignorable, 4);
    putLe(out, metaSize, 4);
    putLe(out, dataSize, 8);
    return out;
}

// The metadata comes before the data, and neither size counts the header. Containers are made by
// passing joined child records as data.
inline Bytes record(uint32_t type, const Bytes &data, const Bytes &meta = "",
                    uint32_t ignorable = 0) {
    return header(type, ignorable, static_cast<uint32_t>(meta.size()), data.size()) + meta + data;
}

// The length prefix counts as data: str(1, "s1") has length 2, data size 6 and 26 bytes in all.
inline Bytes str(uint32_t type, const std::string &text) {
    Bytes data;
    putLe(data, text.size(), 4);
    return record(type, data + text);
}

inline Bytes md5Hex(const Bytes &data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
    static const char digits[] = "0123456789abcdef";
    Bytes hex;
    for (unsigned i = 0; i < len; ++i) {
        hex.push_back(digits[md[i] >> 4]);
        hex.push_back(digits[md[i] & 15]);
    }
    return hex;
}

constexpr char kMagic[] = "88602552018140387";

// Name first, then RUUID; Reader::snapHeader accepts only this order.
inline Bytes snapshotHeader(const std::string &name, const std::string &ruuid) {
    return record(10, str(1, name) + str(11, ruuid));
}

struct Snap {
    std::string name, ruuid;
    std::string parentName, parentRuuid;  // no Parent record when empty
    // Separate from meta so that a metadata record without pairs can be built too.
    bool hasMeta = false;
    std::vector<std::pair<std::string, std::string>> meta;
    Bytes stream;
    Bytes extra;  // further records placed before the stream
};

// Parent and metadata are optional but keep this order, since readSnapshot looks for each of them
// once, in turn.
inline Bytes snapshot(const Snap &s) {
    Bytes data = str(9, kMagic) + snapshotHeader(s.name, s.ruuid);
    if (!s.parentName.empty()) data += record(3, snapshotHeader(s.parentName, s.parentRuuid));
    if (s.hasMeta) {
        Bytes pairs;
        for (auto &kv : s.meta) pairs += record(5, str(6, kv.first) + str(7, kv.second));
        // The one record type built with ignorable set to 1; Reader::at demands 1 for type 4 and 0
        // for the rest.
        data += record(4, pairs, "", 1);
    }
    data += s.extra;
    data += record(8, record(12, s.stream));
    return record(2, data);
}

inline Bytes manage(const std::vector<std::pair<std::string, std::string>> &clones,
                    const std::vector<Snap> &snaps) {
    Bytes data;
    // Without clones the record is left out entirely, as the reader rejects an empty one.
    if (!clones.empty()) {
        Bytes headers;
        for (auto &c : clones) headers += snapshotHeader(c.first, c.second);
        data += record(0, headers);
    }
    for (auto &s : snaps) data += snapshot(s);
    return record(13, data);
}

// 28 bytes: 17 of tag, its NUL, two zero bytes, then major at offset 20 and minor at 24.
inline Bytes versionMeta(uint32_t major = 1, uint32_t minor = 0) {
    Bytes meta = "kest.share.export";
    meta.push_back('\0');
    meta += Bytes(2, '\0');
    putLe(meta, major, 4);
    putLe(meta, minor, 4);
    return meta;
}

inline Bytes version(const Bytes &manageRecord, uint32_t major = 1, uint32_t minor = 0) {
    return record(14, manageRecord, versionMeta(major, minor));
}

// The digest covers the whole Version record, header included. Its 32 hex digits and a NUL make
// the 33 bytes of metadata.
inline Bytes integrity(const Bytes &versionRecord) {
    Bytes meta = md5Hex(versionRecord);
    meta.push_back('\0');
    return record(15, versionRecord, meta);
}

// What the independent reader found in a full file.
struct SnapshotSeen {
    std::string name, ruuid, parentName, parentRuuid;
    bool hasParent = false, hasMeta = false;
    std::map<std::string, std::string> meta;
    // Offset from the start of the file, so a test can compare or damage the stream's bytes in
    // place.
    size_t streamOffset = 0, streamLength = 0;
};

struct FileSeen {
    // Set only after the whole walk succeeds; on failure the lists keep what was read up to that
    // point.
    bool ok = false;
    std::string error;
    std::vector<std::pair<std::string, std::string>> clones;
    std::vector<SnapshotSeen> snapshots;
};

// Walks a whole written file (outermost DataIntegrity) and checks every
// header against the layout: sizes nest exactly, meta sizes, ignorable
// flags, string lengths, the digest, the version, the magic, the order of
// each container's records and that the file ends with the outermost record.
class Reader {
public:
    // Only a reference is kept, so the file's bytes must outlive the reader.
    explicit Reader(const Bytes &file) : f_(file) {}

    FileSeen read() {
        FileSeen seen;
        try {
            size_t end = readTop(seen);
            if (end != f_.size()) fail("bytes after the outermost record");
            seen.ok = true;
        } catch (const std::string &e) {
            seen.error = e;
        }
        return seen;
    }

private:
    struct Rec {
        uint32_t type, ignorable, metaSize;
        uint64_t dataSize;
        // Absolute offsets into the file; end is one past the record's last data byte.
        size_t meta, data, end;
    };

    [[noreturn]] static void fail(const std::string &why) { throw why; }

    // limit is the end of the enclosing container, or of the file for the outermost record.
    Rec at(size_t off, size_t limit) const {
        if (off + 20 > limit) fail("header past its container at " + std::to_string(off));
        Rec r{static_cast<uint32_t>(getLe(f_, off, 4)),
              static_cast<uint32_t>(getLe(f_, off + 4, 4)),
              static_cast<uint32_t>(getLe(f_, off + 8, 4)),
              getLe(f_, off + 12, 8),
              0,
              0,
              0};
        r.meta = off + 20;
        r.data = r.meta + r.metaSize;
        // Subtracting from limit, rather than adding the sizes up, keeps a huge 64-bit data size
        // from wrapping around. The metadata check must come first, or limit - r.data could itself
        // wrap.
        if (r.metaSize > limit - r.meta || r.dataSize > limit - r.data)
            fail("record past its container at " + std::to_string(off));
        r.end = r.data + r.dataSize;
        uint32_t wantMeta = r.type == 15 ? 33 : r.type == 14 ? 28 : 0;
        if (r.metaSize != wantMeta) fail("meta size of type " + std::to_string(r.type));
        if (r.ignorable != (r.type == 4 ? 1u : 0u))
            fail("ignorable of type " + std::to_string(r.type));
        return r;
    }

    // Children must fill the parent exactly: 1 to 19 leftover bytes fail in at() as a cut-off
    // header. Each record takes at least 20 bytes, so the loop always advances; empty data gives
    // an empty list.
    std::vector<Rec> children(const Rec &parent) const {
        std::vector<Rec> out;
        size_t off = parent.data;
        while (off < parent.end) {
            out.push_back(at(off, parent.end));
            off = out.back().end;
        }
        return out;
    }

    std::string text(const Rec &r, uint32_t type) const {
        if (r.type != type) fail("expected string type " + std::to_string(type));
        if (r.dataSize < 4) fail("short string");
        uint64_t len = getLe(f_, r.data, 4);
        // The prefix must account for all the data, so neither slack nor a cut-off text passes;
        // 1023 bytes is the longest text accepted.
        if (len + 4 != r.dataSize || len > 1023) fail("string length");
        return f_.substr(r.data + 4, len);
    }

    std::pair<std::string, std::string> snapHeader(const Rec &r) const {
        if (r.type != 10) fail("expected SnapshotHeader");
        auto kids = children(r);
        if (kids.size() != 2) fail("SnapshotHeader holds Name and RUUID");
        return {text(kids[0], 1), text(kids[1], 11)};
    }

    size_t readTop(FileSeen &seen) {
        Rec top = at(0, f_.size());
        if (top.type != 15) fail("outermost record is not DataIntegrity");
        Bytes stored = f_.substr(top.meta, 33);
        if (stored != md5Hex(f_.substr(top.data, top.dataSize)) + Bytes(1, '\0')) fail("digest");
        auto v = children(top);
        if (v.size() != 1 || v[0].type != 14) fail("DataIntegrity holds one Version");
        // The length is given explicitly because the tag's NUL is compared too; a plain C string
        // would end before it.
        if (f_.compare(v[0].meta, 18, Bytes("kest.share.export\0", 18)) != 0) fail("tag");
        if (getLe(f_, v[0].meta + 20, 4) != 1 || getLe(f_, v[0].meta + 24, 4) != 0) fail("version");
        auto m = children(v[0]);
        if (m.size() != 1 || m[0].type != 13) fail("Version holds one SnapshotManage");
        auto items = children(m[0]);
        size_t i = 0;
        // Accepted only as the first item; a CloneSource further on reaches readSnapshot and fails
        // there.
        if (i < items.size() && items[i].type == 0) {
            auto clones = children(items[i]);
            if (clones.empty()) fail("empty CloneSource");
            for (auto &c : clones) seen.clones.push_back(snapHeader(c));
            ++i;
        }
        if (i == items.size()) fail("no Snapshot");
        for (; i < items.size(); ++i) seen.snapshots.push_back(readSnapshot(items[i]));
        return top.end;
    }

    SnapshotSeen readSnapshot(const Rec &r) const {
        if (r.type != 2) fail("expected Snapshot");
        auto kids = children(r);
        SnapshotSeen s;
        size_t i = 0;
        // The count is tested before any child is touched: magic, header and stream are the least
        // a snapshot can hold.
        if (kids.size() < 3 || text(kids[i++], 9) != kMagic) fail("magic");
        std::tie(s.name, s.ruuid) = snapHeader(kids[i++]);
        if (i < kids.size() && kids[i].type == 3) {
            auto p = children(kids[i++]);
            if (p.size() != 1) fail("Parent holds one SnapshotHeader");
            std::tie(s.parentName, s.parentRuuid) = snapHeader(p[0]);
            s.hasParent = true;
        }
        if (i < kids.size() && kids[i].type == 4) {
            s.hasMeta = true;
            for (auto &pair : children(kids[i++])) {
                if (pair.type != 5) fail("expected KeyValuePair");
                auto kv = children(pair);
                if (kv.size() != 2) fail("KeyValuePair holds Key and Value");
                // A repeated key keeps its last value.
                s.meta[text(kv[0], 6)] = text(kv[1], 7);
            }
        }
        // Exactly one record may remain. When none does, the first test already fails the file, so
        // kids[i] is not read past the end.
        if (i + 1 != kids.size() || kids[i].type != 8) fail("Snapshot ends with its BtrfsStream");
        auto data = children(kids[i]);
        if (data.size() != 1 || data[0].type != 12) fail("BtrfsStream holds one BtrfsStreamData");
        s.streamOffset = data[0].data;
        s.streamLength = data[0].dataSize;
        return s;
    }

    const Bytes &f_;
};

}  // namespace ExportLayout
