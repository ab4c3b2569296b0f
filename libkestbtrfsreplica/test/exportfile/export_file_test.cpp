// The export file's reader and writer over crafted files in a temporary
// directory: names, version and digest checks, bounds on every size read
// from the file, and the records that round-trip without btrfs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>

#include "export_layout.h"
#include "exportfile/factory.h"
#include "exportfile/instance.h"
#include "exportfile/records/cmd_key_value_pair.h"
#include "exportfile/records/cmd_string.h"
#include "exportfile/running_digest.h"
#include "exportfile/snap_import.h"
#include "kestbtrfsreplica/transfer_file.h"
#include "support/temp_dir.h"

using namespace KestBtrfsReplica;
using ExportLayout::Bytes;
using ExportLayout::Snap;
using TidewellTest::TempDir;

namespace {

// The token of the exports written here: it names each export's part file.
const char kToken[] = "00000000-0000-4000-8000-0000000000e1";

// The stream closes on return, so a reader opened next finds the whole content. Truncating lets
// the case loops reuse one path without the tail of a longer earlier file staying behind.
void writeFile(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A missing file and an empty one both come back as an empty string, so only a comparison with
// non-empty content proves that the file is there.
Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The ids are derived from the names, which makes chains fit together: snap("s2", "s1") carries
// the parent id "ruuid-of-s1", the very id that snap("s1") has. The explicit length 17 keeps the
// NUL inside the stream; without it the literal would end after 13 bytes.
Snap snap(const std::string &name, const std::string &parent = "") {
    Snap s;
    s.name = name;
    s.ruuid = "ruuid-of-" + name;
    if (!parent.empty()) {
        s.parentName = parent;
        s.parentRuuid = "ruuid-of-" + parent;
    }
    // Binary on purpose: line feeds and NUL bytes must pass unchanged.
    s.stream = Bytes("btrfs-stream\n\0of ", 17) + name;
    return s;
}

// A chain of three in which each snapshot names the one before it as parent, with metadata on the
// middle one and a single clone source ahead of them. Tests that list names rely on the order s1,
// s2, s3.
Bytes chainManage() {
    Snap a = snap("s1"), b = snap("s2", "s1"), c = snap("s3", "s2");
    b.hasMeta = true;
    b.meta = {{"desc", "second"}, {"lock", "true"}};
    return ExportLayout::manage({{"c1", "ruuid-of-c1"}}, {a, b, c});
}

// The complete nesting: the integrity record outermost, the version record inside it, and the
// manage record with the snapshots innermost.
Bytes fullFile() { return ExportLayout::integrity(ExportLayout::version(chainManage())); }

struct Names {
    int result;
    std::vector<std::string> names;
};

// Each call uses a new SnapImport, so nothing carries over between cases. The result is returned
// beside the names because several tests expect a failure.
Names readNames(const std::string &path) {
    SnapImport import;
    Names out;
    out.result = import.getImportFileSnapshotNames(out.names, path);
    return out;
}

// The import tree as the import run drives it, without a token: no status
// file is bound, so a stream record ends the run with 13 before any program
// is started, while everything before it (digest, version, records) is read.
struct Imported {
    int result;
    std::vector<std::string> names;
};

// Goes through the steps of an import in order: open, queue the top-level arguments, read the
// outermost header, let its type choose the tree, then hand that same header to Import. The result
// starts as 1, so a file that can't be opened, a header that can't be read and a type without a
// tree all report 1.
Imported importFile(const std::string &path, const std::string &snapDir, const std::string &recvDir,
                    const std::string &metaFile = "") {
    SnapImportExportInstance instance(path, "rb");
    SnapImportExportFactory factory;
    Imported out{1, {}};
    if (instance.OpenFile()) {
        CmdSnapshotArg top;
        top.snapDir = snapDir;
        top.recvDir = recvDir;
        top.metaFilePath = metaFile;
        instance._snapshotManageQueue.push_back(top);
        CMDExportHeader header;
        if (instance.ReadTopHeader(header, "export_file_test")) {
            std::unique_ptr<SnapImportExportCmdBase> tree(
                factory.GetDefaultSnapImport(instance, static_cast<int>(header.type)));
            if (tree) out.result = tree->Import(header);
        }
        // Copied after a failed import too, so that tests can check that no snapshot was recorded
        // before the failure.
        out.names.assign(instance._importedSnapNames.begin(), instance._importedSnapNames.end());
    }
    instance.CloseFile();
    return out;
}

// The best result importFile can give for a file with a stream record. Tests take it as proof that
// everything ahead of the stream was accepted.
constexpr int kStreamReached = 13;

// The reference value for RunningDigest, computed in one call over bytes in memory. Each byte
// gives two lowercase digits, high half first: 0xAF becomes "af".
std::string md5Hex(const Bytes &bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        hex += kHex[md[i] >> 4];
        hex += kHex[md[i] & 15];
    }
    return hex;
}

// Three and a half pieces of the digest's read-back size, no two alike.
Bytes digestFixture() {
    // 7 MiB halved is 3,670,016 bytes, so the last piece read back is only half full.
    Bytes bytes((7u << 20) / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return bytes;
}

// Holds a descriptor for one scope. It is opened for writing as well because the digest test
// changes the file through the same descriptor. If the open fails, fd is negative and there is
// nothing to close.
struct OpenFile {
    explicit OpenFile(const std::string &path) : fd(open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
    int fd;
};

}  // namespace

TEST(ExportFileTest, DigestOfARangeFedWithGapsIsTheMd5OfThatRange) {
    TempDir dir;
    const Bytes bytes = digestFixture();
    writeFile(dir.file("f"), bytes);
    OpenFile file(dir.file("f"));
    // The range runs from 1000 to 3,668,016 and stops 2000 bytes before the end of the file, so
    // neither edge of the range is an edge of the file.
    const uint64_t from = 1000, size = bytes.size() - 3000;
    RunningDigest md5;
    ASSERT_TRUE(md5.begin(file.fd, from, size));
    // Fed bytes count as they were given; the rest is read back in order.
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    // Covers 500 to 1200, but the range starts at 1000: the first 500 bytes must be left out and
    // only the last 200 counted.
    EXPECT_TRUE(md5.feed(500, data + 500, 700));
    EXPECT_TRUE(md5.advance(5000));
    // Starts behind the point that advance has already reached, so the overlapping bytes must not
    // be digested a second time.
    EXPECT_TRUE(md5.feed(4000, data + 4000, 2000));
    // Jumps ahead to 3,145,728. The gap before it was never fed and has to be read from the file
    // first, since MD5 depends on the order of its input.
    EXPECT_TRUE(md5.feed(3u << 20, data + (3u << 20), 4096));
    // 3,145,728 + 4096 = 3,149,824, the offset just after the last digested byte.
    EXPECT_EQ(md5.next(), (3u << 20) + 4096);
    std::string hex;
    ASSERT_TRUE(md5.finish(hex));
    // The part after the last feed was never given either, so finish has to read up to the end of
    // the range for the two digests to match.
    EXPECT_EQ(hex, md5Hex(bytes.substr(from, size)));
}

TEST(ExportFileTest, DigestFailsForAFileWrittenMeanwhileOrEndingEarly) {
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing. They return
        // void, as the ASSERT macros require; a failed ASSERT leaves the lambda only, and the test
        // goes on.
        void (*change)(int fd);
    };
    const Case cases[] = {
        // Even a byte already digested, put back as it was: a reader between
        // the two writes may have seen the other one.
        {"written and restored",
         [](int fd) {
             char was = 0, other = 'x';
             ASSERT_EQ(pread(fd, &was, 1, 10), 1);
             ASSERT_EQ(pwrite(fd, &other, 1, 10), 1);
             ASSERT_EQ(pwrite(fd, &was, 1, 10), 1);
         }},
        {"truncated", [](int fd) { ASSERT_EQ(ftruncate(fd, 1 << 20), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir.file("f"), digestFixture());
        OpenFile file(dir.file("f"));
        RunningDigest md5;
        ASSERT_TRUE(md5.begin(file.fd, 0, digestFixture().size()));
        // Digests the first MiB before the change. Byte 10 is then already behind the reader, and
        // the truncation to 1 MiB leaves nothing of the part still to be read.
        ASSERT_TRUE(md5.advance(1 << 20));
        // The file's times move on in clock ticks.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.change(file.fd);
        std::string hex;
        EXPECT_FALSE(md5.finish(hex));
        // A failed finish also ends the run, so the object does not stay active.
        EXPECT_FALSE(md5.active());
    }
}

TEST(ExportFileTest, NamesOnlyReadsEveryTopLevelKindInFileOrder) {
    TempDir dir;
    Bytes manage = chainManage();
    const std::vector<std::pair<const char *, Bytes>> files = {
        {"full", ExportLayout::integrity(ExportLayout::version(manage))},
        {"version", ExportLayout::version(manage)},
        {"manage", manage},
        // A damaged digest and a wrong version are not looked at here.
        {"bad digest",
         [&] {
             Bytes f = ExportLayout::integrity(ExportLayout::version(manage));
             // Offset 20 is the first byte after the outermost header, where the digest text
             // begins. Swapping one digit for another keeps the text well formed but wrong.
             f[20] = f[20] == '0' ? '1' : '0';
             return f;
         }()},
        {"major 2", ExportLayout::integrity(ExportLayout::version(manage, 2))},
    };
    for (auto &[label, bytes] : files) {
        writeFile(dir.file("f"), bytes);
        Names got = readNames(dir.file("f"));
        EXPECT_EQ(got.result, 0) << label;
        EXPECT_EQ(got.names, (std::vector<std::string>{"s1", "s2", "s3"})) << label;
    }
}

TEST(ExportFileTest, NamesOnlyAcceptsASnapshotHoldingOnlyItsHeader) {
    TempDir dir;
    Bytes manage = ExportLayout::record(
        13, ExportLayout::record(2, ExportLayout::snapshotHeader("only", "r")));
    writeFile(dir.file("f"), manage);
    Names got = readNames(dir.file("f"));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.names, std::vector<std::string>{"only"});
    // The full import needs magic, header and stream.
    EXPECT_EQ(importFile(dir.file("f"), "", dir.path()).result, 1);
}

TEST(ExportFileTest, FullImportChecksDigestAndVersionBeforeAnySnapshot) {
    TempDir dir;
    Bytes manage = chainManage();
    // The results tell the stages apart: 1 for a structure that can't be read, 30 for a version
    // record that is refused, and kStreamReached when both checks have passed.
    struct Case {
        const char *label;
        Bytes file;
        int result;
    } cases[] = {
        {"intact", ExportLayout::integrity(ExportLayout::version(manage)), kStreamReached},
        {"no digest record", ExportLayout::version(manage), kStreamReached},
        {"bare manage record", manage, kStreamReached},
        {"major 2, digest redone", ExportLayout::integrity(ExportLayout::version(manage, 2)), 30},
        {"minor 1 is only a warning", ExportLayout::integrity(ExportLayout::version(manage, 1, 1)),
         kStreamReached},
        {"other tag",
         [&] {
             // Offset 20 is the first character of the tag, right after the version record's
             // header. The digest is computed after the change, so it matches and the 30 comes
             // from the version check.
             Bytes v = ExportLayout::version(manage);
             v[20] = 'K';
             return ExportLayout::integrity(v);
         }(),
         30},
        {"top type 7", ExportLayout::record(7, manage), 1},
        {"header shorter than 20 bytes", Bytes("\x0f\0\0\0\0", 5), 1},
        {"empty file", "", 1},
    };
    for (auto &c : cases) {
        writeFile(dir.file("f"), c.file);
        Imported got = importFile(dir.file("f"), "", dir.path());
        EXPECT_EQ(got.result, c.result) << c.label;
        // Holds for the accepted files as well, since the run ends at the first stream, before a
        // snapshot is recorded.
        EXPECT_TRUE(got.names.empty()) << c.label;
    }
}

TEST(ExportFileTest, EverySingleByteChangeFailsTheImport) {
    TempDir dir;
    Bytes good = fullFile();
    for (size_t off = 0; off < good.size(); ++off) {
        Bytes bad = good;
        // Flipping the lowest bit changes a byte whatever its value, so each round differs from
        // the good file in exactly one place.
        bad[off] = static_cast<char>(bad[off] ^ 0x01);
        writeFile(dir.file("f"), bad);
        Imported got = importFile(dir.file("f"), "", dir.path());
        // Past the outermost header everything is digested: 31. In that
        // header, the type picks no tree (1), ignorable and meta size are
        // refused (1), and another data size breaks the digest (31).
        int expected = off >= 12 ? 31 : 1;
        ASSERT_EQ(got.result, expected) << "byte " << off;
        EXPECT_TRUE(got.names.empty());
    }
}

TEST(ExportFileTest, EveryTruncationFailsTheImport) {
    TempDir dir;
    Bytes good = fullFile();
    for (size_t len = 0; len < good.size(); ++len) {
        writeFile(dir.file("f"), good.substr(0, len));
        // Below 20 bytes the outermost header itself is incomplete. From 20 on it can be read, but
        // it promises more data than the file holds.
        int expected = len < 20 ? 1 : 31;
        ASSERT_EQ(importFile(dir.file("f"), "", dir.path()).result, expected) << "length " << len;
        // Names fail even when only the last stream byte is missing, although the three names
        // themselves are still there. The names pass therefore has to hold the declared sizes
        // against the real file size.
        EXPECT_NE(readNames(dir.file("f")).result, 0) << "length " << len;
    }
}

TEST(ExportFileTest, HostileSizesAndRecordsAreRefusedQuickly) {
    using ExportLayout::header;
    using ExportLayout::record;
    using ExportLayout::str;
    // This is 2^64 - 16. Adding a 20-byte header wraps around to 4, so a bounds check done on the
    // sum would see a tiny size.
    const uint64_t huge = 0xFFFFFFFFFFFFFFF0ull;
    Bytes okSnap = ExportLayout::snapshot(snap("s1"));
    // The valid beginning of a snapshot record. Cases built on it get past the magic and the
    // header, and fail at what comes after.
    Bytes magicHeader = str(9, ExportLayout::kMagic) + ExportLayout::snapshotHeader("s1", "r");
    auto inManage = [](const Bytes &data) { return record(13, data); };
    auto inSnapshot = [&](const Bytes &data) { return inManage(record(2, data)); };
    // Only the name is replaced and the rest of the snapshot stays valid, so the result 14 can be
    // traced to the name.
    auto nameCase = [&](const std::string &name) {
        Snap s = snap("x");
        s.name = name;
        return inManage(ExportLayout::snapshot(s));
    };
    // Each row breaks one rule. In "string length short of its record", for instance, the record
    // declares 30 bytes, 4 for the length and 26 characters, but the length says 1, which leaves
    // 25 bytes unaccounted for.
    struct Case {
        const char *label;
        Bytes file;
        int result;            // of the full import
        bool namesToo = true;  // the names-only pass, which reads only names, fails as well
    } cases[] = {
        {"nested data size near 2^64", inManage(header(2, 0, 0, huge) + okSnap), 1},
        {"nested size wraps the sum", inManage(okSnap + header(2, 1, 0xFFFFFFFF, huge)), 1},
        {"top data size beyond the file", header(13, 0, 0, huge) + okSnap, 1},
        {"top digest over more than the file", header(15, 0, 33, 1ull << 62) + Bytes(33, 'a'), 31},
        {"ignorable record bigger than its container",
         inManage(header(9, 1, 0, 1ull << 40) + okSnap), 1},
        {"string length beyond its record",
         inSnapshot(header(9, 0, 0, 4) + Bytes("\xff\xff\xff\x7f", 4)), 1},
        {"string length short of its record",
         inSnapshot(header(9, 0, 0, 30) + Bytes("\x01\0\0\0", 4) + Bytes(26, 'a')), 1},
        {"string longer than 1023", inSnapshot(str(9, Bytes(1024, 'a'))), 1},
        {"meta size on a plain record", inSnapshot(record(9, Bytes("\0\0\0\0", 4), "m")), 1},
        {"unknown needed record", inManage(record(99, "x") + okSnap), 25},
        {"unknown needed record in a snapshot",
         inSnapshot(magicHeader + record(99, "x") + record(8, record(12, "s"))), 25, false},
        {"snapshot without stream", inSnapshot(magicHeader), 1, false},
        {"manage without snapshot", inManage(""), 1},
        {"name ..", nameCase(".."), 14},
        {"name .", nameCase("."), 14},
        {"name with a slash", nameCase("../../share"), 14},
        {"empty name", nameCase(""), 14},
        {"name of 256 bytes", nameCase(Bytes(256, 'n')), 14},
        {"parent named ..",
         [&] {
             // The snapshot's own name "x" is valid, so the names pass succeeds, while the full
             // import also reads the parent and refuses it.
             Snap s = snap("x", "p");
             s.parentName = "..";
             return inManage(ExportLayout::snapshot(s));
         }(),
         14, false},
        {"thousands of empty clone-source records", inManage(Bytes(50000, '\0')), 1},
    };
    TempDir dir;
    for (auto &c : cases) {
        writeFile(dir.file("f"), c.file);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(importFile(dir.file("f"), "", dir.path()).result, c.result) << c.label;
        Names names = readNames(dir.file("f"));
        // Compares for equality, so a false namesToo demands that the names pass succeeds; it does
        // not merely tolerate a failure.
        EXPECT_EQ(names.result != 0, c.namesToo) << c.label;
        // The limit covers both passes. It would catch a reader that loops or allocates by a
        // declared size; the 50,000 zero bytes, by contrast, are 2500 well-formed empty headers of
        // 20 bytes each.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.label;
    }
}

TEST(ExportFileTest, IgnorableUnknownRecordsAreSkippedInEveryContainer) {
    using ExportLayout::record;
    using ExportLayout::str;
    // Type 42 with the ignorable flag set. The same kind of record without the flag, type 99 in
    // the hostile cases, ends the import with 25.
    Bytes skip = record(42, "future", "", 1);
    Snap s = snap("s1", "p0");
    s.extra = skip;
    s.hasMeta = true;
    s.meta = {{"k", "v"}};
    // Splice the ignorable record into each container kind by hand.
    Bytes header = record(10, str(1, "s1") + skip + str(11, "ruuid-of-s1"));
    Bytes parent = record(3, skip + ExportLayout::snapshotHeader("p0", "ruuid-of-p0"));
    // The extra record stands both before the pair and between its key and value, so the metadata
    // record and the pair inside it each have to skip one.
    Bytes meta = record(4, skip + record(5, str(6, "k") + skip + str(7, "v")), "", 1);
    Bytes stream = record(8, skip + record(12, "bytes"));
    Bytes snapshot =
        record(2, str(9, ExportLayout::kMagic) + skip + header + parent + meta + stream);
    Bytes clones = record(0, skip + ExportLayout::snapshotHeader("c1", "r"));
    Bytes manage = record(13, skip + clones + snapshot);
    TempDir dir;
    writeFile(dir.file("f"), ExportLayout::integrity(ExportLayout::version(manage)));
    EXPECT_EQ(importFile(dir.file("f"), "", dir.path()).result, kStreamReached);
    Names names = readNames(dir.file("f"));
    EXPECT_EQ(names.result, 0);
    EXPECT_EQ(names.names, std::vector<std::string>{"s1"});
    // Version and DataIntegrity hold nothing but their one record.
    Bytes version = record(14, skip + manage, ExportLayout::versionMeta());
    // The digest is computed over the altered version record and so matches. A result of 1, not
    // 31, shows that the container's structure was refused.
    writeFile(dir.file("f"), ExportLayout::integrity(version));
    EXPECT_EQ(importFile(dir.file("f"), "", dir.path()).result, 1);
}

TEST(ExportFileTest, AnEmptyMetadataRecordDoesNotFailItsSnapshot) {
    Snap s = snap("s1");
    // Produces a metadata record without any pairs, which is different from having no metadata
    // record at all.
    s.hasMeta = true;  // no keys
    TempDir dir;
    writeFile(dir.file("f"),
              ExportLayout::integrity(ExportLayout::version(ExportLayout::manage({}, {s}))));
    // A metadata path is passed here so that the import has a target for the metadata, even though
    // there is nothing to put in it.
    EXPECT_EQ(importFile(dir.file("f"), "", dir.path(), dir.file("meta")).result, kStreamReached);
}

TEST(ExportFileTest, ExistingEntryInTheSnapshotDirectoryIsNeverReceivedOver) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("snaps").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("snaps/s1").c_str(), 0755), 0);
    writeFile(dir.file("snaps/s1/keep"), "data");
    writeFile(dir.file("f"), fullFile());
    // s1 is there but no snapshot: the record is refused and nothing is touched.
    Imported got = importFile(dir.file("f"), dir.file("snaps"), dir.file("snaps"));
    // A result of 1 and not 13 shows that s1 is refused before its stream is reached.
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(readFile(dir.file("snaps/s1/keep")), "data");
}

TEST(ExportFileTest, StringRecordsRoundTripUpToTheirLimits) {
    TempDir dir;
    struct Case {
        const char *label;
        std::string key, value;
        int result;
    } cases[] = {
        {"1023-byte value", "k", std::string(1023, 'v'), 0},
        {"1023-byte key", std::string(1023, 'k'), "v", 0},
        {"empty value", "k", "", 0},
        {"1024-byte value", "k", std::string(1024, 'v'), 1},
    };
    for (auto &c : cases) {
        {
            // The inner block ends the writer's life before the reading instance below opens the
            // same path.
            SnapImportExportInstance out(dir.file("kv"), "wb+");
            out.SetOutput(TransferFile::Resolve(dir.file("kv"), TransferAccess::Write), kToken);
            ASSERT_TRUE(out.OpenFile());
            std::unique_ptr<SnapImportExportCmdKeyValuePair> pair(
                SnapImportExportCmdKeyValuePair::Create(out));
            // Export takes its input from the instance's queue, so the pair has to be queued
            // before the call.
            out._keyValuePairQueue.push_back({c.key, c.value});
            uint64_t written = 0;
            EXPECT_EQ(pair->Export(written), c.result) << c.label;
            EXPECT_TRUE(out.CloseFile());
            // The output goes to a part file first, so the commit has to follow the close and come
            // before the path is opened for reading. It must also succeed after a refused export.
            EXPECT_TRUE(out.CommitOutput()) << c.label;
            if (c.result != 0) continue;
            // 20 bytes for the pair's own header, then twice 24 for the two strings, a 20-byte
            // header and a 4-byte length each. Key "k" with a 1023-byte value gives 20 + 48 + 1 +
            // 1023 = 1092.
            EXPECT_EQ(written, 20 + 48 + c.key.size() + c.value.size()) << c.label;
        }
        SnapImportExportInstance in(dir.file("kv"), "rb");
        ASSERT_TRUE(in.OpenFile());
        std::unique_ptr<SnapImportExportCmdKeyValuePair> pair(
            SnapImportExportCmdKeyValuePair::Create(in));
        CMDExportHeader header;
        // The caller reads the pair's header and Import goes on from there, so the file must stand
        // right behind the header when Import is called.
        ASSERT_TRUE(ExportHeaderRead(in._file, header));
        EXPECT_EQ(pair->Import(header), 0) << c.label;
        // Import leaves its result in the same queue that Export reads from. Exactly one entry
        // shows that the pair was neither lost nor doubled.
        ASSERT_EQ(in._keyValuePairQueue.size(), 1u);
        EXPECT_EQ(in._keyValuePairQueue.front().key, c.key);
        EXPECT_EQ(in._keyValuePairQueue.front().value, c.value);
        in.CloseFile();
    }
}

TEST(ExportFileTest, NamesAreWrittenUpTo254Bytes) {
    TempDir dir;
    for (size_t len : {254u, 255u}) {
        // A new instance for each length, so the refused name of 255 bytes meets no leftovers in
        // the queue or the output.
        SnapImportExportInstance out(dir.file("n"), "wb+");
        out.SetOutput(TransferFile::Resolve(dir.file("n"), TransferAccess::Write), kToken);
        ASSERT_TRUE(out.OpenFile());
        SnapImportExportCmdName name(out, true);
        out._nameQueue.push_back(std::string(len, 'n'));
        uint64_t written = 0;
        EXPECT_EQ(name.Export(written), len <= 254 ? 0 : 1) << len;
        out.CloseFile();
        // Nothing is read back here, so the output is dropped instead of committed, after the
        // accepted name as well.
        out.DiscardOutput();
    }
}

// The first look an import takes at a file: each top-level kind an import
// reads passes, also cut short after its header; bytes of another kind of
// file, and a file shorter than one header, do not.
TEST(ExportFileTest, OnlyAFileBeginningWithAnImportableRecordStartsAsAnExportFile) {
    TempDir dir;
    const Bytes manage = chainManage();
    const Bytes full = fullFile();
    // The two cuts mark the boundary: 20 bytes are exactly one header and pass, 19 are one short.
    // The line of text has 26 bytes, so it is turned down for its content and not for its length.
    const std::vector<std::tuple<const char *, Bytes, bool>> files = {
        {"full", full, true},
        {"version", ExportLayout::version(manage), true},
        {"manage", manage, true},
        {"cut after the header", full.substr(0, 20), true},
        {"bytes from within a record", ExportLayout::version(manage).substr(20), false},
        {"a line of text", "root:x:0:0::/root:/bin/sh\n", false},
        {"shorter than a header", full.substr(0, 19), false},
    };
    for (const auto &[label, bytes, starts] : files) {
        writeFile(dir.file("f"), bytes);
        OpenFile file(dir.file("f"));
        ASSERT_GE(file.fd, 0) << label;
        // Only the beginning is judged. The file cut after its header passes here, though a full
        // import of it ends with 31.
        EXPECT_EQ(StartsAsExportFile(file.fd), starts) << label;
    }
}
