// Export and import on real btrfs inside a unit: a chain of snapshots with a
// parent and a clone source goes into a file and back onto a second volume;
// damaged files and stopped runs leave nothing behind.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "export_layout.h"
#include "json_ext.h"
#include "support/test_unit.h"
#include "support/wait_for.h"

using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::Unit;

namespace {

const std::string kDriver =
    std::string(TIDEWELL_BUILD_DIR) + "/libkestbtrfsreplica/export_import_driver";

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The engine runs "/sbin/btrfs"; a unit without the platform's tool gets the
// stock one there. With /run/throttle present, streams trickle through it,
// so that a run can be stopped half-way; /run/fault makes it fail on purpose.
const char kBtrfsTool[] = R"(
set -e
real=/usr/bin/btrfs
if [ -e /usr/sbin/btrfs ] && [ ! -e /usr/sbin/btrfs.real ]; then
    mv /usr/sbin/btrfs /usr/sbin/btrfs.real
fi
[ -e /usr/sbin/btrfs.real ] && real=/usr/sbin/btrfs.real
cat > /usr/sbin/btrfs <<EOS
#!/bin/bash
trickle() {
    head -c 300000
    while :; do
        dd bs=65536 count=1 iflag=fullblock status=none > /tmp/trickle.\$\$ || break
        [ -s /tmp/trickle.\$\$ ] || break
        cat /tmp/trickle.\$\$ || break
        sleep 0.2
    done
    rm -f /tmp/trickle.\$\$
}
case "\$(cat /run/fault 2>/dev/null):\$1" in
    send-fail:send) $real "\$@" | head -c 1000; exit 1 ;;
    receive-28:receive) cat >/dev/null; exit 28 ;;
    receive-killed:receive) $real "\$@"; kill -9 \$\$ ;;
esac
if [ -e /run/throttle ] && [ "\$1" = send ]; then
    set -o pipefail; $real "\$@" | trickle; exit
fi
if [ -e /run/throttle ] && [ "\$1" = receive ]; then
    set -o pipefail; trickle | $real "\$@"; exit
fi
exec $real "\$@"
EOS
chmod 755 /usr/sbin/btrfs
)";

// A source subvolume with the usual kinds of files, three read-only
// snapshots s1..s3 of it and a clone source c1 whose data s2 reflinks.
const char kChain[] = R"(
set -e
btrfs subvolume create /volume1/data >/dev/null
btrfs subvolume create /volume1/lib >/dev/null
mkdir -p /volume1/snaps
head -c %LIB% /dev/urandom > /volume1/lib/big
btrfs subvolume snapshot -r /volume1/lib /volume1/snaps/c1 >/dev/null
cd /volume1/data
head -c 3M /dev/urandom > random
echo hello > text
ln -s text link
ln text hard
truncate -s 64M sparse
echo end >> sparse
mkdir dir
echo a > dir/a
python3 -c 'import os; os.setxattr("text", "user.tag", b"v1")'
btrfs subvolume snapshot -r /volume1/data /volume1/snaps/s1 >/dev/null
mv text renamed
rm dir/a
echo more >> random
cp --reflink=always /volume1/lib/big cloned
btrfs subvolume snapshot -r /volume1/data /volume1/snaps/s2 >/dev/null
head -c 1M /dev/urandom > new
chmod 600 new
rm hard
btrfs subvolume snapshot -r /volume1/data /volume1/snaps/s3 >/dev/null
printf '[s2]\ndesc=second\nlock=true\n[s3]\ndesc="  third  "\n' > /volume1/meta
)";

// The btrfs tool's fault switches, then the chain with a library of libSize.
std::string chainScript(const std::string &libSize) {
    std::string s = kChain;
    s.replace(s.find("%LIB%"), 5, libSize);
    return kBtrfsTool + s;
}

// Tokens are UUID text; each test label maps to one.
std::string tok(const std::string &label) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : label) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return "00000000-0000-4000-8000-" + std::string(12 - std::min<size_t>(12, hex.size()), '0') +
           hex.substr(0, 12);
}

// "@T" in driver arguments stands for the label's token.
std::string withToken(std::string args, const std::string &label) {
    size_t at = args.find("@T");
    if (at != std::string::npos) args.replace(at, 2, tok(label));
    return args;
}

std::string driverCommand(const std::string &args) { return shellQuote(kDriver) + " " + args; }

// One run of the driver and what it left: its result, the names it
// reported and the token's status file.
struct DriverRun {
    int rc = -1;
    std::vector<std::string> names;
    Json::Value status;
};

std::string runScript(const std::string &label, const std::string &args) {
    const std::string token = tok(label);
    return driverCommand(withToken(args, label)) +
           " > /tmp/driver.out 2>/dev/null; echo \"@rc $?\"; " +
           "sed -n 's/^name: /@name /p' /tmp/driver.out; echo '@status'; " +
           "tr -d '\\000' 2>/dev/null < /usr/local/kestbtrfsreplica/" + shellQuote(token) +
           "; echo";
}

DriverRun parseRun(const std::string &out) {
    DriverRun run;
    std::istringstream in(out);
    std::string line, json;
    bool inStatus = false;
    while (std::getline(in, line)) {
        if (inStatus) {
            json += line;
        } else if (line.rfind("@rc ", 0) == 0) {
            run.rc = std::stoi(line.substr(4));
        } else if (line.rfind("@name ", 0) == 0) {
            run.names.push_back(line.substr(6));
        } else if (line == "@status") {
            inStatus = true;
        }
    }
    JsonExt::fromString(json, run.status);
    return run;
}

// A run that failed with result: the status file ended with it, no names were
// reported, and the count printed after the run as "@left <entries> <new>"
// found nothing left behind.
void expectFailedRun(const std::string &out, int result, const std::string &label) {
    const size_t left = out.rfind("@left");
    DriverRun r = parseRun(out.substr(0, left));
    EXPECT_EQ(r.rc, result) << label;
    EXPECT_EQ(r.status["state"].asInt(), 2) << label;
    EXPECT_EQ(r.status["errcode"].asInt(), result) << label;
    EXPECT_TRUE(r.names.empty()) << label;
    EXPECT_EQ(trim(out.substr(left)), "@left 0 0") << label;
}

DriverRun driver(const Unit &u, const std::string &token, const std::string &args,
                 const std::string &before = "") {
    return parseRun(u.sh(before + "\n" + runScript(token, args)).out);
}

// The chain exported whole to /volume1/f, and an empty /volume1/recv.
std::string exportedChainScript(const std::string &libSize) {
    return chainScript(libSize) + "mkdir /volume1/recv\n" +
           driverCommand("export " + tok("F") + " /volume1/f - - - /volume1/snaps/c1") +
           " >/dev/null";
}

// "name uuid received-uuid ro" of each subvolume path, one per line.
std::map<std::string, std::vector<std::string>> subvolumes(const Unit &u,
                                                           const std::vector<std::string> &paths) {
    std::string script;
    for (const std::string &p : paths) {
        script += "echo " + shellQuote(p) + " $(btrfs subvolume show " + shellQuote(p) +
                  " | awk '$1 == \"UUID:\" {u=$2} $1 == \"Received\" {r=$3} END {print u, r}')"
                  " $(btrfs property get -ts " +
                  shellQuote(p) + " ro)\n";
    }
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string &line : lines(u.sh(script).out)) {
        std::istringstream in(line);
        std::string path, word;
        in >> path;
        while (in >> word) out[path].push_back(word);
    }
    return out;
}

// Sections of a metadata file, as maps: key order is the writer's own.
std::map<std::string, std::map<std::string, std::string>> sections(const std::string &text) {
    std::map<std::string, std::map<std::string, std::string>> out;
    std::string current;
    for (const std::string &line : lines(text)) {
        if (!line.empty() && line[0] == '[') {
            current = line.substr(1, line.rfind(']') - 1);
            out[current];
        } else if (line.find('=') != std::string::npos) {
            std::string value = line.substr(line.find('=') + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            out[current][line.substr(0, line.find('='))] = value;
        }
    }
    return out;
}

}  // namespace

TEST(SnapExportImport, ChainWithParentCloneSourceAndMetadataRoundTrips) {
    Unit u("export-chain", {"1G", "1G"});
    ASSERT_TRUE(u.ok());
    ASSERT_EQ(u.sh(chainScript("6M") + "mkdir -p /volume2/recv").status, 0);

    // The clone source and the parent travel first, in files of their own.
    for (const std::string name : {"c1", "s1"}) {
        DriverRun r =
            driver(u, "I" + name, "import @T /volume2/recv /volume2/recv /volume1/f" + name + " -",
                   driverCommand("export " + tok("T" + name) + " /volume1/f" + name +
                                 " - - - /volume1/snaps/" + name) +
                       " >/dev/null 2>&1 || exit 1");
        ASSERT_EQ(r.rc, 0) << name;
        EXPECT_EQ(r.names, std::vector<std::string>{name});
    }

    DriverRun r = driver(u, "T1",
                         "export @T /volume1/f1 /volume1/meta /volume1/snaps/s1 /volume1/snaps/c1 "
                         "/volume1/snaps/s2 /volume1/snaps/s3");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.status["state"].asInt(), 5);
    EXPECT_EQ(r.status["errcode"].asInt(), 0);
    EXPECT_GT(r.status["sync_size"].asUInt64(), 0u);

    // An independent reader checks every header and the content.
    auto source = subvolumes(
        u, {"/volume1/snaps/c1", "/volume1/snaps/s1", "/volume1/snaps/s2", "/volume1/snaps/s3"});
    auto uuidOf = [&](const std::string &name) { return source["/volume1/snaps/" + name][0]; };
    std::string file = u.sh("cat /volume1/f1").out;
    ExportLayout::FileSeen seen = ExportLayout::Reader(file).read();
    ASSERT_TRUE(seen.ok) << seen.error;
    ASSERT_EQ(seen.clones.size(), 1u);
    EXPECT_EQ(seen.clones[0].first, "c1");
    EXPECT_EQ(seen.clones[0].second, uuidOf("c1"));
    ASSERT_EQ(seen.snapshots.size(), 2u);
    const std::map<std::string, std::map<std::string, std::string>> meta = {
        {"s2", {{"desc", "second"}, {"lock", "true"}}}, {"s3", {{"desc", "  third  "}}}};
    for (size_t i = 0; i < 2; ++i) {
        const auto &s = seen.snapshots[i];
        std::string name = "s" + std::to_string(i + 2);
        std::string parent = "s" + std::to_string(i + 1);
        EXPECT_EQ(s.name, name);
        EXPECT_EQ(s.ruuid, uuidOf(name));
        EXPECT_TRUE(s.hasParent) << name;
        EXPECT_EQ(s.parentName, parent);
        EXPECT_EQ(s.parentRuuid, uuidOf(parent));
        EXPECT_TRUE(s.hasMeta);
        EXPECT_EQ(s.meta, meta.at(name));
        // A send is deterministic: the stored stream equals a fresh one.
        std::string send = "btrfs send -e -p /volume1/snaps/" + parent +
                           " -c /volume1/snaps/c1 /volume1/snaps/" + name + " 2>/dev/null";
        EXPECT_TRUE(file.compare(s.streamOffset, s.streamLength, u.sh(send).out) == 0) << name;
    }

    r = driver(u, "T2", "import @T /volume2/recv /volume2/recv /volume1/f1 /volume2/meta");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.names, (std::vector<std::string>{"s2", "s3"}));
    EXPECT_EQ(r.status["state"].asInt(), 5);
    EXPECT_EQ(r.status["success_snapshots"].size(), 2u);
    auto copies = subvolumes(u, {"/volume2/recv/s1", "/volume2/recv/s2", "/volume2/recv/s3"});
    std::string compare;
    for (const char *name : {"s1", "s2", "s3"}) {
        std::string a = std::string("/volume1/snaps/") + name;
        std::string b = std::string("/volume2/recv/") + name;
        ASSERT_EQ(copies[b].size(), 3u) << name;
        EXPECT_EQ(copies[b][1], uuidOf(name)) << name;
        EXPECT_EQ(copies[b][2], "ro=true") << name;
        compare += "diff -r --no-dereference " + a + " " + b + " || echo differ " + name + "\n";
        compare += "cmp <(cd " + a + " && find . -printf '%p %m %s %n %l %U\\n' | sort) <(cd " + b +
                   " && find . -printf '%p %m %s %n %l %U\\n' | sort) || echo attrs " + name + "\n";
    }
    compare +=
        "python3 -c 'import os; print(os.getxattr(\"/volume2/recv/s1/text\", "
        "\"user.tag\").decode())'\n";
    EXPECT_EQ(trim(u.sh(compare).out), "v1");
    EXPECT_EQ(sections(u.sh("cat /volume2/meta").out), meta);

    // Everything is there already: nothing is received again.
    r = driver(u, "T3", "import @T /volume2/recv /volume2/recv /volume1/f1 -");
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(r.names.empty());
}

TEST(SnapExportImport, DamagedOrTruncatedFilesLeaveNoSnapshotBehind) {
    Unit u("export-damage", {"1G"});
    ASSERT_TRUE(u.ok());
    ASSERT_EQ(u.sh(chainScript("1M")).status, 0);
    DriverRun made = driver(u, "T",
                            "export @T /volume1/f - /volume1/snaps/s1 /volume1/snaps/c1 "
                            "/volume1/snaps/s2 /volume1/snaps/s3");
    ASSERT_EQ(made.rc, 0);
    std::string file = u.sh("cat /volume1/f").out;
    ExportLayout::FileSeen seen = ExportLayout::Reader(file).read();
    ASSERT_TRUE(seen.ok) << seen.error;
    const auto &last = seen.snapshots.back();
    struct Case {
        const char *label;
        std::string damage;  // shell commands on /volume1/g
        int result;
    } cases[] = {
        {"outermost type", "flip 0", 1},
        {"outermost data size", "flip 14", 31},
        {"digest", "flip 25", 31},
        {"version header", "flip 60", 31},
        {"a record header", "flip 130", 31},
        {"a stream", "flip " + std::to_string(last.streamOffset + last.streamLength / 2), 31},
        {"the last byte", "flip " + std::to_string(file.size() - 1), 31},
        {"one byte short", "truncate -s -1 /volume1/g", 31},
        {"half the file", "truncate -s " + std::to_string(file.size() / 2) + " /volume1/g", 31},
    };
    const std::string flip =
        "flip() { python3 -c 'import sys; f = open(\"/volume1/g\", \"r+b\"); "
        "f.seek(int(sys.argv[1])); b = f.read(1); f.seek(int(sys.argv[1])); "
        "f.write(bytes([b[0] ^ 1]))' $1; }\n";
    int n = 0;
    for (auto &c : cases) {
        std::string dir = "/volume1/recv" + std::to_string(n);
        std::string token = "D" + std::to_string(n++);
        std::string before = flip + "before=$(btrfs subvolume list /volume1 | wc -l)\n" +
                             "cp /volume1/f /volume1/g && mkdir " + dir + " && " + c.damage +
                             " || exit 1\n";
        std::string after = "\necho \"@left $(ls -A " + dir +
                            " | wc -l) $(( $(btrfs subvolume list /volume1 | wc -l) - before ))\"";
        std::string out =
            u.sh(before + runScript(token, "import @T " + dir + " " + dir + " /volume1/g -") +
                 after)
                .out;
        expectFailedRun(out, c.result, c.label);
    }
}

TEST(SnapExportImport, NothingOfAFileThatFailsItsDigestIsEverSeenAndAGoodFileImports) {
    Unit u("export-verify", {"1G"});
    ASSERT_TRUE(u.ok());
    ASSERT_EQ(u.sh(chainScript("24M")).status, 0);
    DriverRun made = driver(u, "T",
                            "export @T /volume1/f /volume1/meta /volume1/snaps/s1 "
                            "/volume1/snaps/c1 /volume1/snaps/s2 /volume1/snaps/s3");
    ASSERT_EQ(made.rc, 0);
    const std::string size = trim(u.sh("stat -c %s /volume1/f").out);
    // The last byte is the last one digested: every snapshot of the file has
    // been received in full before the mismatch can show.
    ASSERT_EQ(
        u.sh("cp /volume1/f /volume1/g && python3 -c 'f = open(\"/volume1/g\", \"r+b\"); "
             "f.seek(" +
             size + " - 1); b = f.read(1); f.seek(" + size + " - 1); f.write(bytes([b[0] ^ 1]))'")
            .status,
        0);
    // An import into dir, its final directory listed without pause while it
    // runs and once after: "@seen" every entry ever listed, "@added" the
    // subvolumes it left,
    // "@hidden" what is left in the volume's receiving place, "@meta" the
    // metadata file.
    auto watched = [&](const std::string &label, const std::string &file, const std::string &dir) {
        std::string script =
            "mkdir " + dir +
            "; before=$(btrfs subvolume list /volume1 | wc -l); rm -f /tmp/done\n"
            "(until [ -e /tmp/done ] && ls -A " +
            dir + "; do ls -A " + dir + "; done > /tmp/seen) & watch=$!\n" +
            runScript(label, "import @T " + dir + " - " + file + " " + dir + ".meta") +
            "\ntouch /tmp/done; wait $watch\n"
            "echo \"@seen $(sort -u /tmp/seen | tr '\\n' ' ')\"\n"
            "echo \"@added $(( $(btrfs subvolume list /volume1 | wc -l) - before ))\"\n"
            "echo \"@hidden $(ls -A /volume1/@sharesnap_receiving | wc -l)\"\n"
            "echo @meta; cat " +
            dir + ".meta 2>/dev/null";
        return u.sh(script).out;
    };
    auto field = [](const std::string &out, const std::string &key) {
        size_t at = out.find("@" + key + " ");
        return at == std::string::npos ? std::string("missing")
                                       : trim(out.substr(at + key.size() + 2,
                                                         out.find('\n', at) - at - key.size() - 2));
    };

    std::string bad = watched("B", "/volume1/g", "/volume1/bad");
    DriverRun r = parseRun(bad.substr(0, bad.find("@seen")));
    EXPECT_EQ(r.rc, 31);
    EXPECT_EQ(r.status["state"].asInt(), 2);
    EXPECT_TRUE(r.names.empty());
    EXPECT_EQ(field(bad, "seen"), "");
    EXPECT_EQ(field(bad, "added"), "0");
    EXPECT_EQ(field(bad, "hidden"), "0");
    EXPECT_EQ(trim(bad.substr(bad.find("@meta") + 5)), "");

    std::string good = watched("G", "/volume1/f", "/volume1/good");
    r = parseRun(good.substr(0, good.find("@seen")));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.status["state"].asInt(), 5);
    EXPECT_EQ(r.names, (std::vector<std::string>{"s2", "s3"}));
    // The watch does see what lands there.
    EXPECT_NE(field(good, "seen").find("s3"), std::string::npos);
    EXPECT_EQ(field(good, "added"), "2");
    EXPECT_EQ(field(good, "hidden"), "0");
    EXPECT_EQ(
        sections(good.substr(good.find("@meta") + 5)),
        (std::map<std::string, std::map<std::string, std::string>>{
            {"s2", {{"desc", "second"}, {"lock", "true"}}}, {"s3", {{"desc", "  third  "}}}}));
    auto source = subvolumes(u, {"/volume1/snaps/s2", "/volume1/snaps/s3"});
    auto copies = subvolumes(u, {"/volume1/good/s2", "/volume1/good/s3"});
    for (const char *name : {"s2", "s3"}) {
        const auto &copy = copies[std::string("/volume1/good/") + name];
        ASSERT_EQ(copy.size(), 3u) << name;
        EXPECT_EQ(copy[1], source[std::string("/volume1/snaps/") + name][0]) << name;
        EXPECT_EQ(copy[2], "ro=true") << name;
    }
    EXPECT_EQ(trim(u.sh("diff -r --no-dereference /volume1/snaps/s3 /volume1/good/s3 && "
                        "ls -A /volume1/good")
                       .out),
              "s2\ns3");
}

TEST(SnapExportImport, StoppedRunsLeaveNothingPartialAndExportsNeverFollowALink) {
    Unit u("export-stop", {"1G"});
    ASSERT_TRUE(u.ok());
    ASSERT_EQ(u.sh(exportedChainScript("24M")).status, 0);
    // DriverRun in the background, wait for the first progress, stop, collect:
    // "exit-status state entries-left-in-recv subvolumes-added recorded-pid
    // second-stop-status". The stopped worker records its pid as finished,
    // so a second stop has no old pid to signal.
    auto stopped = [&](const std::string &label, const std::string &args) {
        const std::string token = tok(label);
        const std::string status = "/usr/local/kestbtrfsreplica/" + token;
        std::string script =
            "before=$(btrfs subvolume list /volume1 | wc -l)\ntouch /run/throttle\n" +
            driverCommand(withToken(args, label)) + " >/dev/null 2>&1 & pid=$!\n" +
            TidewellTest::shellWaitFor(
                "the run's first progress", 60,
                "tr -d '\\000' 2>/dev/null < " + status + " | grep -q '\"sync_size\":[1-9]'",
                "tr -d '\\000' < " + status) +
            driverCommand("stop " + token) + "\nwait $pid; rc=$?\nrm -f /run/throttle\n" +
            "echo $rc $(tr -d '\\000' < /usr/local/kestbtrfsreplica/" + token +
            " | sed 's/.*\"state\":\\([0-9]*\\).*/\\1/') $(ls -A /volume1/recv | wc -l) "
            "$(( $(btrfs subvolume list /volume1 | wc -l) - before )) " +
            "$(tr -d '\\000' < /usr/local/kestbtrfsreplica/" + token +
            " | sed 's/.*\"pid\":\\(-\\?[0-9]*\\).*/\\1/') $(" + driverCommand("stop " + token) +
            " >/dev/null 2>&1; echo $?)";
        return trim(u.sh(script).out);
    };
    // A file at the export's name keeps its content when the export stops;
    // nothing half-written is left beside it either.
    ASSERT_EQ(u.sh("echo previous > /volume1/e").status, 0);
    EXPECT_EQ(stopped("E", "export @T /volume1/e - - - /volume1/snaps/c1"), "250 3 0 0 -1 0");
    EXPECT_EQ(u.sh("cat /volume1/e; ls -A /volume1 | grep -c '^\\.export-'").out, "previous\n0\n");
    EXPECT_EQ(stopped("I", "import @T /volume1/recv /volume1/recv /volume1/f -"), "250 3 0 0 -1 0");

    // The export's name: never followed through a link, and a file there
    // replaced by the whole export, of root's alone.
    ASSERT_EQ(u.sh("echo canary > /root/canary && ln -s /root/canary /volume1/link && "
                   "echo old > /volume1/old && chmod 644 /volume1/old")
                  .status,
              0);
    EXPECT_EQ(driver(u, "L", "export @T /volume1/link - - - /volume1/snaps/c1").rc, 1);
    EXPECT_EQ(u.sh("cat /root/canary; readlink /volume1/link").out, "canary\n/root/canary\n");
    EXPECT_EQ(driver(u, "O", "export @T /volume1/old - - - /volume1/snaps/c1").rc, 0);
    EXPECT_EQ(u.sh("stat -c %a /volume1/old; ls -A /volume1 | grep -c '^\\.export-'").out,
              "600\n0\n");
    EXPECT_EQ(driver(u, "N", "names /volume1/old").names, std::vector<std::string>{"c1"});
}

TEST(SnapExportImport, ToolFailuresAndAFullVolumeAreFailures) {
    Unit u("export-faults", {"1G", "256M"});
    ASSERT_TRUE(u.ok());
    ASSERT_EQ(u.sh(exportedChainScript("4M")).status, 0);
    struct Case {
        const char *label;
        std::string fault, token, args;
        int result;
    } cases[] = {
        {"send fails", "send-fail", "A", "export @T /volume1/a - - - /volume1/snaps/c1", 13},
        {"receive finds the volume full", "receive-28", "B",
         "import @T /volume1/recv /volume1/recv /volume1/f -", 21},
        // A receive that dies by a signal did not finish, whatever it wrote.
        {"receive killed", "receive-killed", "C",
         "import @T /volume1/recv /volume1/recv /volume1/f -", 13},
        {"export volume full", "", "D", "export @T /volume2/d - - - /volume1/snaps/c1", 21},
    };
    ASSERT_EQ(u.sh("dd if=/dev/zero of=/volume2/fill bs=1M status=none 2>/dev/null; "
                   "truncate -s -1M /volume2/fill && sync")
                  .status,
              0);
    for (auto &c : cases) {
        std::string out =
            u.sh("echo " + shellQuote(c.fault) + " > /run/fault\n" + runScript(c.token, c.args) +
                 "\nrm -f /run/fault\necho \"@left $(ls -A /volume1/recv | wc -l) "
                 "$(ls /volume1/a /volume2/d 2>/dev/null | wc -l)\"")
                .out;
        // No partial subvolume, no partial export file.
        expectFailedRun(out, c.result, c.label);
    }
}
