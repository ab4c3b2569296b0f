// Checksum lists against the unit's checksum program ("/usr/bin/cksum -o 3"),
// with lists written by the test tool and by the library's entry writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestcore/checksum_list.h"
#include "kestcore/conf.h"
#include "kestcore/patch.h"
#include "test_support.h"

using kestcoretest::inChild;
using kestcoretest::readFile;
using kestcoretest::TempDir;
using kestcoretest::writeFile;

namespace {

// Checks how checksum lists are written and verified, using real files in a temporary directory.
// The fixture's tests begin with the same four files, have the list tool, the library's entry
// writer or the test itself describe them in a list, change the list or a file, and look at the
// code that verification returns. Two helpers split a list into words and join it again, so that a
// test can change one field and keep the rest. A last test covers the choice of the system device
// from the default settings. The tests replace /usr/bin/cksum for a while and write under
// /etc.defaults, so they need root and a system of their own.
const std::string kListTool =
    std::string(TIDEWELL_BUILD_DIR) + "/platform/tools/kest-checksum-list";

// Any white space separates words here, vertical tab and carriage return included, so this split
// is looser than the library's own reading of a list. An empty line gives an empty vector, so look
// at the field count before indexing.
std::vector<std::vector<std::string>> linesOf(const std::string &text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        std::string w;
        while (words >> w) fields.push_back(w);
        lines.push_back(fields);
    }
    return lines;
}

// Puts one blank between words and a newline after each line, so runs of blanks are lost on the
// way through linesOf and back. BrokenListsFail ends by verifying such a rejoined list, which
// shows that its failures come from the changed field and not from the rejoining.
std::string textOf(const std::vector<std::vector<std::string>> &lines) {
    std::string text;
    for (const auto &fields : lines) {
        for (size_t i = 0; i < fields.size(); i++) text += (i ? " " : "") + fields[i];
        text += "\n";
    }
    return text;
}

class ChecksumList : public ::testing::Test {
protected:
    void SetUp() override {
        std::string big;
        // The cast keeps the low eight bits, so the content covers many byte values, not just
        // text. Byte 100, for example, is 3100 + 14 = 3114, which leaves 42.
        for (int i = 0; i < 5000; i++) big += static_cast<char>(i * 31 + i / 7);
        writeFile(dir_.file("a.bin"), big);
        writeFile(dir_.file("small"), "\x10\xE0");
        writeFile(dir_.file("empty"), "");
        writeFile(dir_.file("VERSION"), "buildnumber=\"7400\"\n");
    }
    // Returns the plain status of system(), so 0 means that the tool ran and exited with 0.
    // Options and directory reach the shell unquoted and are split at blanks.
    int listWithTool(const std::string &options = "") {
        return system((kListTool + " " + options + " " + dir_.path()).c_str());
    }
    int verify() { return KESTChecksumListVerify(dir_.path().c_str()); }
    std::string listPath() const { return dir_.file("checksum.kest"); }
    std::vector<std::vector<std::string>> list() const { return linesOf(readFile(listPath())); }
    // The entry of name in the list.
    std::vector<std::string> entry(const std::string &name) const {
        // An entry has five words: CRC, size, name, position and a last value. The trailer has
        // five words too, with a total where an entry has its name, so a file looked up here
        // should not have a plain number as its name.
        for (const auto &fields : list())
            if (fields.size() == 5 && fields[2] == name) return fields;
        return {};
    }
    // The list's entries by name (none when the list cannot be walked).
    std::map<std::string, kestcore::ChecksumEntry> entriesByName() const {
        std::map<std::string, kestcore::ChecksumEntry> entries;
        // Returning 0 lets the walk go on to the next entry. A walk that fails halfway may already
        // have filled part of the map, so it is emptied below, and callers notice the failure as a
        // wrong number of entries.
        int rc = kestcore::walkChecksumList(dir_.path(), [&](const kestcore::ChecksumEntry &e) {
            entries[e.name] = e;
            return 0;
        });
        if (rc != 0) entries.clear();
        return entries;
    }
    // Changes one bit and keeps the size, so a second call with the same position restores the
    // file. The position must lie inside the file.
    void flipByte(const std::string &name, long pos) {
        std::string bytes = readFile(dir_.file(name));
        bytes[pos] = static_cast<char>(bytes[pos] ^ 0x01);
        writeFile(dir_.file(name), bytes);
    }
    TempDir dir_;
};

}  // namespace

TEST_F(ChecksumList, ListedDirectoryVerifies) {
    ASSERT_EQ(listWithTool(), 0);
    // Four files and the trailer; the list does not name itself.
    ASSERT_EQ(list().size(), 5u);
    EXPECT_EQ(verify(), 0);
    // No scratch file in the shared /tmp: the program's words come from its pipe.
    EXPECT_NE(access("/tmp/cksum.tmp", F_OK), 0);
    // The boot partitions' rebuilt lists have no trailer.
    ASSERT_EQ(listWithTool("--no-trailer"), 0);
    EXPECT_EQ(verify(), 0);
}

TEST_F(ChecksumList, ChangedContentIsCaught) {
    ASSERT_EQ(listWithTool(), 0);
    std::vector<std::string> e = entry("a.bin");
    ASSERT_EQ(e.size(), 5u);
    // The position field is the size plus the offset of the sampled spot. With a size of 5000 and
    // a position of 6200, for example, the spot is at 1200.
    long spot = std::stol(e[3]) - std::stol(e[1]);
    flipByte("a.bin", spot + 1);  // at the sampled spot, size unchanged
    EXPECT_EQ(verify(), WLIBC_ERR_CHECKSUM_MISMATCH);
    flipByte("a.bin", spot + 1);
    ASSERT_EQ(verify(), 0);
    // Moves 50 bytes towards the side that has room: a spot at 1200 gives 1150, a spot at 40 gives
    // 90. The offset never becomes negative.
    flipByte("a.bin", spot > 100 ? spot - 50 : spot + 50);  // away from it: only the CRC differs
    EXPECT_EQ(verify(), WLIBC_ERR_CHECKSUM_MISMATCH);
}

TEST_F(ChecksumList, BrokenListsFail) {
    ASSERT_EQ(listWithTool(), 0);
    const auto good = list();
    // The cases below index the trailer as "#", the word, then three totals, so its form is
    // settled first.
    ASSERT_EQ(good.back()[1], "Kestcksum");
    struct Case {
        const char *what;
        std::string text;
        int rc;
    };
    std::vector<Case> cases;
    for (size_t total = 2; total <= 4; total++) {
        auto lines = good;
        // Words 2 to 4 of the trailer are its totals. Each is raised alone while the entries stay
        // right, so verification has to compare all three.
        lines.back()[total] = std::to_string(std::stoll(lines.back()[total]) + 1);
        cases.push_back({"trailer total off by one", textOf(lines), WLIBC_ERR_CHECKSUM_MISMATCH});
    }
    {
        auto lines = good;
        // Flipping the lowest bit always gives another number: 10 becomes 11 and 11 becomes 10.
        lines[0][0] = std::to_string(std::stoll(lines[0][0]) ^ 1);
        cases.push_back({"another CRC", textOf(lines), WLIBC_ERR_CHECKSUM_MISMATCH});
    }
    {
        auto lines = good;
        // A position below the size would mean a negative offset. The first entry is VERSION with
        // 19 bytes, so the field becomes 18 and the offset -1, which has an error code of its own.
        lines[0][3] = std::to_string(std::stol(lines[0][1]) - 1);
        cases.push_back(
            {"position field below the size", textOf(lines), WLIBC_ERR_CHECKSUM_POSITION});
    }
    {
        auto lines = good;
        lines[0].pop_back();
        cases.push_back({"four fields", textOf(lines), WLIBC_ERR_CHECKSUM_MISMATCH});
    }
    {
        auto lines = good;
        lines.back()[1] = "Cksum";
        cases.push_back({"another trailer word", textOf(lines), WLIBC_ERR_CHECKSUM_MISMATCH});
    }
    {
        auto lines = good;
        lines[0][2] = "missing";
        cases.push_back({"listed file missing", textOf(lines), WLIBC_ERR_STAT});
    }
    {
        auto lines = good;
        // The path leaves the directory and comes back to the same file, so the file can be found
        // with the right content. What is refused is the form of the name.
        lines[0][2] = "../" + dir_.path().substr(dir_.path().rfind('/') + 1) + "/" + lines[0][2];
        cases.push_back({"name outside the directory", textOf(lines), WLIBC_ERR_CHECKSUM_MISMATCH});
    }
    std::string all = textOf(good);
    cases.push_back({"empty line", "\n" + all, WLIBC_ERR_CHECKSUM_MISMATCH});
    // The length is given explicitly because a string built from the literal "\0" would be empty.
    cases.push_back({"zero byte", std::string(1, '\0') + all, WLIBC_ERR_CHECKSUM_MISMATCH});
    cases.push_back({"empty list", "", WLIBC_ERR_CHECKSUM_MISMATCH});
    // The totals are right for a list without entries, yet the list fails: a trailer does not make
    // up for having no entry.
    cases.push_back({"trailer alone", "# Kestcksum 0 0 0\n", WLIBC_ERR_CHECKSUM_MISMATCH});
    {
        auto lines = good;
        // Drops the separate "#" and puts it in front of the word, which leaves four words instead
        // of five. Both spellings of the trailer have to be accepted.
        lines.back().erase(lines.back().begin());
        lines.back()[0] = "#Kestcksum";
        cases.push_back({"trailer without a blank after #", textOf(lines), 0});
    }
    // Only the list changes between cases and the listed files stay as they are, so each result
    // comes from the text of the list alone.
    for (const Case &c : cases) {
        writeFile(listPath(), c.text);
        EXPECT_EQ(verify(), c.rc) << c.what << ":\n" << c.text;
    }
    writeFile(listPath(), all);
    EXPECT_EQ(verify(), 0);
}

TEST_F(ChecksumList, ProgramFailureAndMissingList) {
    // No list has been written yet, so this is the missing file. An empty or null directory is
    // told apart from it by another code.
    EXPECT_EQ(verify(), WLIBC_ERR_OPEN);
    EXPECT_EQ(KESTChecksumListVerify(""), WLIBC_ERR_NO_DIRECTORY_GIVEN);
    EXPECT_EQ(KESTChecksumListVerify(nullptr), WLIBC_ERR_NO_DIRECTORY_GIVEN);
    // The checksum program cannot read a directory.
    ASSERT_EQ(mkdir(dir_.file("texts").c_str(), 0755), 0);
    // The entry is well formed, with five fields and a position equal to the size, which means
    // offset 0. The failure therefore comes from running the program and not from reading the
    // list.
    writeFile(listPath(), "1 4096 texts 4096 0\n");
    EXPECT_EQ(verify(), WLIBC_ERR_SYSCALL);
}

TEST_F(ChecksumList, EntryWriterLinesVerify) {
    // Nothing ever writes to this FIFO, so a plain open for reading would wait forever. Both the
    // entry writer and the verification have to get past it without that.
    ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("a.bin", dir_.file("link").c_str()), 0);
    std::string text;
    for (const char *name : {"a.bin", "small", "empty", "VERSION", "fifo", "link"}) {
        char line[512];
        ASSERT_EQ(KESTChecksumEntryGet(dir_.path().c_str(), name, line, sizeof(line)), 0) << name;
        // Each line brings its own newline, so the entries can simply be joined. This list has no
        // trailer.
        text += line;
    }
    writeFile(listPath(), text);
    EXPECT_EQ(verify(), 0) << text;
    // The words are the checksum program's own.
    std::vector<std::string> e = entry("VERSION");
    ASSERT_EQ(e.size(), 5u);
    // The line buildnumber="7400" has 18 characters, and the newline makes 19.
    EXPECT_EQ(e[1], "19");

    char tiny[8];
    EXPECT_EQ(KESTChecksumEntryGet(dir_.path().c_str(), "a.bin", tiny, sizeof(tiny)),
              WLIBC_ERR_BUFFER_TOO_SMALL);
    char line[512];
    EXPECT_EQ(KESTChecksumEntryGet(dir_.path().c_str(), "missing", line, sizeof(line)),
              WLIBC_ERR_STAT);
}

// Every check reads the list the same way: the trailer ends it, blanks and
// tabs separate its fields, and no other control character is allowed.
TEST_F(ChecksumList, OneReadingOfTheList) {
    ASSERT_EQ(listWithTool(), 0);
    std::string all = readFile(listPath());
    std::vector<std::string> names;
    auto collect = [&](const kestcore::ChecksumEntry &e) {
        names.push_back(e.name);
        return 0;
    };
    // A line after the trailer is not part of the list.
    writeFile(listPath(), all + "1 1 after 2 0\n");
    EXPECT_EQ(verify(), 0);
    EXPECT_EQ(kestcore::walkChecksumList(dir_.path(), collect), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"VERSION", "a.bin", "empty", "small"}));
    std::vector<std::string> e = entry("small");
    ASSERT_EQ(e.size(), 5u);
    // Each case is the valid entry of "small" with one control character added and no trailer, so
    // that character is the only reason to refuse it. The test's own linesOf would take these
    // characters for separators.
    struct Case {
        const char *what;
        std::string line;
    } cases[] = {
        {"vertical tab in the name", e[0] + " " + e[1] + " small\v " + e[3] + " " + e[4] + "\n"},
        {"vertical tab as a separator", e[0] + " " + e[1] + "\vsmall " + e[3] + " " + e[4] + "\n"},
        {"carriage return", e[0] + " " + e[1] + " small " + e[3] + " " + e[4] + "\r\n"},
        {"form feed", e[0] + "\f " + e[1] + " small " + e[3] + " " + e[4] + "\n"},
    };
    for (const Case &c : cases) {
        writeFile(listPath(), c.line);
        EXPECT_EQ(verify(), WLIBC_ERR_CHECKSUM_MISMATCH) << c.what;
    }
    // Tabs separate fields as blanks do.
    writeFile(listPath(), e[0] + "\t" + e[1] + "\t\tsmall " + e[3] + "\t" + e[4] + "\n");
    EXPECT_EQ(verify(), 0);
    kestcore::ChecksumEntry parsed;
    kestcore::ChecksumListReader reader(dir_.path());
    ASSERT_TRUE(reader.next(&parsed));
    // The entry keeps its words but not its spacing: it was read with tabs, one of them doubled,
    // and is written with single blanks under the new name.
    EXPECT_EQ(parsed.line("other"), e[0] + " " + e[1] + " other " + e[3] + " " + e[4] + "\n");
    EXPECT_FALSE(reader.next(&parsed));
    // next() returns false at the end of the list as well as on failure, and only error() tells
    // the two apart.
    EXPECT_EQ(reader.error(), 0);
    EXPECT_FALSE(reader.hasTrailer());
}

// An open file is checked through its descriptor: what stands at its name
// by now does not matter.
TEST_F(ChecksumList, OpenFileIsCheckedNotItsName) {
    ASSERT_EQ(listWithTool(), 0);
    // The entries are read before any file is moved, so they describe the contents as listed.
    std::map<std::string, kestcore::ChecksumEntry> entries = entriesByName();
    ASSERT_EQ(entries.size(), 4u);
    int fd = open(dir_.file("a.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The rename takes the name "a.bin" away from the first file, which lives on without a name
    // for as long as the descriptor is open.
    ASSERT_EQ(rename(dir_.file("small").c_str(), dir_.file("a.bin").c_str()), 0);
    EXPECT_EQ(kestcore::checkChecksumEntryFd(fd, entries["a.bin"]), 0);
    EXPECT_NE(kestcore::checkChecksumEntryFd(fd, entries["small"]), 0);
    close(fd);
    fd = open(dir_.file("a.bin").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(kestcore::checkChecksumEntryFd(fd, entries["a.bin"]), 0);
    // The descriptor has already been through one check, so the offset which that check left
    // behind must not matter.
    EXPECT_EQ(kestcore::checkChecksumEntryFd(fd, entries["small"]), 0);
    close(fd);
    fd = open(dir_.file("empty").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(kestcore::checkChecksumEntryFd(fd, entries["empty"]), 0);
    close(fd);
    // Only regular files are checked this way.
    fd = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(kestcore::checkChecksumEntryFd(fd, entries["a.bin"]), WLIBC_ERR_CHECKSUM_MISMATCH);
    close(fd);
}

// A write that lands while a file is summed leaves it unchecked, though the
// sums taken before the write match the list: the checksum program writes
// into "a.bin" once it has summed it, away from the listed spot.
TEST_F(ChecksumList, WriteWhileSummedIsNotChecked) {
    ASSERT_EQ(listWithTool(), 0);
    std::map<std::string, kestcore::ChecksumEntry> entries = entriesByName();
    ASSERT_EQ(entries.size(), 4u);
    const kestcore::ChecksumEntry &entry = entries["a.bin"];
    long spot = entry.position - entry.sizeValue;
    // Picks a place far from the sampled spot but inside the 5000 bytes: a spot at 1200 gives
    // 4000, a spot at 3000 gives 100. The original bytes there are 155 and 42, so writing an X
    // (88) is a real change and the size stays the same.
    std::string at = spot < 2000 ? "4000" : "100";
    // The replacement runs the real program first and keeps its output, then writes into the file,
    // and only then prints the sums. The quoted EOF stops the outer shell from expanding $last and
    // $@, and conv=notrunc keeps the rest of the file. The case pattern matches the file both by
    // its name and through a descriptor path.
    ASSERT_EQ(system(("mv /usr/bin/cksum /usr/bin/cksum.real && cat > /usr/bin/cksum <<'EOF'\n"
                      "#!/bin/sh\n"
                      "for last; do :; done\n"
                      "out=$(/usr/bin/cksum.real \"$@\") || exit 1\n"
                      "case \"$last\" in */a.bin|/proc/self/fd/*)\n"
                      "  printf X | dd of=\"$last\" bs=1 seek=" +
                      at +
                      " conv=notrunc 2>/dev/null;;\n"
                      "esac\n"
                      "echo \"$out\"\n"
                      "EOF\n"
                      "chmod 755 /usr/bin/cksum")
                         .c_str()),
              0);
    struct Way {
        const char *what;
        std::function<int()> check;
    } ways[] = {
        {"through the descriptor",
         [&] {
             int fd = open(dir_.file("a.bin").c_str(), O_RDONLY | O_CLOEXEC);
             int rc = kestcore::checkChecksumEntryFd(fd, entry);
             close(fd);
             return rc;
         }},
        {"by name", [&] { return verify(); }},
    };
    const std::string original = readFile(dir_.file("a.bin"));
    for (const Way &w : ways) {
        SCOPED_TRACE(w.what);
        // The round before has left an X in the file, so each way starts again from the listed
        // content.
        writeFile(dir_.file("a.bin"), original);
        EXPECT_EQ(w.check(), WLIBC_ERR_CHECKSUM_MISMATCH);
        // Shows that the write really landed, so the mismatch was not returned before the program
        // had run.
        EXPECT_EQ(readFile(dir_.file("a.bin"))[std::stoul(at)], 'X');
    }
    // The checks in the loop use EXPECT, which does not leave the test, so the real program is put
    // back even when one of them fails.
    ASSERT_EQ(system("mv /usr/bin/cksum.real /usr/bin/cksum"), 0);
    // The same file, written back as it was listed, is checked again.
    writeFile(dir_.file("a.bin"), original);
    EXPECT_EQ(verify(), 0);
}

TEST(SysDevice, RaidUnitsBootFromTheArray) {
    mkdir("/etc.defaults", 0755);
    for (const char *value : {"yes", "no"}) {
        writeFile(WLIBC_CONF_DEFAULTS_FILE, std::string("supportraid=\"") + value + "\"\n");
        std::string expected = std::string(value) == "yes" ? "/dev/md0" : "/dev/sda1";
        // Each value is read in a new process, so nothing the library may keep from the first
        // round can answer the second.
        EXPECT_EQ(inChild([&] {
                      char buf[32];
                      return KESTDiskSysDevicePathGet(buf, sizeof(buf)) == 0 && buf == expected ? 0
                                                                                                : 1;
                  }),
                  0)
            << value;
    }
    char buf[4];
    EXPECT_EQ(KESTDiskSysDevicePathGet(nullptr, 16), -1);
    EXPECT_EQ(KESTDiskSysDevicePathGet(buf, 0), -1);
}
