// The stream codec, path rules, command line and small pure helpers of the
// btrfs tool, without btrfs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "checkpoint.h"
#include "command_line.h"
#include "confined_tree.h"
#include "crc32c.h"
#include "size_estimator.h"
#include "stream_builder.h"
#include "stream_reader.h"
#include "subvolume_finder.h"

namespace {

using namespace TidewellBtrfs;
using namespace TidewellBtrfsTest;

// A pipe whose write end the test keeps, so a reader that asked for more
// than it needs would block (and the test would hang).
struct Pipe {
    // closeWriter() sets the write end to -1, which tells the destructor that it is already
    // closed; the read end stays open until the Pipe is destroyed.
    int fds[2];
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    // Tests write before they start reading, on the same thread, so the bytes must fit in the
    // pipe's kernel buffer or this call would block for good.
    void write(const std::string &bytes) {
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Closing the last write end is what lets a reader see end of input; until then a read on an
    // empty pipe waits.
    void closeWriter() {
        close(fds[1]);
        fds[1] = -1;
    }
};

// A stream header and one command with no end command after it, so a test can cut it at any byte
// or strip the header and keep the command.
std::string subvolStream() {
    return StreamBuilder()
        .add(BTRFS_SEND_C_SUBVOL,
             {attrText(BTRFS_SEND_A_PATH, "snap"), attrUuid(BTRFS_SEND_A_UUID, 7),
              attrU64(BTRFS_SEND_A_CTRANSID, 9)})
        .bytes();
}

TEST(Crc32c, KnownValueAndBothImplementationsAgree) {
    // The Castagnoli check value is for the inverted form: undo the inversion.
    const std::string check = "123456789";
    // The seed ~0u and the outer ~ are the two inversions of the usual form; crc32c leaves both to
    // its caller.
    EXPECT_EQ(~crc32c(~0u, check.data(), check.size()), 0xE3069283u);
    // The fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
    std::mt19937 random(5);
    std::string data(100003, '\0');
    for (char &c : data) c = static_cast<char>(random());
    // The lengths sit on both sides of eight bytes, and 100003 is 12500 groups of eight plus a
    // tail of three, so whole words and leftovers are both compared. Length 0 covers the call that
    // has nothing to read.
    for (size_t length : {0, 1, 7, 8, 9, 63, 4096, 100003})
        EXPECT_EQ(crc32c(0x1234, data.data(), length), crc32cPortable(0x1234, data.data(), length))
            << length;
}

TEST(StreamReader, ReadsCommandsAndStopsAtTheEndCommandWithoutWaitingForEof) {
    Pipe p;
    p.write(StreamBuilder()
                .add(BTRFS_SEND_C_SUBVOL,
                     {attrText(BTRFS_SEND_A_PATH, "snap"), attrUuid(BTRFS_SEND_A_UUID, 1),
                      attrU64(BTRFS_SEND_A_CTRANSID, 42)})
                .add(BTRFS_SEND_C_END, {})
                .bytes());
    StreamReader reader(p.fds[0]);
    StreamCommand c;
    ASSERT_EQ(reader.readHeader(), StreamResult::Ok);
    ASSERT_EQ(reader.next(c), StreamResult::Ok);
    EXPECT_EQ(c.type(), BTRFS_SEND_C_SUBVOL);
    std::string_view name;
    uint64_t transid = 0;
    ASSERT_TRUE(c.text(BTRFS_SEND_A_PATH, name));
    ASSERT_TRUE(c.u64(BTRFS_SEND_A_CTRANSID, transid));
    EXPECT_EQ(name, "snap");
    EXPECT_EQ(transid, 42u);
    // An attribute the command does not carry makes the reader return false. The transaction id
    // was checked above, so reusing its variable as the output here loses nothing.
    EXPECT_FALSE(c.u64(BTRFS_SEND_A_INO, transid));
    ASSERT_EQ(reader.next(c), StreamResult::Ok);
    EXPECT_EQ(c.type(), BTRFS_SEND_C_END);
    // The command here differs from subvolStream()'s in its values but not in its size, and an end
    // command without attributes is a bare 10-byte header. The count must therefore include the
    // stream header and the end command itself.
    EXPECT_EQ(reader.consumed(), subvolStream().size() + 10);
}

// The largest data a write command holds: its path "f", offset and data
// attributes fill the largest payload exactly.
constexpr size_t kLargestData = kMaxPayload - 3 * kAttributeHeaderSize - 1 - 8;

// Each byte depends on both the command and the position, so data that is shifted or taken from a
// neighbour does not match: command 0 starts 0, 7, 14 and command 1 starts 31, 38, 45. The values
// wrap at 256, so commands 256 apart look alike and are told apart by their offset attribute.
std::string dataOf(size_t index, size_t length) {
    std::string data(length, '\0');
    for (size_t j = 0; j < length; ++j) data[j] = static_cast<char>(index * 31 + j * 7);
    return data;
}

// Write commands of random sizes, from none to the largest, with small
// commands between them; command i writes at offset i.
struct ManyCommands {
    std::string bytes;
    // Only the sizes are kept; the reader's side rebuilds the expected bytes with dataOf(i, size).
    std::vector<size_t> dataSizes;
    explicit ManyCommands(size_t count) {
        std::mt19937 random(11);
        StreamBuilder stream;
        for (size_t i = 0; i < count; ++i) {
            // Commands 1, 5, 9 and so on are always the largest, so even a short run contains
            // some. The others are split by a coin toss between 0 to 199 bytes and any length up
            // to the largest, which places command boundaries at irregular offsets.
            size_t length = i % 4 == 1     ? kLargestData
                            : random() % 2 ? random() % 200
                                           : random() % (kLargestData + 1);
            dataSizes.push_back(length);
            stream.add(BTRFS_SEND_C_WRITE,
                       {attrText(BTRFS_SEND_A_PATH, "f"), attrU64(BTRFS_SEND_A_FILE_OFFSET, i),
                        attrText(BTRFS_SEND_A_DATA, dataOf(i, length))});
        }
        bytes = stream.bytes();
    }
};

// Reads the stream to its end, checking each command against what was sent.
void expectManyCommands(StreamReader &reader, const ManyCommands &sent, const char *how) {
    // A failed ASSERT returns from this helper only, so the calling test carries on. The socket
    // test relies on that to reach its shutdown and join.
    StreamCommand c;
    ASSERT_EQ(reader.readHeader(), StreamResult::Ok) << how;
    for (size_t i = 0; i < sent.dataSizes.size(); ++i) {
        StreamResult result = reader.next(c);
        ASSERT_EQ(result, StreamResult::Ok) << how << ", command " << i << ": " << describe(result);
        uint64_t offset = 0;
        const uint8_t *data = nullptr;
        size_t length = 0;
        ASSERT_TRUE(c.u64(BTRFS_SEND_A_FILE_OFFSET, offset)) << how;
        ASSERT_EQ(offset, i) << how;
        ASSERT_TRUE(c.bytes(BTRFS_SEND_A_DATA, data, length)) << how;
        // Comparing as strings checks length and content together, and also covers writes with no
        // data at all.
        ASSERT_EQ(std::string(reinterpret_cast<const char *>(data), length),
                  dataOf(i, sent.dataSizes[i]))
            << how << ", command " << i;
    }
    // The stream has no end command, so it must finish as EndOfInput: the input stops exactly
    // between two commands, which is not a truncation.
    EXPECT_EQ(reader.next(c), StreamResult::EndOfInput) << how;
    EXPECT_EQ(reader.consumed(), sent.bytes.size()) << how;
}

struct MemoryFile {
    int fd = memfd_create("stream", MFD_CLOEXEC);
    explicit MemoryFile(const std::string &bytes) {
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Writing left the file offset at the end, and a reader on the same descriptor would find
        // nothing there.
        lseek(fd, 0, SEEK_SET);
    }
    ~MemoryFile() { close(fd); }
};

TEST(StreamReader, ReadsLongStreamsWhateverPiecesTheyArriveIn) {
    // A file: every read fills the buffer, so commands straddle its end and
    // commands larger than it come while it is still small.
    {
        const ManyCommands sent(300);
        MemoryFile file(sent.bytes);
        StreamReader reader(file.fd);
        expectManyCommands(reader, sent, "from a file");
    }
    // A socket fed in pieces: a command arrives over many reads, and a read
    // ends anywhere in a command or header.
    const ManyCommands sent(12);
    // Pieces of 3 bytes split even the 10-byte command header over several sends, while 4097 and
    // 70000 put the cuts at uneven places inside the data.
    for (size_t piece : {3, 4097, 70000}) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // The thread gets its own copy of the descriptor and refers to sent and piece, which both
        // outlive it because it is joined within this iteration.
        std::thread writer([&, fd = fds[1]] {
            for (size_t at = 0; at < sent.bytes.size(); at += piece) {
                size_t size = std::min(piece, sent.bytes.size() - at);
                // A reader that gave up closed its end: stop rather than block.
                if (send(fd, sent.bytes.data() + at, size, MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(size))
                    break;
            }
            // The writer closes its end itself, since the reader can report EndOfInput only once
            // the peer is gone.
            close(fd);
        });
        {
            StreamReader reader(fds[0]);
            expectManyCommands(reader, sent, ("in pieces of " + std::to_string(piece)).c_str());
        }
        // If the checks stopped early, the writer may be blocked in send() on a full socket.
        // Shutting the socket down makes that send fail, so the join below returns; joining first
        // could hang. The descriptor is closed only after the thread has ended.
        shutdown(fds[0], SHUT_RDWR);
        writer.join();
        close(fds[0]);
    }
}

TEST(StreamReader, BufferGrowsWithTheStreamButNotPastItsCapNorForALyingLength) {
    const ManyCommands sent(100);
    MemoryFile file(sent.bytes);
    // Room for three of the largest commands and an odd remainder, so the cap is not a whole
    // number of commands and some must straddle the buffer's end.
    const size_t cap = 3 * kMaxCommandSize + 1000;
    StreamReader reader(file.fd, cap);
    expectManyCommands(reader, sent, "capped");
    // Reads of the whole cap on a long stream, and no more memory than that.
    EXPECT_EQ(reader.bufferSize(), cap);

    // A length that claims the largest command, with a few bytes behind it.
    std::string header(kCommandHeaderSize, '\0');
    // The length is the first four bytes, little-endian, and the command code starts at byte 4.
    // The checksum stays zero, which does not matter because the payload never arrives to be
    // checked.
    putLe32(reinterpret_cast<uint8_t *>(&header[0]), kMaxPayload);
    header[4] = BTRFS_SEND_C_WRITE;
    MemoryFile lying(StreamBuilder().raw(header + "abc").bytes());
    StreamReader shortReader(lying.fd);
    StreamCommand c;
    ASSERT_EQ(shortReader.readHeader(), StreamResult::Ok);
    EXPECT_EQ(shortReader.next(c), StreamResult::Truncated);
    // The buffer must not be sized from the claimed length alone: three bytes arrived, so it has
    // to stay below what the largest command would need.
    EXPECT_LT(shortReader.bufferSize(), kMaxCommandSize);
}

TEST(StreamReader, RefusesBrokenStreams) {
    // The command without its stream header, so that a piece of it can be appended to a fresh
    // header with raw().
    const std::string sub = subvolStream().substr(kStreamHeaderSize);
    // Read as little-endian this is 0x7ffffff0, 16 bytes short of 2 GiB.
    std::string tooLong = "\xf0\xff\xff\x7f";  // a length of nearly 2 GiB
    // The explicit length 6 keeps the NUL bytes, at the first of which a plain literal would end:
    // two bytes of command code, then four of checksum.
    tooLong += std::string("\x03\x00\x00\x00\x00\x00", 6);
    // One byte more than the largest command.
    std::string overLargest(kCommandHeaderSize, '\0');
    // The smallest length that must be refused, next to the largest legal one used in the
    // lying-length test above.
    putLe32(reinterpret_cast<uint8_t *>(&overLargest[0]), kMaxPayload + 1);
    overLargest[4] = BTRFS_SEND_C_WRITE;
    const std::string badCrc = StreamBuilder()
                                   .add(BTRFS_SEND_C_SUBVOL, {attrText(BTRFS_SEND_A_PATH, "s")})
                                   .breakLastCrc()
                                   .bytes();
    struct Case {
        const char *name;
        std::string bytes;
        StreamResult expected;
    } cases[] = {
        {"empty", "", StreamResult::EndOfInput},
        {"bad magic", StreamBuilder(1, "btrfs-strean").bytes(), StreamResult::BadMagic},
        {"version 2", StreamBuilder(2).bytes(), StreamResult::BadVersion},
        {"cut header", subvolStream().substr(0, 9), StreamResult::Truncated},
        {"cut command", subvolStream().substr(0, subvolStream().size() - 3),
         StreamResult::Truncated},
        {"cut command header", StreamBuilder().raw(sub.substr(0, 5)).bytes(),
         StreamResult::Truncated},
        {"too long", StreamBuilder().raw(tooLong).bytes(), StreamResult::TooLong},
        {"over the largest", StreamBuilder().raw(overLargest).bytes(), StreamResult::TooLong},
        {"bad crc", badCrc, StreamResult::BadCrc},
        {"unknown command", StreamBuilder().add(99, {}).bytes(), StreamResult::UnknownCommand},
        {"command zero", StreamBuilder().add(0, {}).bytes(), StreamResult::UnknownCommand},
        {"unknown attribute", StreamBuilder().add(BTRFS_SEND_C_MKFILE, {attrText(77, "x")}).bytes(),
         StreamResult::BadAttribute},
        {"repeated attribute",
         StreamBuilder()
             .add(BTRFS_SEND_C_MKFILE,
                  {attrText(BTRFS_SEND_A_PATH, "a"), attrText(BTRFS_SEND_A_PATH, "b")})
             .bytes(),
         StreamResult::BadAttribute},
    };
    // A correct CRC over a value that claims more bytes than the command has.
    std::string overrun = encodeCommand(BTRFS_SEND_C_MKFILE, {attrText(BTRFS_SEND_A_PATH, "abc")});
    // The 10-byte command header and the attribute's two-byte type come first, so byte 12 is the
    // low byte of the length. It goes from 3 to 9 while only three bytes of value follow.
    overrun[12] = 9;  // the path's length
    // The edit made the old checksum stale. Without a new one the reader would answer BadCrc and
    // the attribute check would not be reached.
    uint32_t crc =
        commandCrc(reinterpret_cast<const uint8_t *>(overrun.data()),
                   reinterpret_cast<const uint8_t *>(overrun.data()) + 10, overrun.size() - 10);
    // The checksum lies at bytes 6 to 9, after the length and the code, lowest byte first:
    // 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) overrun[6 + i] = static_cast<char>(crc >> (8 * i));
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back(
        {"attribute overrun", StreamBuilder().raw(overrun).bytes(), StreamResult::BadAttribute});
    for (const Case &c : all) {
        Pipe p;
        p.write(c.bytes);
        // The cut streams need a real end of input; with the write end open the reader would wait
        // for the missing bytes.
        p.closeWriter();
        StreamReader reader(p.fds[0]);
        StreamCommand command;
        StreamResult result = reader.readHeader();
        // Header failures and command failures share one result, and next() runs only after a good
        // header. No bytes at all give EndOfInput, while 9 bytes of a header give Truncated.
        if (result == StreamResult::Ok) result = reader.next(command);
        EXPECT_EQ(result, c.expected) << c.name << ": " << describe(result);
    }
}

TEST(StreamCommand, ReadersCheckSizesAndContent) {
    std::string bytes =
        encodeCommand(BTRFS_SEND_C_UTIMES, {attrText(BTRFS_SEND_A_PATH, std::string("a\0b", 3)),
                                            attrTime(BTRFS_SEND_A_ATIME, 5, 999999999),
                                            attrTime(BTRFS_SEND_A_MTIME, 5, 1000000000),
                                            Attr{BTRFS_SEND_A_MODE, "1234"}});
    StreamCommand c;
    // Parsing accepts all four attributes, because their framing is sound. Whether a value suits
    // its use is decided later, by the typed reader that fetches it.
    ASSERT_EQ(c.parse(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()),
              StreamResult::Ok);
    std::string_view path;
    struct timespec t;
    uint64_t mode;
    EXPECT_FALSE(c.text(BTRFS_SEND_A_PATH, path)) << "a NUL inside a path";
    // 999999999 is the last legal nanosecond value; the modification time is one higher and is
    // refused.
    EXPECT_TRUE(c.time(BTRFS_SEND_A_ATIME, t));
    EXPECT_EQ(t.tv_nsec, 999999999);
    EXPECT_FALSE(c.time(BTRFS_SEND_A_MTIME, t)) << "nanoseconds out of range";
    EXPECT_FALSE(c.u64(BTRFS_SEND_A_MODE, mode)) << "four bytes are no u64";
}

TEST(ConfinedPath, OnlyPlainRelativePathsPass) {
    // The empty path stands for the root itself, so it passes only with allowRoot. A ".." is
    // refused wherever it appears, even in "a/..", which would not leave the tree.
    struct Case {
        std::string path;
        bool allowRoot, ok;
    } cases[] = {
        {"a", false, true},
        {"a/b/c", false, true},
        {"", false, false},
        {"", true, true},
        {"/etc/passwd", false, false},
        {"..", false, false},
        {"../x", false, false},
        {"a/../../x", false, false},
        {"a/..", false, false},
        {"./a", false, false},
        {"a//b", false, false},
        {"a/", false, false},
        {std::string("a\0b", 3), false, false},
        {std::string(256, 'n'), false, false},
        {std::string(255, 'n'), false, true},
        {"o257-7-0", false, true},
    };
    // The two long names pin the limit for one component: 255 bytes pass and 256 do not.
    for (const Case &c : cases) EXPECT_EQ(isConfinedPath(c.path, c.allowRoot), c.ok) << c.path;
    // A plain name is a single component, so the slash that a confined path may contain is refused
    // here.
    EXPECT_TRUE(isPlainName("snap"));
    EXPECT_FALSE(isPlainName("a/b"));
    EXPECT_FALSE(isPlainName("."));
    EXPECT_FALSE(isPlainName(""));
}

TEST(CommandLine, ParsesTheFormsTheEngineUses) {
    // One CommandLine is reused for all the parses below, so they also check that a parse does not
    // inherit values from the one before.
    CommandLine l;
    std::string error;
    ASSERT_TRUE(parseCommandLine(
        {"send", "-e", "/v/s", "-k", "12", "-p", "/v/p", "-c", "/v/c1", "-c", "/v/c2"}, l, error));
    EXPECT_EQ(l.subcommand, Subcommand::Send);
    EXPECT_EQ(l.send.subvolume, "/v/s");
    EXPECT_EQ(l.send.skip, 12u);
    EXPECT_EQ(l.send.parent, "/v/p");
    EXPECT_EQ(l.send.clones, (std::vector<std::string>{"/v/c1", "/v/c2"}));
    // The -e flag takes no value, and the subvolume may stand after the options as well as among
    // them.
    ASSERT_TRUE(parseCommandLine({"send", "-e", "-p", "/v/p", "-c", "/v/c", "/v/s"}, l, error));
    EXPECT_EQ(l.send.subvolume, "/v/s");
    // The previous parse set 12, so zero here shows that the field was reset.
    EXPECT_EQ(l.send.skip, 0u);

    ASSERT_TRUE(parseCommandLine({"receive", "-vv", "-e", "/r/dir", "-S", "/r/bk", "-s", "4096"}, l,
                                 error));
    EXPECT_EQ(l.subcommand, Subcommand::Receive);
    EXPECT_EQ(l.receive.verbosity, 2);
    EXPECT_EQ(l.receive.destination, "/r/dir");
    EXPECT_EQ(l.receive.backupDirectory, "/r/bk");
    EXPECT_EQ(l.receive.checkpointBytes, 4096u);
    ASSERT_TRUE(parseCommandLine({"receive", "-e", "/r/dir"}, l, error));
    EXPECT_TRUE(l.receive.backupDirectory.empty());
    EXPECT_EQ(l.receive.verbosity, 0);
    // With -G the receive command becomes a subcommand of its own, and the path lands in
    // countPath, not in the receive options.
    ASSERT_TRUE(parseCommandLine({"receive", "-G", "/r/bk/snap"}, l, error));
    EXPECT_EQ(l.subcommand, Subcommand::ReceiveCount);
    EXPECT_EQ(l.countPath, "/r/bk/snap");

    ASSERT_TRUE(parseCommandLine({"send-size", "-p", "/p", "-c", "/c", "/s1", "/s2"}, l, error));
    EXPECT_EQ(l.subcommand, Subcommand::SendSize);
    EXPECT_EQ(l.size.snapshots, (std::vector<std::string>{"/s1", "/s2"}));

    ASSERT_TRUE(parseCommandLine({"subvolume", "list", "/"}, l, error));
    EXPECT_EQ(l.subcommand, Subcommand::Stock);
    // Send options of the stock program go to it whole.
    for (const std::vector<std::string> &stock : std::vector<std::vector<std::string>>{
             {"send", "-q", "/s"}, {"send", "--help"}, {"send", "-e", "--no-data", "/s"}}) {
        // Handing a line to the stock program counts as success: the parse returns true and the
        // subcommand says where the line goes. One stock option is enough, even next to -e.
        ASSERT_TRUE(parseCommandLine(stock, l, error)) << stock[1];
        EXPECT_EQ(l.subcommand, Subcommand::Stock) << stock[1];
    }

    // These must fail outright: values that are not plain counts, missing or surplus paths, and a
    // checkpoint size of 10 although 4096 passes. An unknown option is an error for receive,
    // whereas the send options above fall through to the stock program.
    for (const std::vector<std::string> &bad :
         std::vector<std::vector<std::string>>{{"send", "-k", "x", "/s"},
                                               {"send", "-k", "-1", "/s"},
                                               {"send", "/a", "/b"},
                                               {"send"},
                                               {"receive", "-e"},
                                               {"receive", "-e", "/a", "/b"},
                                               {"receive", "-x", "/a"},
                                               {"receive", "-e", "/a", "-s", "10"},
                                               {"receive", "-G"},
                                               {"send-size"}})
        EXPECT_FALSE(parseCommandLine(bad, l, error))
            << bad[0] << " " << (bad.size() > 1 ? bad[1] : "");
}

TEST(Checkpoint, RecordRoundTripsAndRejectsJunk) {
    // The count is above 4294967295 and the checksum has its top bit set, so a record squeezed
    // through 32 bits or a signed value would not come back equal.
    Checkpoint::Record r{123456789012ull, 0xdeadbeef}, back;
    ASSERT_TRUE(Checkpoint::decode(Checkpoint::encode(r), back));
    EXPECT_EQ(back.count, r.count);
    EXPECT_EQ(back.firstCommandCrc, r.firstCommandCrc);
    // The junk covers an empty record, one cut to its first field, a different leading number, a
    // count of zero, a checksum that is no number and text after the last field.
    for (const char *junk :
         {"", "1", "2 5 00000001", "1 0 00000001", "1 5 xyz", "1 5 00000001 extra"})
        EXPECT_FALSE(Checkpoint::decode(junk, back)) << junk;
}

TEST(MountInfo, ParsesRootsMountPointsAndEscapes) {
    std::string root, point, type;
    // The kernel writes a space in a mount point as \040, which must be decoded. The number of
    // optional fields such as shared:1 varies, so the type has to be found after the lone dash and
    // not by counting fields.
    ASSERT_TRUE(parseMountInfoLine(
        "36 35 0:32 /@data /mnt/my\\040vol rw,relatime shared:1 - btrfs /dev/loop3 rw,subvolid=256",
        root, point, type));
    EXPECT_EQ(root, "/@data");
    EXPECT_EQ(point, "/mnt/my vol");
    EXPECT_EQ(type, "btrfs");
    // This line has no optional fields, so the dash follows the mount options directly.
    ASSERT_TRUE(parseMountInfoLine("22 1 0:21 / /proc rw - proc proc rw", root, point, type));
    EXPECT_EQ(type, "proc");
    // Without the dash there is no type to read, and the line is refused.
    EXPECT_FALSE(parseMountInfoLine("22 1 0:21 / /proc rw", root, point, type));
}

TEST(SizeEstimate, AnExtentCountsAsTheWritesThatCarryIt) {
    std::string bytes =
        encodeCommand(BTRFS_SEND_C_UPDATE_EXTENT,
                      {attrText(BTRFS_SEND_A_PATH, "dir/file"),
                       attrU64(BTRFS_SEND_A_FILE_OFFSET, 0), attrU64(BTRFS_SEND_A_SIZE, 100000)});
    StreamCommand c;
    ASSERT_EQ(c.parse(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()),
              StreamResult::Ok);
    // 100000 bytes go out in three writes of at most 48 KiB, each framed by
    // a header, the path, the offset and the data attribute's header.
    EXPECT_EQ(fullStreamBytes(c), 100000u + 3 * (10 + 4 + 8 + 4 + 8 + 4));
    std::string other = encodeCommand(BTRFS_SEND_C_MKDIR, {attrText(BTRFS_SEND_A_PATH, "d")});
    ASSERT_EQ(c.parse(reinterpret_cast<const uint8_t *>(other.data()), other.size()),
              StreamResult::Ok);
    // A command that is not an extent update counts as its own encoded size, here 10 + 4 + 1 = 15
    // bytes.
    EXPECT_EQ(fullStreamBytes(c), other.size());
}

}  // namespace
