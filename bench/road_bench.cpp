// The road of a send and of a DR sync, from the command to its end, over a
// long link: between two units paired as the demo pairs them (accounts, web
// API hosts, receive daemons, a credential each way), a share replica and a
// DR plan each sent once before on the fast link, one `kestsharereplica -S`
// of an incremental snapshot of about 100 KB (timed from -S to "Finish" by
// -p) and one `kestdr plan sync` of about 100 KB (timed to its task's end),
// each on the fast link, on link P (150 +- 30 ms each way, 1 % loss,
// 8 Mbit/s) and on link W (400 +- 40 ms each way, 3 % loss, 2 Mbit/s) of the
// project's link emulator. For each it prints the new TCP connections to
// port 8443 (both ways, counted by the first SYN of each connection, so a
// SYN sent again over a lossy link counts once), the time, the time beside
// the fast link's, and beside plain TCP moving the same bytes over the same
// link. Not a test: it prints and exits 0 (1 when a step fails). It takes
// about ten minutes; an interrupted run leaves its units to
// `scripts/unit gc`.
//
//   build/bench/road_bench [LINK...]  (after scripts/setup.sh, as root)
//
// LINK names the links to measure (fast, P, W; all three when none is
// named); the fast link's figures are what the others are set beside.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/slow_link.h"
#include "support/test_unit.h"

namespace {

using TidewellTest::LinkProfile;
using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::SlowLink;
using TidewellTest::Unit;

const char kAddrA[] = "10.77.0.1";
const char kAddrB[] = "10.77.0.2";
const char kBin[] = "/var/packages/Tidewell/target/bin/";
// The share of the replica and the share of the plan, both on A.
const char kReplicaShare[] = "projects";
const char kPlanShare[] = "designs";

// The two units, as long as the program runs: a failed step's exit tears
// them down too.
std::unique_ptr<Unit> gA, gB;

[[noreturn]] void fail(const std::string &what, const std::string &out) {
    fprintf(stderr, "road_bench: %s failed:\n%s\n", what.c_str(), out.c_str());
    exit(1);
}

std::string must(const Unit &unit, const std::string &what, const std::string &script) {
    const RunResult r = unit.sh("set -e\nPATH=" + std::string(kBin) + ":$PATH\n" + script);
    if (r.status != 0) fail(what, r.out);
    return r.out;
}

void progress(const std::string &line) {
    fprintf(stderr, "road_bench: %s\n", line.c_str());
    fflush(stderr);
}

// The last line of out that names a value after the given prefix.
std::string valueAfter(const std::string &out, const std::string &prefix) {
    const size_t at = out.rfind(prefix);
    if (at == std::string::npos) return std::string();
    const size_t from = at + prefix.size();
    return out.substr(from, out.find_first_of(" \n\"", from) - from);
}

struct Pair {
    std::string nodeA, nodeB;
};

// The demo's own pairing of the two units (scripts/unit_pair.sh).
Pair pairAsTheDemo(const Unit &a, const Unit &b) {
    const RunResult r = TidewellTest::runCommand(
        {"env", "TIDEWELL_BUILD=" TIDEWELL_BUILD_DIR, "bash", "-c",
         "source " TIDEWELL_SOURCE_DIR "/scripts/unit_pair.sh\nsrc=" + a.name() +
             "\ndst=" + b.name() + "\npair_peers\necho \"nodes $node_src $node_dst\""});
    Pair pair;
    pair.nodeA = valueAfter(r.out, "nodes ");
    pair.nodeB = valueAfter(r.out, "nodes " + pair.nodeA + " ");
    if (r.status != 0 || pair.nodeA.empty() || pair.nodeB.empty()) fail("pairing", r.out);
    return pair;
}

// About 100 KB more in a share, as a day's few changed files.
void changeFiles(const Unit &a, const std::string &share, int round) {
    must(a, "a change in " + share,
         "head -c 96K /dev/urandom > /volume1/" + share + "/change" + std::to_string(round));
}

// The replica share's new snapshot (the last line the share layer prints).
std::string takeSnapshot(const Unit &a) {
    return must(
        a, "a snapshot",
        "kest-storage snap-take share " + std::string(kReplicaShare) + " | tail -1 | tr -d '\\n'");
}

// Inside a unit: the seconds a command and the polls that follow it took,
// the poll's last line first. until_done CMD POLL ENDED: runs CMD in this
// shell (POLL may read what it set), then POLL every 0.2 s until its output
// matches the pattern ENDED, for at most 600 s (a poll's status is its
// answer, not a failure: -p exits with the state).
const char kTimedScript[] =
    "until_done() {\n"
    "  t0=$(date +%s.%N)\n"
    "  eval \"$1\" >/tmp/road_bench.out || { cat /tmp/road_bench.out; exit 1; }\n"
    "  for i in $(seq 3000); do\n"
    "    line=$(eval \"$2\") || true\n"
    "    if printf '%s' \"$line\" | grep -Eq \"$3\"; then break; fi\n"
    "    sleep 0.2\n"
    "  done\n"
    "  t1=$(date +%s.%N)\n"
    "  [ \"$i\" -lt 3000 ] || { echo \"no end in 600 s: $line\"; exit 1; }\n"
    "  printf '%s\\n' \"$line\"\n"
    "  awk -v a=\"$t0\" -v b=\"$t1\" 'BEGIN { printf \"seconds %.2f\\n\", b - a }'\n"
    "}\n";

struct Run {
    double seconds = 0;
    unsigned long long bytes = 0;
    bool done = false;
    std::string last;
};

Run timed(const Unit &a, const std::string &what, const std::string &command,
          const std::string &poll, const std::string &ended, const std::string &doneText,
          const std::string &bytesPrefix) {
    const std::string out = must(a, what,
                                 std::string(kTimedScript) + "until_done " + shellQuote(command) +
                                     " " + shellQuote(poll) + " " + shellQuote(ended));
    Run run;
    run.seconds = atof(valueAfter(out, "seconds ").c_str());
    run.bytes = strtoull(valueAfter(out, bytesPrefix).c_str(), nullptr, 10);
    run.done = out.find(doneText) != std::string::npos;
    run.last = out;
    return run;
}

Run sendReplica(const Unit &a, const std::string &id, const std::string &snapshot) {
    return timed(a, "-S of " + snapshot,
                 "kestsharereplica -S " + id + " -s " + snapshot + " -i " + kAddrB,
                 "kestsharereplica -p " + id, "state: (Finish|Fail|Stop|Pause)", "state: Finish",
                 "totalSize: ");
}

Run syncPlan(const Unit &a, const std::string &plan) {
    return timed(a, "plan sync",
                 "kestdr plan sync " + plan +
                     "; task=$(sed -n 's/.*\"task_id\" : \"\\([^\"]*\\)\".*/\\1/p' "
                     "/tmp/road_bench.out); [ -n \"$task\" ]",
                 "kestdr plan get_poll_task $task | tr -d '\\n '",
                 "\"state\":\"(done|failed|stopped)\"", "\"state\":\"done\"", "\"total_size\":");
}

// New connections to port 8443 from each unit to the other: the first
// packet of each (conntrack counts a connection's packets; a SYN sent again
// is its second).
void countConnections(const Unit &unit, const std::string &peer) {
    must(unit, "a connection counter",
         "sysctl -qw net.netfilter.nf_conntrack_acct=1\n"
         "iptables -w -I OUTPUT -p tcp -d " +
             peer +
             " --dport 8443 --syn -m connbytes --connbytes 1:1 --connbytes-dir original "
             "--connbytes-mode packets -m comment --comment road_bench");
}

void zeroConnections(const Unit &unit) {
    must(unit, "zeroing the counter", "iptables -w -Z OUTPUT");
}

unsigned connections(const Unit &unit) {
    const std::string out =
        must(unit, "reading the counter", "iptables -w -L OUTPUT -v -x -n | grep road_bench");
    return static_cast<unsigned>(strtoul(out.c_str(), nullptr, 10));
}

// Seconds plain TCP takes to move bytes from a to b over a new connection:
// from its connect to the receiver's close after the last byte.
double plainTcp(const Unit &a, const Unit &b, unsigned long long bytes) {
    must(b, "the plain TCP receiver",
         "setsid python3 -c '\n"
         "import socket\n"
         "s = socket.socket()\n"
         "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
         "s.bind((\"0.0.0.0\", 7000)); s.listen(1)\n"
         "c, _ = s.accept()\n"
         "while c.recv(65536): pass\n"
         "c.close()\n"
         "' >/dev/null 2>&1 </dev/null &\n"
         "for i in $(seq 100); do ss -Hltn sport = :7000 | grep -q . && exit 0; sleep 0.05; done\n"
         "exit 1");
    const std::string out = must(a, "the plain TCP sender",
                                 "python3 -c '\n"
                                 "import socket, sys, time\n"
                                 "t0 = time.monotonic()\n"
                                 "s = socket.create_connection((\"" +
                                     std::string(kAddrB) +
                                     "\", 7000))\n"
                                     "s.sendall(b\"x\" * int(sys.argv[1]))\n"
                                     "s.shutdown(socket.SHUT_WR)\n"
                                     "s.recv(1)\n"
                                     "print(\"seconds %.3f\" % (time.monotonic() - t0))\n"
                                     "' " +
                                     std::to_string(bytes));
    return atof(valueAfter(out, "seconds ").c_str());
}

struct Figures {
    std::string link, what;
    unsigned aToB = 0, bToA = 0;
    Run run;
    double plain = 0;
};

void print(const Figures &f, const Figures *fast) {
    char vsFast[64] = "";
    if (fast != nullptr && fast != &f)
        snprintf(vsFast, sizeof vsFast, "%+.1f s (x%.1f)", f.run.seconds - fast->run.seconds,
                 f.run.seconds / (fast->run.seconds > 0 ? fast->run.seconds : 1));
    printf("%-5s %-10s %4u (%2u+%2u)  %8.2f s  %-16s %8.2f s  x%-7.1f %10llu  %s\n", f.link.c_str(),
           f.what.c_str(), f.aToB + f.bToA, f.aToB, f.bToA, f.run.seconds, vsFast, f.plain,
           f.run.seconds / (f.plain > 0 ? f.plain : 1), f.run.bytes,
           f.run.done ? "done" : "NOT DONE");
}

struct Setup {
    std::string replica, plan;
};

Setup prepare(const Unit &a, const Unit &b, const Pair &pair) {
    Setup s;
    progress("a share replica, sent once in full");
    const std::string made = must(a, "the replica",
                                  "kest-storage share-create projects volume1\n"
                                  "cd /volume1/projects && mkdir docs && for i in $(seq 1 40); do "
                                  "head -c 64K /dev/urandom > docs/f$i; done\n"
                                  "kestsharereplica -c -s projects -d projects -v /volume1 -i " +
                                      pair.nodeB);
    s.replica = valueAfter(made, "replication ID = ");
    if (s.replica.empty()) fail("the replica", made);
    const Run first = sendReplica(a, s.replica, takeSnapshot(a));
    if (!first.done) fail("the replica's first send", first.last);

    progress("a DR plan, synced once");
    must(a, "the plan's share",
         "kest-storage share-create designs volume1\n"
         "cd /volume1/designs && for i in $(seq 1 40); do head -c 64K /dev/urandom > d$i; done");
    const std::string credForB =
        "kestdr node list | grep '\"node_id\":\"" + pair.nodeB +
        "\"' | sed -n 's/.*\"cred_id\":\"\\([^\"]*\\)\".*/\\1/p' | head -1";
    const std::string credForA =
        "kestdr node list | grep '\"node_id\":\"" + pair.nodeA +
        "\"' | sed -n 's/.*\"cred_id\":\"\\([^\"]*\\)\".*/\\1/p' | head -1";
    const std::string credB = must(a, "A's credential for B", credForB);
    const std::string credA = must(b, "B's credential for A", credForA);
    const std::string created =
        must(a, "the plan",
             "kestdr plan create kestdr share designs " + pair.nodeB + " /volume1 " +
                 credB.substr(0, credB.find('\n')) + " " + credA.substr(0, credA.find('\n')));
    s.plan = valueAfter(created, "\"plan_id\" : \"");
    if (s.plan.empty()) fail("the plan", created);
    const Run synced = syncPlan(a, s.plan);
    if (!synced.done) fail("the plan's first sync", synced.last);
    return s;
}

std::vector<Figures> measureOn(const Unit &a, const Unit &b, const Setup &s,
                               const LinkProfile *profile, int round) {
    const std::string name = profile == nullptr ? "fast" : profile->name;
    std::unique_ptr<SlowLink> link;
    if (profile != nullptr) {
        link = std::make_unique<SlowLink>(a, kAddrA, b, kAddrB, *profile);
        if (!link->ok()) fail("the link " + name, link->why());
    }
    std::vector<Figures> out(2);
    changeFiles(a, kReplicaShare, round);
    const std::string snapshot = takeSnapshot(a);
    progress("link " + name + ": -S of " + snapshot);
    zeroConnections(a);
    zeroConnections(b);
    out[0].run = sendReplica(a, s.replica, snapshot);
    out[0].aToB = connections(a);
    out[0].bToA = connections(b);
    out[0].what = "-S";

    changeFiles(a, kPlanShare, round);
    progress("link " + name + ": plan sync");
    zeroConnections(a);
    zeroConnections(b);
    out[1].run = syncPlan(a, s.plan);
    out[1].aToB = connections(a);
    out[1].bToA = connections(b);
    out[1].what = "plan sync";

    progress("link " + name + ": plain TCP for the same bytes");
    for (Figures &f : out) {
        f.link = name;
        f.plain = plainTcp(a, b, f.run.bytes);
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> named(argv + 1, argv + argc);
    auto measured = [&named](const std::string &name) {
        return named.empty() || std::find(named.begin(), named.end(), name) != named.end();
    };
    for (const std::string &name : named)
        if (name != "fast" && name != TidewellTest::kLinkP.name &&
            name != TidewellTest::kLinkW.name)
            fail("naming the links", "no link \"" + name + "\" (fast, P or W)");
    gA = std::make_unique<Unit>("roadbench-a", std::vector<std::string>{"3G"});
    gB = std::make_unique<Unit>("roadbench-b", std::vector<std::string>{"3G"});
    const Unit &a = *gA, &b = *gB;
    if (!a.ok() || !b.ok() || !Unit::join(a, b, kAddrA, kAddrB)) fail("making the units", "");
    const Pair pair = pairAsTheDemo(a, b);
    countConnections(a, kAddrB);
    countConnections(b, kAddrA);
    const Setup setup = prepare(a, b, pair);

    std::vector<Figures> all;
    const LinkProfile *links[] = {nullptr, &TidewellTest::kLinkP, &TidewellTest::kLinkW};
    int round = 0;
    for (const LinkProfile *profile : links) {
        ++round;
        if (!measured(profile == nullptr ? "fast" : profile->name)) continue;
        for (Figures &f : measureOn(a, b, setup, profile, round)) all.push_back(f);
    }

    printf(
        "\nlink  what       conns (A>B+B>A)  time        beside fast       plain TCP  beside    "
        "bytes  end\n");
    // Beside the fast link's figures when it was measured.
    const bool fast = measured("fast");
    for (const Figures &f : all) print(f, !fast ? nullptr : f.what == "-S" ? &all[0] : &all[1]);
    return 0;
}
