// The btrfs tool on real btrfs inside units: received trees against stock
// receive, hostile streams, resume after a kill, a full volume, send -k and
// the size estimate.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stream_builder.h"
#include "stream_reader.h"
#include "support/test_unit.h"
#include "support/wait_for.h"

namespace {

using namespace TidewellBtrfs;
using namespace TidewellBtrfsTest;
using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::Unit;

// Absolute paths, so that the same strings work in the test process and in a unit's shell.
const std::string kTreeTool = std::string(TIDEWELL_BUILD_DIR) + "/platform/btrfs/test/tree_tool";
const std::string kTrees = std::string(TIDEWELL_SOURCE_DIR) + "/platform/btrfs/test/trees.sh";
const std::string kSizeCases =
    std::string(TIDEWELL_SOURCE_DIR) + "/platform/btrfs/test/size_cases.sh";

// A directory of the build tree, which units see at the same path: streams
// and logs pass through it between the test and the unit.
class Scratch {
public:
    // mkdtemp() replaces the X's inside pattern itself, so pattern then holds the real name. On
    // failure the path is left empty, which tests can assert on and the destructor checks.
    Scratch() {
        std::string pattern =
            std::string(TIDEWELL_BUILD_DIR) + "/platform/btrfs/test/scratch-XXXXXX";
        path_ = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~Scratch() {
        // The overload with an error code does not throw for a failed removal, which would end the
        // program in a destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const {
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before a unit is told to read it.
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, so a missing output shows up in the
    // caller's comparison and not here.
    std::string read(const std::string &name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
};

// Strips line ends and spaces from the end only, as left by command output; leading ones stay.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The commands of a stream file, each with its header; empty when broken.
std::vector<std::string> commandsOf(const std::string &file) {
    std::vector<std::string> out;
    FILE *f = fopen(file.c_str(), "rb");
    if (!f) return out;
    // The FILE serves only to own the descriptor. Nothing is read through stdio, so no bytes get
    // lost in its buffer.
    StreamReader reader(fileno(f));
    StreamCommand c;
    // Each command is copied because raw() points into the reader's buffer, which the next call
    // may move. A bad stream header gives an empty list; a bad command ends the list but keeps
    // those before it. The end command is included, as next() treats it like the others.
    if (reader.readHeader() == StreamResult::Ok)
        while (reader.next(c) == StreamResult::Ok)
            out.emplace_back(reinterpret_cast<const char *>(c.raw()), c.size());
    fclose(f);
    return out;
}

// The type is the little-endian le16 behind the le32 length. The casts to unsigned come first
// because a plain char may be negative. Commands from commandsOf() hold at least the ten header
// bytes this needs.
uint16_t typeOf(const std::string &command) {
    return static_cast<uint16_t>(static_cast<uint8_t>(command[4]) |
                                 (static_cast<uint8_t>(command[5]) << 8));
}

// Each source is sent once and the same stream file is received twice, by the stock program into
// /volume2 and by the tool under test into /volume3. The two results are then compared as text, so
// a difference can only come from the receivers.
TEST(BtrfsTool, ReceivedTreesEqualThoseOfStockReceive) {
    Unit unit("btrfs-equal", {"1G", "512M", "512M"});
    ASSERT_TRUE(unit.ok());
    Scratch s;
    ASSERT_FALSE(s.path().empty());
    // The streams are received in this order, so inc-a and donor must come before inc-b, which
    // names them as parent and clone source.
    const std::vector<std::string> order = {"files",   "links", "special", "xattrs",
                                            "reflink", "inc-a", "donor",   "inc-b"};
    std::string script = "export v=/volume1 T=" + shellQuote(kTreeTool) + "; bash " +
                         shellQuote(kTrees) + " && cd /volume1/snaps && S=" + shellQuote(s.path()) +
                         " && ";
    for (const std::string &c : order) {
        script += "/sbin/btrfs send -e /volume1/snaps/" + c;
        if (c == "inc-b") script += " -p /volume1/snaps/inc-a -c /volume1/snaps/donor";
        script += " >$S/" + c + " && ";
    }
    for (const std::string &c : order)
        script += "/usr/bin/btrfs receive -e /volume2 <$S/" + c +
                  " 2>/dev/null && /sbin/btrfs receive -e /volume3 <$S/" + c + " && ";
    // Every piece added above ends in "&&"; this gives the last one something to join to and lets
    // the first failure become the status of the whole script.
    script += "true";
    ASSERT_EQ(unit.sh(script).status, 0);

    // The incremental really carries what it is meant to test.
    std::vector<uint16_t> types;
    for (const std::string &command : commandsOf(s.file("inc-b"))) types.push_back(typeOf(command));
    // If the script that makes the trees changed so that one of these commands no longer appeared,
    // the comparison would still pass but test less.
    for (int wanted :
         {BTRFS_SEND_C_SNAPSHOT, BTRFS_SEND_C_RENAME, BTRFS_SEND_C_UNLINK, BTRFS_SEND_C_RMDIR,
          BTRFS_SEND_C_LINK, BTRFS_SEND_C_CLONE, BTRFS_SEND_C_REMOVE_XATTR, BTRFS_SEND_C_TRUNCATE})
        EXPECT_NE(std::find(types.begin(), types.end(), wanted), types.end())
            << "command " << wanted;

    std::string describe =
        "T=" + shellQuote(kTreeTool) + "; S=" + shellQuote(s.path()) + "; for c in";
    // The names fill the word list of the shell loop. Its body ends in "|| exit 1" because a
    // loop's own status is that of its last round only.
    for (const std::string &c : order) describe += " " + c;
    describe +=
        "; do $T manifest /volume2/$c >$S/$c.stock && $T manifest /volume3/$c >$S/$c.ours && "
        "$T subvol /volume2/$c >$S/$c.stock-info && $T subvol /volume3/$c >$S/$c.ours-info && "
        "$T uuid /volume1/snaps/$c >$S/$c.uuid || exit 1; done";
    ASSERT_EQ(unit.sh(describe).status, 0);
    for (const std::string &c : order) {
        SCOPED_TRACE(c);
        const std::string ours = s.read(c + ".ours");
        // More than one line is asked for, since two empty manifests would compare equal.
        EXPECT_GT(std::count(ours.begin(), ours.end(), '\n'), 1);
        EXPECT_EQ(ours, s.read(c + ".stock"));
        const std::string info = s.read(c + ".ours-info");
        EXPECT_EQ(info, s.read(c + ".stock-info"));
        // The received UUID has to be the source's own UUID. The space after it makes the match
        // cover the whole field.
        EXPECT_NE(info.find("received=" + trim(s.read(c + ".uuid")) + " "), std::string::npos)
            << info;
        EXPECT_NE(info.find("readonly=1"), std::string::npos) << info;
    }
    // What chown would drop is still there.
    EXPECT_NE(
        unit.exec({kTreeTool, "manifest", "/volume3/xattrs"}).out.find("security.capability="),
        std::string::npos);
}

// After a switch of sides the peer sends back an incremental whose parent is
// its received copy: the stream names our original by its own UUID with the
// copy's transid. The read-only original is found; once made writable and
// changed, it is no longer trusted as a parent.
TEST(BtrfsTool, AnIncrementalSentBackFindsTheReadOnlyOriginalAsParent) {
    Unit unit("btrfs-back", {"1G", "512M"});
    ASSERT_TRUE(unit.ok());
    Scratch s;
    ASSERT_FALSE(s.path().empty());
    const std::string S = shellQuote(s.path());
    // /volume2/share starts from the received copy s1 and is changed, and its snapshot s2 is sent
    // against s1. That makes the stream's parent a subvolume which /volume1 knows only as its own
    // s1.
    ASSERT_EQ(unit.sh("set -e; B=/sbin/btrfs; $B subvolume create /volume1/share >/dev/null; "
                      "echo one >/volume1/share/f; mkdir /volume1/snaps /volume2/snaps; "
                      "$B subvolume snapshot -r /volume1/share /volume1/snaps/s1 >/dev/null; "
                      "$B send -e /volume1/snaps/s1 | $B receive -e /volume2/snaps; "
                      "$B subvolume snapshot /volume2/snaps/s1 /volume2/share >/dev/null; "
                      "echo two >>/volume2/share/f; "
                      "$B subvolume snapshot -r /volume2/share /volume2/snaps/s2 >/dev/null; "
                      "$B send -e /volume2/snaps/s2 -p /volume2/snaps/s1 >" +
                      S + "/back")
                  .status,
              0);
    // This is the case SubvolumeFinder::open() accepts through the read-only flag: the UUID
    // matches the original while the transid is the copy's.
    EXPECT_EQ(unit.sh("mkdir /volume1/back && /sbin/btrfs receive -e /volume1/back <" + S +
                      "/back && cmp /volume1/back/s2/f /volume2/snaps/s2/f")
                  .status,
              0);
    // Clearing the flag and writing to the file takes away both grounds for a match by own UUID:
    // the subvolume is no longer read-only, and its ctransid is not the one in the stream.
    ASSERT_EQ(unit.sh("btrfs property set /volume1/snaps/s1 ro false && "
                      "echo changed >/volume1/snaps/s1/f")
                  .status,
              0);
    // The very stream that was accepted above is used again, into a new directory, so only the
    // state of s1 differs.
    EXPECT_NE(unit.sh("mkdir /volume1/again && /sbin/btrfs receive -e /volume1/again <" + S +
                      "/back 2>/dev/null")
                  .status,
              0);
}

// A volume's snapshot sent back against the copy it received of the peer's
// snapshot: the two trees share no lineage. B's snapshot directory and the
// copy's file are made in one transaction, so both are inode 257 of one
// generation; an incremental stream would take the one for the other and
// turn the directory into the file. The snapshot goes whole instead, the
// size estimate follows, and a snapshot of the same volume still goes as an
// incremental against it.
TEST(BtrfsTool, ASnapshotUnrelatedToItsParentIsSentWhole) {
    Unit unit("btrfs-lineage", {"1G", "512M"});
    ASSERT_TRUE(unit.ok());
    Scratch s;
    ASSERT_FALSE(s.path().empty());
    const std::string S = shellQuote(s.path()), T = shellQuote(kTreeTool);
    // No periodic commit may split B's directory and the copy's file.
    ASSERT_EQ(unit.sh("set -e; B=/sbin/btrfs; mount -o remount,commit=300 /volume2; "
                      "echo one >/volume1/f; mkdir /volume1/snaps; "
                      "$B subvolume snapshot -r /volume1 /volume1/snaps/s1 >/dev/null; "
                      "mkdir /volume2/snaps; "
                      "$B send -e /volume1/snaps/s1 2>/dev/null | $B receive -e /volume2/snaps; "
                      "echo b-writes >/volume2/b; "
                      "$B subvolume snapshot -r /volume2 /volume2/snaps/s2 >/dev/null; "
                      "$B send -e /volume2/snaps/s2 -p /volume2/snaps/s1 -c /volume2/snaps/s1 "
                      "2>/dev/null >" +
                      S + "/back; $B send-size -p /volume2/snaps/s1 /volume2/snaps/s2 >" + S +
                      "/size; $B receive -e /volume1/snaps <" + S + "/back; " + T +
                      " manifest /volume2/snaps/s2 >" + S + "/sent; " + T +
                      " manifest /volume1/snaps/s2 >" + S + "/received")
                  .status,
              0);
    // The sent tree less the stub that stands for the nested snapshot s1.
    std::istringstream sent(s.read("sent"));
    std::string line, expected;
    // rfind() with position 0 tests for a prefix. The manifest of the sender shows a stub for the
    // nested s1, which a received snapshot does not have.
    while (std::getline(sent, line))
        if (line.rfind("'snaps/s1' ", 0) != 0) expected += line + "\n";
    // Type 40000 is the octal mode of a directory. This makes sure that the entry at risk is in
    // the expected text before the two trees are compared.
    EXPECT_NE(expected.find("'snaps' type=40000"), std::string::npos) << expected;
    EXPECT_EQ(s.read("received"), expected);
    const std::vector<std::string> back = commandsOf(s.file("back"));
    ASSERT_FALSE(back.empty());
    // A whole stream opens with SUBVOL and an incremental one with SNAPSHOT, so the first command
    // tells which kind was sent although -p was given.
    EXPECT_EQ(typeOf(back[0]), BTRFS_SEND_C_SUBVOL);
    // The stream header plus each command with its own header add up to the length of the file,
    // provided that the whole of it was parsed.
    uint64_t size = kStreamHeaderSize;
    for (const std::string &command : back) size += command.size();
    const std::string estimate = s.read("size");
    // The line end belongs to the search text; without it an estimate of 1234 would pass for a
    // size of 123.
    EXPECT_NE(estimate.find("About:" + std::to_string(size) + "\n"), std::string::npos)
        << estimate << " for " << size;

    // The counterpart: s3 and s2 are snapshots of the same volume, so here the parent must be
    // used, and the result must still be received correctly on /volume1.
    ASSERT_EQ(unit.sh("set -e; echo more >>/volume2/b; /sbin/btrfs subvolume snapshot -r "
                      "/volume2 /volume2/snaps/s3 >/dev/null; /sbin/btrfs send -e "
                      "/volume2/snaps/s3 -p /volume2/snaps/s2 2>/dev/null >" +
                      S + "/next; /sbin/btrfs receive -e /volume1/snaps <" + S +
                      "/next; cmp /volume1/snaps/s3/b /volume2/snaps/s3/b")
                  .status,
              0);
    const std::vector<std::string> next = commandsOf(s.file("next"));
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(typeOf(next[0]), BTRFS_SEND_C_SNAPSHOT);
}

// The last snapshot both sides hold is a copy B received, unrelated to B's
// volume; an earlier one is B's own. B's next snapshot goes as an
// incremental on its own one (named by its UUID, which A's copy holds as
// received UUID), not whole, and the estimate follows the same choice.
TEST(BtrfsTool, AnUnrelatedParentGivesWayToARelatedCloneSource) {
    Unit unit("btrfs-related", {"1G", "512M"});
    ASSERT_TRUE(unit.ok());
    Scratch s;
    ASSERT_FALSE(s.path().empty());
    const std::string S = shellQuote(s.path());
    // b0 and b2 are snapshots of /volume2, while s1 there came from /volume1. The send names the
    // unrelated s1 as parent and the related b0 as clone source. The checks at the end show that
    // b2 arrives with both files of its own and without f, which belongs to s1.
    ASSERT_EQ(unit.sh("set -e; B=/sbin/btrfs; mkdir /volume1/snaps /volume2/snaps; "
                      "head -c 300000 /dev/urandom >/volume2/own; "
                      "$B subvolume snapshot -r /volume2 /volume2/snaps/b0 >/dev/null; "
                      "$B send -e /volume2/snaps/b0 2>/dev/null | $B receive -e /volume1/snaps; "
                      "echo one >/volume1/f; "
                      "$B subvolume snapshot -r /volume1 /volume1/snaps/s1 >/dev/null; "
                      "$B send -e /volume1/snaps/s1 2>/dev/null | $B receive -e /volume2/snaps; "
                      "echo more >>/volume2/own; head -c 200000 /dev/urandom >/volume2/new; "
                      "$B subvolume snapshot -r /volume2 /volume2/snaps/b2 >/dev/null; "
                      "$B send -e /volume2/snaps/b2 -p /volume2/snaps/s1 -c /volume2/snaps/b0 "
                      "2>/dev/null >" +
                      S + "/back; $B send-size -p /volume2/snaps/s1 -c /volume2/snaps/b0 " +
                      "/volume2/snaps/b2 >" + S + "/size; $B receive -e /volume1/snaps <" + S +
                      "/back; cmp /volume1/snaps/b2/own /volume2/own; "
                      "cmp /volume1/snaps/b2/new /volume2/new; test ! -e /volume1/snaps/b2/f")
                  .status,
              0);
    const std::vector<std::string> back = commandsOf(s.file("back"));
    ASSERT_FALSE(back.empty());
    // SNAPSHOT shows that an incremental was sent; the UUIDs compared next show which snapshot it
    // was based on.
    EXPECT_EQ(typeOf(back[0]), BTRFS_SEND_C_SNAPSHOT);
    // A made b2 as a snapshot of its copy of b0.
    EXPECT_EQ(trim(unit.sh("/usr/bin/btrfs subvolume show /volume1/snaps/b2 | "
                           "awk -F':[ \\t]*' '$1 ~ /^[ \\t]*Parent UUID$/ {print $2}'")
                       .out),
              trim(unit.sh("/usr/bin/btrfs subvolume show /volume1/snaps/b0 | "
                           "awk -F':[ \\t]*' '$1 ~ /^[ \\t]*UUID$/ {print $2}'")
                       .out));
    uint64_t size = kStreamHeaderSize;
    for (const std::string &command : back) size += command.size();
    // Output may hold several lines, so the text from the last "About:" on is compared, and it
    // must be exact.
    EXPECT_EQ(trim(s.read("size")).substr(trim(s.read("size")).rfind("About:")),
              "About:" + std::to_string(size));
}

// Streams that try to reach outside the received subvolume, or are broken.
std::vector<std::pair<std::string, std::string>> hostileStreams() {
    // Each call returns a new builder that already holds a valid SUBVOL command, so the commands
    // added in a case do not leak into the next one and are judged inside a subvolume that has
    // been begun.
    auto evil = [] {
        StreamBuilder b;
        b.add(BTRFS_SEND_C_SUBVOL,
              {attrText(BTRFS_SEND_A_PATH, "evil"), attrUuid(BTRFS_SEND_A_UUID, 0x11),
               attrU64(BTRFS_SEND_A_CTRANSID, 5)});
        return b;
    };
    auto path = [](const std::string &p) { return attrText(BTRFS_SEND_A_PATH, p); };
    // The link is created first under the name "l"; the callers then add a command that would have
    // to follow it.
    auto symlinkTo = [&](const std::string &target) {
        return evil().add(BTRFS_SEND_C_SYMLINK, {path("l"), attrU64(BTRFS_SEND_A_INO, 300),
                                                 attrText(BTRFS_SEND_A_PATH_LINK, target)});
    };
    const Attr data = attrText(BTRFS_SEND_A_DATA, "owned");
    const Attr offset = attrU64(BTRFS_SEND_A_FILE_OFFSET, 0);
    // A complete command, cut by two bytes in the "truncated" case: its header then promises more
    // payload than the stream still has.
    std::string cutWrite = encodeCommand(BTRFS_SEND_C_WRITE, {path("a"), offset, data});
    // The length bytes read as 0xfffffff0, far above kMaxPayload, so next() refuses them before it
    // waits for a payload or looks at the zero CRC. The explicit length 6 is needed because the
    // literal contains a NUL.
    std::string huge = std::string("\xf0\xff\xff\xff\x03\x00", 6) + std::string(4, '\0');
    // Each entry is a label for the trace and the bytes of the stream. The cases with a wrong
    // version or magic put another stream header before the commands of evil(), cut off after
    // kStreamHeaderSize, so that only the header differs.
    return {
        {"absolute path", evil().add(BTRFS_SEND_C_MKFILE, {path("/tmp/abs-evil")}).bytes()},
        {"dot-dot", evil().add(BTRFS_SEND_C_MKFILE, {path("../escape")}).bytes()},
        {"dot-dot inside", evil()
                               .add(BTRFS_SEND_C_MKDIR, {path("d")})
                               .add(BTRFS_SEND_C_MKFILE, {path("d/../../escape")})
                               .bytes()},
        {"rename out",
         evil()
             .add(BTRFS_SEND_C_MKFILE, {path("a")})
             .add(BTRFS_SEND_C_RENAME, {path("a"), attrText(BTRFS_SEND_A_PATH_TO, "../escape")})
             .bytes()},
        {"link out", evil()
                         .add(BTRFS_SEND_C_LINK,
                              {path("h"), attrText(BTRFS_SEND_A_PATH_LINK, "../../outside/target")})
                         .bytes()},
        {"create through a symlinked directory",
         symlinkTo("/volume1/outside").add(BTRFS_SEND_C_MKFILE, {path("l/evil")}).bytes()},
        {"write through a symlink", symlinkTo("/volume1/outside/target")
                                        .add(BTRFS_SEND_C_WRITE, {path("l"), offset, data})
                                        .bytes()},
        {"truncate through a symlink",
         symlinkTo("/volume1/outside/target")
             .add(BTRFS_SEND_C_TRUNCATE, {path("l"), attrU64(BTRFS_SEND_A_SIZE, 0)})
             .bytes()},
        {"chmod through a symlink",
         symlinkTo("/volume1/outside/target")
             .add(BTRFS_SEND_C_CHMOD, {path("l"), attrU64(BTRFS_SEND_A_MODE, 0777)})
             .bytes()},
        {"xattr through a symlinked directory",
         symlinkTo("/volume1/outside")
             .add(BTRFS_SEND_C_SET_XATTR,
                  {path("l/target"), attrText(BTRFS_SEND_A_XATTR_NAME, "user.evil"),
                   attrText(BTRFS_SEND_A_XATTR_DATA, "1")})
             .bytes()},
        {"write to a device node",
         evil()
             .add(BTRFS_SEND_C_MKNOD, {path("dev"), attrU64(BTRFS_SEND_A_MODE, S_IFCHR | 0600),
                                       attrU64(BTRFS_SEND_A_RDEV, 0x103)})
             .add(BTRFS_SEND_C_WRITE, {path("dev"), offset, data})
             .bytes()},
        {"clone from outside",
         evil()
             .add(BTRFS_SEND_C_MKFILE, {path("f")})
             .add(BTRFS_SEND_C_CLONE,
                  {path("f"), offset, attrU64(BTRFS_SEND_A_CLONE_LEN, 4096),
                   attrUuid(BTRFS_SEND_A_CLONE_UUID, 0x11), attrU64(BTRFS_SEND_A_CLONE_CTRANSID, 5),
                   attrText(BTRFS_SEND_A_CLONE_PATH, "../../outside/target"),
                   attrU64(BTRFS_SEND_A_CLONE_OFFSET, 0)})
             .bytes()},
        {"path with a NUL",
         evil().add(BTRFS_SEND_C_MKFILE, {path(std::string("a\0b", 3))}).bytes()},
        {"subvolume name with dot-dot",
         StreamBuilder()
             .add(BTRFS_SEND_C_SUBVOL, {path("../evil2"), attrUuid(BTRFS_SEND_A_UUID, 1),
                                        attrU64(BTRFS_SEND_A_CTRANSID, 1)})
             .bytes()},
        {"subvolume name with a slash",
         StreamBuilder()
             .add(BTRFS_SEND_C_SUBVOL, {path("x/evil"), attrUuid(BTRFS_SEND_A_UUID, 1),
                                        attrU64(BTRFS_SEND_A_CTRANSID, 1)})
             .bytes()},
        {"first command is no subvolume",
         StreamBuilder().add(BTRFS_SEND_C_MKFILE, {path("a")}).bytes()},
        {"second subvolume",
         evil()
             .add(BTRFS_SEND_C_SUBVOL, {path("other"), attrUuid(BTRFS_SEND_A_UUID, 2),
                                        attrU64(BTRFS_SEND_A_CTRANSID, 1)})
             .bytes()},
        {"oversized length", evil().raw(huge).bytes()},
        {"bad crc", evil().add(BTRFS_SEND_C_MKFILE, {path("a")}).breakLastCrc().bytes()},
        {"version 2", StreamBuilder(2).bytes() + evil().bytes().substr(kStreamHeaderSize)},
        {"bad magic",
         StreamBuilder(1, "btrfs-strean").bytes() + evil().bytes().substr(kStreamHeaderSize)},
        {"truncated", evil()
                          .add(BTRFS_SEND_C_MKFILE, {path("a")})
                          .raw(cutWrite.substr(0, cutWrite.size() - 2))
                          .bytes()},
        {"unknown command", evil().add(99, {path("a")}).bytes()},
        {"no end command", evil().add(BTRFS_SEND_C_MKFILE, {path("a")}).bytes()},
        {"empty", ""},
    };
}

TEST(BtrfsTool, HostileStreamsAreRefusedAndWriteNothingOutside) {
    Unit unit("btrfs-hostile");
    ASSERT_TRUE(unit.ok());
    Scratch s;
    // "canary" and its line end make 7 bytes; with mode 0644 this gives the "644 7" looked for in
    // the listing further down.
    ASSERT_EQ(unit.sh("mkdir -p /volume1/recv /volume1/outside && echo canary "
                      ">/volume1/outside/target && "
                      "chmod 0644 /volume1/outside/target")
                  .status,
              0);
    // Everything a stream could reach but the received subvolume itself (a
    // checkout under /tmp is shared with the host and other tests: left out).
    const std::string outside = "find /volume1 /tmp \\( -path /volume1/recv -o -path " +
                                shellQuote(TIDEWELL_SOURCE_DIR) + " -o -path " +
                                shellQuote(TIDEWELL_BUILD_DIR) +
                                " \\) -prune -o -printf '%p %m %s %T@\\n' | sort; " + kTreeTool +
                                " manifest /volume1/outside; ls -A /volume1/recv | grep -vx evil";
    // Run after each case so that the next one starts from the same state. The directory test is
    // there because a stream refused early leaves no subvolume to delete, which must not count as
    // a failure.
    const std::string clean =
        "cd /; [ ! -d /volume1/recv/evil ] || /usr/bin/btrfs subvolume delete /volume1/recv/evil "
        ">/dev/null";

    // A sound stream made the same way goes through: the refusals below are
    // the stream's doing.
    s.write("good", StreamBuilder()
                        .add(BTRFS_SEND_C_SUBVOL,
                             {attrText(BTRFS_SEND_A_PATH, "evil"),
                              attrUuid(BTRFS_SEND_A_UUID, 0x11), attrU64(BTRFS_SEND_A_CTRANSID, 5)})
                        .add(BTRFS_SEND_C_MKFILE, {attrText(BTRFS_SEND_A_PATH, "a")})
                        .add(BTRFS_SEND_C_WRITE, {attrText(BTRFS_SEND_A_PATH, "a"),
                                                  attrU64(BTRFS_SEND_A_FILE_OFFSET, 0),
                                                  attrText(BTRFS_SEND_A_DATA, "fine")})
                        .add(BTRFS_SEND_C_END, {})
                        .bytes());
    ASSERT_EQ(unit.sh("/sbin/btrfs receive -e /volume1/recv <" + s.file("good") +
                      " && cat /volume1/recv/evil/a")
                  .out,
              "fine");
    // The good stream's subvolume has to go as well, or the first case would find the name taken.
    ASSERT_EQ(unit.sh(clean).status, 0);

    const std::vector<std::pair<std::string, std::string>> streams = hostileStreams();
    // Files are named by index, since the labels contain spaces; the shell loop counts through the
    // same numbers.
    for (size_t i = 0; i < streams.size(); ++i)
        s.write("stream" + std::to_string(i), streams[i].second);
    // Per case: the exit status, then whether everything outside is as before.
    RunResult r = unit.sh(
        "S=" + shellQuote(s.path()) + "; (" + outside + ") >$S/before; for i in $(seq 0 " +
        std::to_string(streams.size() - 1) +
        "); do /sbin/btrfs receive -e /volume1/recv <$S/stream$i 2>>$S/errors; echo -n \"$? \"; "
        "(" +
        outside +
        ") >$S/after; cmp -s $S/before $S/after && echo same || "
        "{ echo changed; diff $S/before $S/after >&2; }; " +
        clean + " || exit 1; done");
    // Refusals are printed and do not end the loop, so a status other than 0 means the cleanup
    // failed and later cases would say nothing.
    ASSERT_EQ(r.status, 0);
    // Proves that the listing covers the file most cases aim at; an empty listing would compare as
    // "same" every time.
    ASSERT_NE(s.read("before").find("/volume1/outside/target 644 7 "), std::string::npos)
        << s.read("before");
    // The loop prints one pair such as "1 same" for each stream, in the order of the table, so the
    // results are read in step with the labels.
    std::istringstream results(r.out);
    for (const auto &[name, bytes] : streams) {
        SCOPED_TRACE(name);
        int status = -1;
        std::string outcome;
        ASSERT_TRUE(results >> status >> outcome);
        EXPECT_NE(status, 0);
        // 28 is kept for a full volume, as AVolumeTooSmallGivesExit28 expects, so a refused stream
        // must not report it.
        EXPECT_NE(status, 28);
        EXPECT_EQ(outcome, "same");
    }
}

// The stream is received in two parts with a kill between them, and the result is compared with an
// uninterrupted receive of the same stream. The count stored in the checkpoint links the parts: it
// is read with -G, passed to send -k and has to show up again in the log of the resumed receive.
TEST(BtrfsTool, AReceiveKilledAfterCheckpointsResumesToTheSameTree) {
    Unit unit("btrfs-resume");
    ASSERT_TRUE(unit.ok());
    Scratch s;
    const std::string S = shellQuote(s.path());
    // A checkpoint goes to /volume1/bk about every 2097152 bytes, or 2 MiB. The -v matters too,
    // because the test waits for the "Checkpoint" lines in the log. The resume below uses the same
    // command.
    const std::string receive = "/sbin/btrfs receive -v -e /volume1/dst -S /volume1/bk -s 2097152";
    // The files hold 24 MiB of random data. The 60% fed before the kill is then over 14 MiB, room
    // for several intervals of 2 MiB, so two checkpoints can come while the receive is still
    // waiting for input.
    ASSERT_EQ(unit.sh("set -e; v=/volume1; btrfs subvolume create $v/src >/dev/null; mkdir "
                      "$v/src/d $v/snaps $v/dst $v/bk; "
                      "for i in $(seq 24); do head -c 1048576 /dev/urandom >$v/src/d/f$i; done; "
                      "cp --reflink=always $v/src/d/f1 $v/src/copy; echo small >$v/src/small; "
                      "btrfs subvolume snapshot -r $v/src $v/snaps/big >/dev/null; "
                      "/sbin/btrfs send -e $v/snaps/big >" +
                      S + "/full")
                  .status,
              0);
    const std::vector<std::string> full = commandsOf(s.file("full"));
    ASSERT_GT(full.size(), 100u);

    // Feed 60% through a fifo held open, wait for two checkpoints, kill.
    RunResult killed =
        unit.sh("cd " + S + " && mkfifo feed && (" + receive +
                " <feed 2>recv.log & echo $! >pid) && exec 3>feed && "
                "head -c $(( $(stat -c %s full) * 6 / 10 )) full >&3 || exit 1\n" +
                TidewellTest::shellWaitFor("two checkpoints of the held receive", 60,
                                           "[ $(grep -c '^Checkpoint' recv.log) -ge 2 ]") +
                "kill -9 $(cat pid); exec 3>&-; grep -c '^Checkpoint' recv.log");
    ASSERT_EQ(killed.status, 0) << killed.out << s.read("recv.log");
    // The leading "0" lets std::stoi() take empty output as 0 instead of throwing.
    ASSERT_GE(std::stoi("0" + trim(killed.out)), 2) << s.read("recv.log");
    // "Received" is logged by a receive that finishes, so finding it would mean there was nothing
    // left to resume.
    EXPECT_EQ(s.read("recv.log").find("Received"), std::string::npos) << "killed too late";

    std::string count = trim(unit.sh("/sbin/btrfs receive -G /volume1/bk/big | tail -n1").out);
    ASSERT_FALSE(count.empty());
    const uint64_t k = std::stoull(count);
    // The bounds make the rest of the test meaningful: above 1, send -k has something to leave
    // out, and below full.size() some commands remain and the iterator arithmetic below stays in
    // range.
    ASSERT_GT(k, 1u);
    ASSERT_LT(k, full.size());

    // send -k leaves out exactly commands 1..k-1.
    ASSERT_EQ(
        unit.sh("/sbin/btrfs send -e /volume1/snaps/big -k " + count + " >" + S + "/rest").status,
        0);
    // With k = 3 the list is full[0], then full[3] and on: commands 1 and 2 are gone. The first
    // command stays, since it names the subvolume to resume.
    std::vector<std::string> expected = {full[0]};
    expected.insert(expected.end(), full.begin() + static_cast<long>(k), full.end());
    EXPECT_EQ(commandsOf(s.file("rest")), expected);

    // Restore the checkpoint as the receive server does, and resume. The
    // temporary of a receive killed inside a checkpoint goes; one of a
    // receive still running stays.
    RunResult resumed = unit.sh(
        "set -e; v=/volume1; btrfs subvolume delete $v/dst/big >/dev/null; "
        "btrfs subvolume snapshot $v/bk/big $v/dst/big >/dev/null; "
        "dead=$(sh -c 'echo $$'); btrfs subvolume create $v/bk/.checkpoint-$dead >/dev/null; "
        "btrfs subvolume snapshot -r $v/bk/big $v/bk/.checkpoint-1 >/dev/null; " +
        receive + " <" + S + "/rest 2>" + S +
        "/resume.log; mkdir $v/ref; /sbin/btrfs receive -e $v/ref <" + S + "/full");
    ASSERT_EQ(resumed.status, 0) << s.read("resume.log");
    // The directory named after the id of a shell that has exited is gone, while the one for
    // process 1, which is running, is kept. The checkpoint "big" itself stays too.
    EXPECT_EQ(unit.sh("ls -A /volume1/bk").out, ".checkpoint-1\nbig\n");
    unit.sh("btrfs subvolume delete /volume1/bk/.checkpoint-1");
    // The receive must have picked up at the stored count; equal trees alone would not show that
    // it resumed.
    EXPECT_NE(s.read("resume.log").find("Resuming big at command " + count), std::string::npos)
        << s.read("resume.log");
    RunResult a = unit.exec({kTreeTool, "manifest", "/volume1/dst/big"});
    RunResult b = unit.exec({kTreeTool, "manifest", "/volume1/ref/big"});
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    // Beyond the files, the properties of the subvolume itself have to match those of the
    // uninterrupted receive.
    EXPECT_EQ(unit.exec({kTreeTool, "subvol", "/volume1/dst/big"}).out,
              unit.exec({kTreeTool, "subvol", "/volume1/ref/big"}).out);

    // A checkpoint refuses another stream of the same name and stays as it was.
    const std::string latest = trim(unit.sh("/sbin/btrfs receive -G /volume1/bk/big").out);
    // A count of 0 also stands for "no checkpoint", and with it the later check for an unchanged
    // count would prove little.
    ASSERT_NE(latest, "0");
    // dst2/big is a writable snapshot of the checkpoint and so carries its count, but the stream
    // comes from another subvolume that only shares the name "big".
    RunResult mismatch = unit.sh(
        "v=/volume1; mkdir $v/dst2 $v/other; btrfs subvolume create $v/o >/dev/null; echo other "
        ">$v/o/f; "
        "btrfs subvolume snapshot -r $v/o $v/other/big >/dev/null; "
        "btrfs subvolume snapshot $v/bk/big $v/dst2/big >/dev/null; "
        "/sbin/btrfs send -e $v/other/big -k " +
        count + " | /sbin/btrfs receive -e $v/dst2");
    EXPECT_NE(mismatch.status, 0);
    EXPECT_EQ(trim(unit.sh("/sbin/btrfs receive -G /volume1/dst2/big").out), latest);
    // Both a path that does not exist and a subvolume received to its end answer 0, so a caller
    // can ask without knowing whether there is anything to resume.
    EXPECT_EQ(trim(unit.sh("/sbin/btrfs receive -G /volume1/nothing-here").out), "0");
    EXPECT_EQ(trim(unit.sh("/sbin/btrfs receive -G /volume1/ref/big").out), "0");
}

TEST(BtrfsTool, CheckpointsWaitAnEighthOfTheIntervalSoThatAStreamEndingThenTakesNone) {
    Unit unit("btrfs-checkpoint-end");
    ASSERT_TRUE(unit.ok());
    Scratch s;
    const std::string S = shellQuote(s.path());
    ASSERT_EQ(unit.sh("set -e; v=/volume1; btrfs subvolume create $v/src >/dev/null; "
                      "for i in 1 2 3 4; do head -c 1048576 /dev/urandom >$v/src/f$i; done; "
                      "btrfs subvolume snapshot -r $v/src $v/snap >/dev/null; "
                      "/sbin/btrfs send -e $v/snap >" +
                      S + "/full")
                  .status,
              0);
    // The limits are worked out from the real length of the stream, so the cases hold whatever the
    // sender's overhead is.
    const uint64_t size = std::filesystem::file_size(s.file("full"));
    // A checkpoint falls due at 9/8 of the interval. For 15/16 of the stream that is 135/128 of
    // it, past the end, so there is none. For 2/5 it is 9/20, and the next at 18/20; a third would
    // be due at 27/20.
    const struct {
        uint64_t every;
        int checkpoints;
    } cases[] = {
        {size - size / 16, 0},  // due only past the end
        {size * 2 / 5, 2},      // at nine and eighteen twentieths of the stream
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i);
        // grep -c exits with 1 when it counts 0 lines, which is the right answer in the first
        // case; "|| true" keeps that from ending the script under set -e. Each round has its own
        // target and checkpoint directory, so no checkpoint carries over.
        RunResult r = unit.sh(
            "set -e; v=/volume1; mkdir $v/dst" + n + "; /sbin/btrfs receive -v -e " + "$v/dst" + n +
            " -S $v/bk" + n + " -s " + std::to_string(cases[i].every) + " <" + S + "/full 2>" + S +
            "/log" + n + "; grep -c '^Checkpoint' " + S + "/log" + n + " || true");
        ASSERT_EQ(r.status, 0) << s.read("log" + n);
        EXPECT_EQ(trim(r.out), std::to_string(cases[i].checkpoints)) << s.read("log" + n);
        // The receive must also reach its end, or a count of 0 could come from one that stopped
        // early.
        EXPECT_NE(s.read("log" + n).find("Received snap"), std::string::npos);
    }
}

TEST(BtrfsTool, AVolumeTooSmallGivesExit28) {
    Unit unit("btrfs-nospace", {"1G", "128M"});
    ASSERT_TRUE(unit.ok());
    // 200 MB of random data cannot be squeezed into a 128 MB volume. set +e comes just before the
    // receive, since otherwise its expected failure would end the script before the status is
    // printed.
    RunResult r = unit.sh(
        "set -e; btrfs subvolume create /volume1/src >/dev/null; head -c 200M /dev/urandom "
        ">/volume1/src/big; "
        "btrfs subvolume snapshot -r /volume1/src /volume1/snap >/dev/null; "
        "/sbin/btrfs send -e /volume1/snap >/volume1/stream; set +e; "
        "/sbin/btrfs receive -e /volume2 </volume1/stream 2>/dev/null; echo $?");
    EXPECT_EQ(trim(r.out), "28");
}

// Writes past the first few MiB of a stream go out behind the commands that
// carry them; every later command that depends on them still finds them in:
// a truncate, a clone from the data just written, times set after the last
// write, writes alternating between two files, a rename.
std::string pattern(size_t size, uint32_t seed) {
    // The bytes depend only on size and seed, so a failure can be repeated, and different seeds
    // give the files different contents, so mixed-up data is noticed. The top byte is used because
    // the low bits of such a generator repeat after short periods; the unsigned arithmetic wraps
    // as intended.
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 24);
    }
    return out;
}

const size_t kPiece = 48 * 1024;  // as stock send writes them

StreamBuilder &writePieces(StreamBuilder &b, const std::string &file, const std::string &data) {
    // The last piece may be shorter, as substr() stops at the end of the data: 1 MiB gives 21 full
    // pieces and one of 16 KiB.
    for (size_t at = 0; at < data.size(); at += kPiece)
        b.add(BTRFS_SEND_C_WRITE,
              {attrText(BTRFS_SEND_A_PATH, file), attrU64(BTRFS_SEND_A_FILE_OFFSET, at),
               attrText(BTRFS_SEND_A_DATA, data.substr(at, kPiece))});
    return b;
}

// Starts a stream for a subvolume with a fixed UUID and transid. A clone command that names this
// same pair, 0x22 and 7, takes its data from the subvolume being received.
StreamBuilder streamOf(const std::string &name) {
    StreamBuilder b;
    b.add(BTRFS_SEND_C_SUBVOL,
          {attrText(BTRFS_SEND_A_PATH, name), attrUuid(BTRFS_SEND_A_UUID, 0x22),
           attrU64(BTRFS_SEND_A_CTRANSID, 7)});
    return b;
}

TEST(BtrfsTool, CommandsAfterWritesFindTheDataWritten) {
    Unit unit("btrfs-write-behind");
    ASSERT_TRUE(unit.ok());
    Scratch s;
    const size_t MiB = 1 << 20;
    // The 6 MiB of the first file take the stream past its first few MiB, so the commands that
    // follow meet writes that may still be on their way.
    const std::string a = pattern(6 * MiB, 1), c = pattern(2 * MiB, 2), e = pattern(MiB, 3),
                      f = pattern(MiB, 4);
    // 5242980 bytes, which lies inside the piece that starts at 106 * 49152 = 5210112. If the
    // truncate overtook the writes, they would make the file longer again.
    const uint64_t cut = 5 * MiB + 100;
    auto path = [](const std::string &p) { return attrText(BTRFS_SEND_A_PATH, p); };
    StreamBuilder b = streamOf("late");
    b.add(BTRFS_SEND_C_MKFILE, {path("a")});
    writePieces(b, "a", a);
    b.add(BTRFS_SEND_C_TRUNCATE, {path("a"), attrU64(BTRFS_SEND_A_SIZE, cut)});
    b.add(BTRFS_SEND_C_WRITE,
          {path("a"), attrU64(BTRFS_SEND_A_FILE_OFFSET, cut), attrText(BTRFS_SEND_A_DATA, "tail")});
    // A write finishing after this command would set a new modification time, and the stat output
    // checked at the end would differ.
    b.add(BTRFS_SEND_C_UTIMES, {path("a"), attrTime(BTRFS_SEND_A_ATIME, 1000000000, 0),
                                attrTime(BTRFS_SEND_A_MTIME, 1000000000, 0),
                                attrTime(BTRFS_SEND_A_CTIME, 1000000000, 0)});
    b.add(BTRFS_SEND_C_MKFILE, {path("c")});
    writePieces(b, "c", c);
    b.add(BTRFS_SEND_C_MKFILE, {path("b")});
    // Copies the second MiB of "c", the part written last, straight after its final write. If that
    // data were not there yet, "b" would not equal the second half of the pattern.
    b.add(BTRFS_SEND_C_CLONE,
          {path("b"), attrU64(BTRFS_SEND_A_FILE_OFFSET, 0), attrU64(BTRFS_SEND_A_CLONE_LEN, MiB),
           attrUuid(BTRFS_SEND_A_CLONE_UUID, 0x22), attrU64(BTRFS_SEND_A_CLONE_CTRANSID, 7),
           attrText(BTRFS_SEND_A_CLONE_PATH, "c"), attrU64(BTRFS_SEND_A_CLONE_OFFSET, MiB)});
    b.add(BTRFS_SEND_C_MKFILE, {path("e")});
    b.add(BTRFS_SEND_C_MKFILE, {path("f")});
    // Alternating pieces make the target file change with every write command.
    for (size_t at = 0; at < MiB; at += kPiece)
        for (const auto &[name, data] : {std::pair{"e", &e}, std::pair{"f", &f}})
            b.add(BTRFS_SEND_C_WRITE, {path(name), attrU64(BTRFS_SEND_A_FILE_OFFSET, at),
                                       attrText(BTRFS_SEND_A_DATA, data->substr(at, kPiece))});
    // The rename follows the last writes to "e" and "f" directly. Data still due for "e" has to
    // end up in the file now called "g".
    b.add(BTRFS_SEND_C_RENAME, {path("e"), attrText(BTRFS_SEND_A_PATH_TO, "g")});
    b.add(BTRFS_SEND_C_END, {});
    s.write("stream", b.bytes());
    // "e" is absent from this list because only its new name may exist; the ls output below checks
    // that as well.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", a.substr(0, cut) + "tail"}, {"b", c.substr(MiB, MiB)}, {"c", c}, {"f", f}, {"g", e}};
    for (const auto &[name, data] : expected) s.write("expected-" + name, data);

    std::string script = "set -e; S=" + shellQuote(s.path()) +
                         "; mkdir /volume1/recv; /sbin/btrfs receive -e /volume1/recv <$S/stream; "
                         "cd /volume1/recv/late; stat -c %Y a; ls";
    for (const auto &[name, data] : expected) script += "; cmp $S/expected-" + name + " " + name;
    RunResult r = unit.sh(script);
    EXPECT_EQ(r.status, 0) << r.out;
    // First the modification time of "a", then the sorted names. cmp prints nothing when the files
    // are equal.
    EXPECT_EQ(r.out, "1000000000\na\nb\nc\nf\ng\n");
}

// A write that fails is reported with its own command, whether it went out
// at once or behind later commands.
TEST(BtrfsTool, AFailedWriteNamesItsCommand) {
    Unit unit("btrfs-write-fails");
    ASSERT_TRUE(unit.ok());
    Scratch s;
    StreamBuilder b = streamOf("big");
    b.add(BTRFS_SEND_C_MKFILE, {attrText(BTRFS_SEND_A_PATH, "a")});
    // 6 MiB, which is more than either of the two limits, so both cases hit theirs before the
    // stream ends.
    writePieces(b, "a", pattern(6 << 20, 5));
    b.add(BTRFS_SEND_C_END, {});
    s.write("stream", b.bytes());
    // File size limits in KiB: one crossed while writes still go out at once,
    // one crossed after they went behind.
    const int cases[] = {1024, 5 * 1024 + 1};
    // For 1024 KiB, 21 pieces fit (1008 KiB) and the next crosses the limit, giving 2 + 21 = 23;
    // for 5121 KiB it is 2 + 106 = 108. Commands are counted from 0, with the subvolume as command
    // 0.
    for (const int limitKiB : cases) {
        SCOPED_TRACE(limitKiB);
        // Subvol and mkfile come first; then the piece that crosses the limit.
        const size_t command = 2 + limitKiB * size_t{1024} / kPiece;
        // Going over the limit raises SIGXFSZ, which would kill the process; with the signal
        // ignored, as child processes inherit it, the write fails with an error that can be
        // reported. A fresh directory per case keeps the two receives apart.
        RunResult r = unit.sh("S=" + shellQuote(s.path()) +
                              "; d=$(mktemp -d /volume1/recv.XXXXXX); trap '' XFSZ; ulimit -f " +
                              std::to_string(limitKiB) +
                              "; /sbin/btrfs receive -e $d <$S/stream 2>&1; echo $?");
        // The whole output is compared, so a second error line or another exit status fails the
        // test too.
        EXPECT_EQ(r.out, "ERROR: command " + std::to_string(command) +
                             ": cannot write \"a\": File too large\n1\n");
    }
}

// The estimate against the stream stock send writes, for each kind of send
// a replica makes: whole, incremental (changed, deleted, renamed, reflinked
// and sparse files), with clone sources, and a chain of two.
TEST(BtrfsTool, SendSizeMatchesTheRealStreamWithinOnePercent) {
    Unit unit("btrfs-size-cases");
    ASSERT_TRUE(unit.ok());
    const RunResult r = unit.sh("v=/volume1 bash " + shellQuote(kSizeCases));
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    std::string name;
    double real = 0, estimate = 0;
    int cases = 0;
    // Each line of the script's output holds a name, the real size and the estimate. Reading stops
    // at the first thing that does not fit, so the count of cases checked after the loop also
    // catches missing or malformed lines.
    while (lines >> name >> real >> estimate) {
        SCOPED_TRACE(name);
        ++cases;
        // The tolerance is a share of the real size, so a size of 0 would allow only an estimate
        // of 0 and test nothing.
        EXPECT_GT(real, 0);
        EXPECT_NEAR(estimate, real, real * 0.01);
    }
    EXPECT_EQ(cases, 5) << r.out;
}

TEST(BtrfsTool, SendSizeEstimatesTheChainAndSendFailuresShow) {
    Unit unit("btrfs-size");
    ASSERT_TRUE(unit.ok());
    Scratch s;
    const std::string S = shellQuote(s.path());
    ASSERT_EQ(
        unit.sh("export v=/volume1 T=" + shellQuote(kTreeTool) + "; bash " + shellQuote(kTrees) +
                " && cd /volume1/src-inc && head -c 300000 /dev/urandom >new && mv s1 s3 && "
                "btrfs subvolume snapshot -r . /volume1/snaps/inc-c >/dev/null && cd "
                "/volume1/snaps && "
                "/sbin/btrfs send -e inc-b -p inc-a -c donor >" +
                S + "/b && /sbin/btrfs send -e inc-c -p inc-b -c donor -c inc-a >" + S +
                "/c && /sbin/btrfs send-size -p inc-a -c donor inc-b inc-c >" + S + "/size")
            .status,
        0);
    // The chain: inc-b against inc-a, then inc-c against inc-b with inc-a
    // joining the clone sources.
    const double actual = static_cast<double>(s.read("b").size() + s.read("c").size());
    std::istringstream lines(s.read("size"));
    std::string line, last;
    while (std::getline(lines, line)) {
        // Every line has to be a size line; the last one is kept as the total of the chain.
        EXPECT_EQ(line.rfind("About:", 0), 0u) << line;
        last = line;
    }
    ASSERT_FALSE(last.empty());
    // Skips the 6 characters of "About:"; std::stod() ignores the line's rest after the number.
    const double estimate = std::stod(last.substr(6));
    EXPECT_NEAR(estimate, actual, actual * 0.02) << s.read("size");

    // A count beyond the stream, a missing subvolume, a reader gone away.
    EXPECT_NE(unit.sh("/sbin/btrfs send -e /volume1/snaps/files -k 100000 >/dev/null 2>&1").status,
              0);
    // The missing subvolume is tried with and without -k, and both ways have to report the
    // failure.
    EXPECT_NE(unit.sh("/sbin/btrfs send -e /volume1/snaps/none -k 3 >/dev/null 2>&1").status, 0);
    EXPECT_NE(unit.sh("/sbin/btrfs send -e /volume1/snaps/none >/dev/null 2>&1").status, 0);
    // head leaves after 100 bytes and succeeds; pipefail makes the failure of send, whose reader
    // is gone, the status of the pipeline.
    EXPECT_NE(unit.sh("set -o pipefail; /sbin/btrfs send -e /volume1/snaps/files -k 3 2>/dev/null "
                      "| head -c 100 >/dev/null")
                  .status,
              0);
    EXPECT_NE(unit.sh("/sbin/btrfs send-size /volume1/snaps/none >/dev/null 2>&1").status, 0);
    // Other subcommands are the stock program's.
    EXPECT_EQ(unit.sh("/sbin/btrfs subvolume show /volume1/snaps/files >/dev/null").status, 0);
}

}  // namespace
