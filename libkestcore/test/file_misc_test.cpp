// Directory listing, line tests, sections, whole-file readers and the
// many-key writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kestcore/error.h"
#include "kestcore/file.h"
#include "test_support.h"

using kestcoretest::readFile;
using kestcoretest::TempDir;
using kestcoretest::writeFile;

namespace {

using Strings = std::vector<std::string>;

// Covers the remaining file helpers: existence tests, matching of lines, listing of directories
// and sections, readers that fill a list or a hash, the writer that sets many keys at once, and
// marker files owned by root. Two small wrappers own the library's containers, free them at the
// end of the scope and copy their contents into standard ones for comparison. The library calls
// get the address of the wrapper's pointer when they fill a container, so the wrapper frees
// whatever it points at by then. Every test works in its own temporary directory.
struct List {
    PWLIBSZLIST p = WLIBCSzListAlloc(0);
    ~List() { WLIBCSzListFree(p); }
    // Sorting is for directory listings, whose order the system does not promise. Where the order
    // of lines matters, the items are compared unsorted.
    Strings items(bool sorted = false) const {
        Strings out;
        for (int i = 0; i < p->nItem; i++) out.push_back(p->pszItem[i]);
        if (sorted) std::sort(out.begin(), out.end());
        return out;
    }
};

struct Map {
    PWLIBSZHASH p = WLIBCSzHashAlloc(0);
    ~Map() { WLIBCSzHashFree(p); }
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> out;
        // The loop runs over the slots of the table, not over its pairs, so slots without a key
        // must be skipped.
        for (int i = 0; i < p->nHash; i++)
            if (p->pPairs[i].szKey) out[p->pPairs[i].szKey] = p->pPairs[i].szVal;
        return out;
    }
};

}  // namespace

TEST(FileExistAndTouch, RegularFilesOnly) {
    TempDir dir;
    std::string file = dir.file("f"), link = dir.file("link"), sub = dir.file("sub");
    EXPECT_EQ(WLIBCFileExist(file.c_str()), 0);
    EXPECT_EQ(WLIBCFileTouch(file.c_str()), 0);
    EXPECT_EQ(WLIBCFileExist(file.c_str()), 1);
    writeFile(file, "content");
    // Touching a file that exists must not empty it.
    EXPECT_EQ(WLIBCFileTouch(file.c_str()), 0);
    EXPECT_EQ(readFile(file), "content");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // A link to a regular file counts, as the link is followed, while a directory does not.
    EXPECT_EQ(WLIBCFileExist(link.c_str()), 1);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    EXPECT_EQ(WLIBCFileExist(sub.c_str()), 0);
    EXPECT_EQ(WLIBCFileTouch(sub.c_str()), -1);
    EXPECT_EQ(WLIBCFileExist(nullptr), 0);
    EXPECT_EQ(WLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
}

TEST(FileLineMatch, Table) {
    // 0x2 ties the pattern to the start of the text, 0x4 to its end and both together to the
    // whole; 0 finds it anywhere. 0x400 ignores case by folding, not byte by byte, so "Straße"
    // matches "STRASSE". A trailing line feed does not spoil a match at the end, and lines
    // starting with ; or # do not match.
    struct Case {
        const char *text, *pattern;
        int flags, match;
    } cases[] = {
        {"name.cfg", ".cfg", 0x4, 1},
        {"name.cfg\n", ".cfg", 0x4, 1},
        {"name.cfg.bak", ".cfg", 0x4, 0},
        {"name.cfg.bak", ".cfg", 0, 1},
        {"name.cfg", "name", 0x2, 1},
        {"a name", "name", 0x2, 0},
        {"NAME.CFG", ".cfg", 0x4, 0},
        {"NAME.CFG", ".cfg", 0x404, 1},
        {"Straße", "STRASSE", 0x400, 1},
        {";comment", "comment", 0, 0},
        {"#x", "x", 0, 0},
        {"cfg", "name.cfg", 0x4, 0},
        {"prefix-suffix", "prefix", 0x6, 0},
        {"xx", "xx", 0x6, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WLIBCFileLineMatch(c.text, c.pattern, c.flags), c.match)
            << c.text << " " << c.pattern;
    EXPECT_EQ(WLIBCFileLineMatch(nullptr, "x", 0), 0);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(WLIBCFileLineMatch("x", "x", -1), 0);
}

TEST(FileLineKeyMatch, CutsTheLineAtItsSign) {
    // The call writes into the line, so it needs an array and not a literal. The text is ended at
    // the sign, and the blank before the sign stays.
    char line[] = "  key = value\n";
    EXPECT_EQ(WLIBCFileLineKeyMatch(line, "key"), 1);
    EXPECT_STREQ(line, "  key ");
    char comment[] = "#key=1";
    EXPECT_EQ(WLIBCFileLineKeyMatch(comment, "key"), 0);
    char other[] = "keys=1";
    EXPECT_EQ(WLIBCFileLineKeyMatch(other, "key"), 0);
    EXPECT_EQ(WLIBCFileLineKeyMatch(nullptr, "key"), 0);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
}

TEST(FileEnumDir, TypeFlagsAndPattern) {
    TempDir dir;
    writeFile(dir.file("a.cfg"), "");
    writeFile(dir.file("b.cfg.bak"), "");
    writeFile(dir.file("c.txt"), "");
    mkdir(dir.file("d.cfg").c_str(), 0755);
    mkdir(dir.file("e").c_str(), 0755);
    symlink(dir.file("e").c_str(), dir.file("link-to-dir").c_str());
    // This link has no target, so it is neither file nor directory and is missing even from the
    // listing without type flags.
    symlink(dir.file("gone").c_str(), dir.file("dangling").c_str());
    // 0x80 keeps regular files and 0x40 directories, a link counting as what it points at; with
    // neither, both are listed. The pattern flags are those of the line match and can be added:
    // 0x84 lists files ending in the pattern.
    struct Case {
        const char *pattern;
        int flags;
        Strings names;
    } cases[] = {
        {".cfg", 0x84, {"a.cfg"}},
        {".cfg", 0x4, {"a.cfg", "d.cfg"}},
        {nullptr, 0x40, {"d.cfg", "e", "link-to-dir"}},
        {nullptr, 0x80, {"a.cfg", "b.cfg.bak", "c.txt"}},
        {nullptr, 0, {"a.cfg", "b.cfg.bak", "c.txt", "d.cfg", "e", "link-to-dir"}},
        {"A.", 0x402, {"a.cfg"}},
    };
    for (const Case &c : cases) {
        List l;
        EXPECT_EQ(WLIBCFileEnumDir(dir.path().c_str(), c.pattern, &l.p, c.flags),
                  static_cast<int>(c.names.size()));
        EXPECT_EQ(l.items(true), c.names) << (c.pattern ? c.pattern : "null") << " " << c.flags;
    }
    List l;
    WLIBCSzListPush(&l.p, "kept");
    // The result is the length of the whole list and not the number of names added: "kept" and
    // "c.txt" give 2.
    EXPECT_EQ(WLIBCFileEnumDir(dir.path().c_str(), "c.txt", &l.p, 0), 2);
    EXPECT_EQ(WLIBCFileEnumDir(dir.file("missing").c_str(), nullptr, &l.p, 0), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0900);
    EXPECT_STREQ(WLIBCErrorGetFile(), "file_enum_dir");
    EXPECT_EQ(WLIBCFileEnumDir(dir.path().c_str(), nullptr, &l.p, -1), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
}

TEST(FileEnumSection, NamesOfSectionLines) {
    TempDir dir;
    std::string path = dir.file("smb.conf");
    // Blanks after the closing bracket are allowed and those inside are part of the name. A line
    // starting with a blank or lacking the closing bracket is no section. The name runs to the
    // last bracket, so "[a]b]" gives "a]b".
    writeFile(path, "[global]\nkey=1\n[ share ]  \n [x]\n[a]b]\n[open\n");
    List l;
    EXPECT_EQ(WLIBCFileEnumSection(path.c_str(), &l.p), 3);
    EXPECT_EQ(l.items(), (Strings{"global", " share ", "a]b"}));
    // A name this long makes the call fail rather than come back shortened.
    writeFile(path, "[" + std::string(1100, 's') + "]\n");
    List longOne;
    EXPECT_EQ(WLIBCFileEnumSection(path.c_str(), &longOne.p), -1);
    EXPECT_EQ(WLIBCFileEnumSection(dir.file("missing").c_str(), &l.p), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0900);
}

TEST(FileReadLines, PiecesOfAtMost1023Bytes) {
    TempDir dir;
    std::string path = dir.file("lines");
    std::string longLine(1500, 'l');
    writeFile(path, "one\n" + longLine + "\nlast");
    List l;
    // Success is 0 here, not a count. The 1500 characters arrive as 1023 and then 477 with the
    // line feed, so an item without a line feed is either a piece of a longer line or the file's
    // last line.
    EXPECT_EQ(WLIBCFileReadLines(path.c_str(), &l.p), 0);
    EXPECT_EQ(l.items(),
              (Strings{"one\n", longLine.substr(0, 1023), longLine.substr(1023) + "\n", "last"}));
    EXPECT_EQ(WLIBCFileReadLines(dir.file("missing").c_str(), &l.p), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0900);
}

TEST(FileGetPair, SplitsEveryLineThatHasASign) {
    TempDir dir;
    std::string path = dir.file("pairs");
    // Only a and c remain, so the count is 2 although a occurs twice; its later value wins. The
    // line without a key is skipped, and c is split at its first sign, which leaves "x=y" whole.
    writeFile(path, "a = 1\n# b=2\nno sign\n=novalue\nc=\"x=y\"\na=3\n");
    Map m;
    EXPECT_EQ(WLIBCFileGetPair(path.c_str(), &m.p), 2);
    EXPECT_EQ(m.contents(), (std::map<std::string, std::string>{{"a", "3"}, {"c", "x=y"}}));
    EXPECT_EQ(WLIBCFileGetPair(dir.file("missing").c_str(), &m.p), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0900);
}

TEST(FileGetKeys, AllKeysOrTheWantedOnesAtTheirFirstLine) {
    TempDir dir;
    std::string path = dir.file("keys");
    writeFile(path, "a: 1\n;b: 2\nb :\"two\"\na: 3\nc d: 4\nnone\n");
    Map all;
    // Without a list of wanted keys, a later line replaces an earlier one, so a ends up as 3. With
    // a list, the first line counts and a is 1.
    EXPECT_EQ(WLIBCFileGetKeys(path.c_str(), nullptr, &all.p, ":"), 3);
    EXPECT_EQ(all.contents(),
              (std::map<std::string, std::string>{{"a", "3"}, {"b", "two"}, {"c d", "4"}}));

    List wanted;
    WLIBCSzListPush(&wanted.p, "a");
    // A wanted key that the file lacks is no failure; it is simply not in the result.
    WLIBCSzListPush(&wanted.p, "zz");
    Map some;
    EXPECT_EQ(WLIBCFileGetKeys(path.c_str(), wanted.p, &some.p, ":"), 1);
    EXPECT_EQ(some.contents(), (std::map<std::string, std::string>{{"a", "1"}}));
    EXPECT_EQ(wanted.p->nItem, 2);  // the caller's list is not consumed
    EXPECT_EQ(WLIBCFileGetKeys(path.c_str(), nullptr, &all.p, nullptr), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
}

TEST(FileSetKeys, ReplacesRemovesAndAppendsInOnePass) {
    TempDir dir;
    std::string path = dir.file("settings");
    // b is replaced where it stands and loses its indentation, c goes, and e is added at the end
    // after d has been given its missing line feed.
    writeFile(path, "# comment\na=1\n  b = 2\nc=3\n\nd=4");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    Map set, remove;
    WLIBCSzHashSetValue(&set.p, "b", "20");
    WLIBCSzHashSetValue(&set.p, "e", "5");
    WLIBCSzHashSetValue(&remove.p, "c", "");
    // The 3 counts one replaced, one removed and one appended key.
    EXPECT_EQ(WLIBCFileSetKeys(path.c_str(), set.p, remove.p, nullptr), 3);
    EXPECT_EQ(readFile(path), "# comment\na=1\nb=20\n\nd=4\ne=5\n");
    // The call uses up both hashes. A caller that needs the pairs afterwards must keep its own
    // copy.
    EXPECT_EQ(set.p->nPair, 0);
    EXPECT_EQ(remove.p->nPair, 0);
    struct stat st;
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(FileSetKeys, NewFileGetsMode0644) {
    TempDir dir;
    std::string path = dir.file("new");
    Map set;
    WLIBCSzHashSetValue(&set.p, "k", "v");
    EXPECT_EQ(WLIBCFileSetKeys(path.c_str(), set.p, nullptr, "%s: %s\n"), 1);
    EXPECT_EQ(readFile(path), "k: v\n");
    struct stat st;
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The set is already empty after the call above, yet a directory in place of the file still
    // fails with 0x0900.
    EXPECT_EQ(WLIBCFileSetKeys(dir.path().c_str(), set.p, nullptr, nullptr), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0900);
    EXPECT_EQ(WLIBCFileSetKeys(path.c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
}

TEST(FileRootMarker, OnlyRootsRegularFilesAndNeverThroughLinks) {
    TempDir dir;
    std::string marker = dir.file("m"), target = dir.file("t"), link = dir.file("l"),
                foreign = dir.file("f"), sub = dir.file("d");
    EXPECT_EQ(WLIBCFileRootMarkerExist(marker.c_str()), 0);
    EXPECT_EQ(WLIBCFileRootMarkerCreate(marker.c_str()), 0);
    EXPECT_EQ(WLIBCFileRootMarkerExist(marker.c_str()), 1);
    // Creating a marker that is already root's own regular file leaves its content alone.
    writeFile(marker, "data");
    EXPECT_EQ(WLIBCFileRootMarkerCreate(marker.c_str()), 0);
    EXPECT_EQ(readFile(marker), "data");

    // A link or another's file at the name never counts; making the marker
    // puts root's own in its place and leaves what a link pointed at alone.
    writeFile(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(WLIBCFileRootMarkerExist(link.c_str()), 0);
    EXPECT_EQ(WLIBCFileRootMarkerCreate(link.c_str()), 0);
    EXPECT_EQ(readFile(target), "keep");
    struct stat st;
    // lstat looks at the name itself, so a regular file here proves that the link was replaced and
    // not followed.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(WLIBCFileRootMarkerExist(link.c_str()), 1);

    writeFile(foreign, "");
    // The file is regular but belongs to another user, so it must not count until root's own has
    // taken its place.
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(WLIBCFileRootMarkerExist(foreign.c_str()), 0);
    EXPECT_EQ(WLIBCFileRootMarkerCreate(foreign.c_str()), 0);
    ASSERT_EQ(lstat(foreign.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(WLIBCFileRootMarkerExist(foreign.c_str()), 1);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    // A directory does not count even though root owns it.
    EXPECT_EQ(WLIBCFileRootMarkerExist(sub.c_str()), 0);
    EXPECT_EQ(WLIBCFileRootMarkerExist(nullptr), 0);
}
