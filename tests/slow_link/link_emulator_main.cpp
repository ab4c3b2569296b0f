// link_emulator: a slow wide-area link for tests between units, inside one
// unit's network namespace. It binds a netfilter queue; a firewall rule
// sends the packets of one direction there, and each is held for the
// link's delay (give or take the jitter), lost at the loss rate, and paced to
// the link's bit rate. A rule with --queue-bypass lets packets through
// undelayed once the emulator is gone; while it runs it drops nothing but
// what the loss rate asks (and what a queue of --max-held packets cannot
// hold, which the statistics show).
//
//   link_emulator --queue N --delay-ms MS --jitter-ms MS --loss-percent P
//                 --rate-kbit K [--max-held N] [--seed N] [--pid-file FILE]
//                 [--stats FILE] [--flows FILE]
//
// Prints "ready" once the queue is bound. SIGTERM or SIGINT ends it: every
// held packet goes at once, and the statistics (one JSON line) are written
// to --stats. --flows names a file for a line per TCP packet that opens,
// closes or resets a connection.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "flow_log.h"
#include "link_emulator.h"
#include "link_model.h"
#include "nf_queue.h"

namespace {

using namespace SlowLink;

// Enough for what a TCP window holds on the slowest link, bounded so that
// neither the kernel's queue nor this program grows without end.
constexpr uint32_t kDefaultMaxHeld = 16384;
// The IP and TCP headers, for the flow log.
constexpr uint32_t kHeadBytes = 80;

int usage() {
    fputs(
        "usage: link_emulator --queue N --delay-ms MS --jitter-ms MS --loss-percent P\n"
        "                     --rate-kbit K [--max-held N] [--seed N] [--pid-file FILE]\n"
        "                     [--stats FILE] [--flows FILE]\n",
        stderr);
    return 2;
}

bool number(const std::string &text, double &value) {
    char *end = nullptr;
    value = strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && value >= 0;
}

bool writeFile(const std::string &path, const std::string &text) {
    if (path.empty()) return true;
    FILE *f = fopen(path.c_str(), "we");
    if (f == nullptr) return false;
    const bool ok = fputs(text.c_str(), f) >= 0;
    return fclose(f) == 0 && ok;
}

std::string statistics(const EmulatorCounts &c, const NfQueue &queue, uint64_t seed) {
    const QueueDrops drops = queue.drops();
    char line[512];
    snprintf(line, sizeof line,
             "{\"packets\":%llu,\"lost\":%llu,\"passed\":%llu,\"bytes\":%llu,\"most_held\":%llu,"
             "\"queue_full_drops\":%llu,\"listener_drops\":%llu,\"overruns\":%llu,"
             "\"refused_verdicts\":%llu,\"seed\":%llu}\n",
             static_cast<unsigned long long>(c.packets), static_cast<unsigned long long>(c.lost),
             static_cast<unsigned long long>(c.passed), static_cast<unsigned long long>(c.bytes),
             static_cast<unsigned long long>(c.mostHeld),
             static_cast<unsigned long long>(drops.full),
             static_cast<unsigned long long>(drops.listener),
             static_cast<unsigned long long>(queue.overruns()),
             static_cast<unsigned long long>(queue.refusedVerdicts()),
             static_cast<unsigned long long>(seed));
    return line;
}

}  // namespace

int main(int argc, char **argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc || strncmp(argv[i], "--", 2) != 0) return usage();
        options[argv[i] + 2] = argv[i + 1];
    }
    static const char *const kKnown[] = {"queue",     "delay-ms", "jitter-ms", "loss-percent",
                                         "rate-kbit", "max-held", "seed",      "pid-file",
                                         "stats",     "flows"};
    for (const auto &option : options) {
        bool known = false;
        for (const char *k : kKnown) known = known || option.first == k;
        if (!known) return usage();
    }
    double queueNumber = 0, delayMs = 0, jitterMs = 0, lossPercent = 0, rateKbit = 0;
    double maxHeld = kDefaultMaxHeld, seedNumber = 0;
    if (!number(options["queue"], queueNumber) || queueNumber > 65535 ||
        !number(options["delay-ms"], delayMs) || !number(options["jitter-ms"], jitterMs) ||
        !number(options["loss-percent"], lossPercent) || lossPercent > 100 ||
        !number(options["rate-kbit"], rateKbit) ||
        (options.count("max-held") && (!number(options["max-held"], maxHeld) || maxHeld < 1)) ||
        (options.count("seed") && !number(options["seed"], seedNumber)))
        return usage();
    const uint64_t seed =
        options.count("seed") ? static_cast<uint64_t>(seedNumber) : std::random_device()();

    LinkShape shape;
    shape.delayNs = static_cast<int64_t>(delayMs * 1e6);
    shape.jitterNs = static_cast<int64_t>(jitterMs * 1e6);
    shape.loss = lossPercent / 100;
    shape.rateBps = static_cast<uint64_t>(rateKbit * 1000);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        perror("link_emulator: signalfd");
        return 1;
    }

    FlowLog flows;
    if (options.count("flows") && !flows.open(options["flows"])) {
        perror("link_emulator: flow log");
        return 1;
    }
    NfQueue queue;
    std::string why;
    if (!queue.open(static_cast<uint16_t>(queueNumber), static_cast<uint32_t>(maxHeld), kHeadBytes,
                    why)) {
        fprintf(stderr, "link_emulator: %s\n", why.c_str());
        return 1;
    }
    if (!writeFile(options["pid-file"], std::to_string(getpid()) + "\n")) {
        perror("link_emulator: pid file");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    LinkModel model(shape, seed);
    LinkEmulator emulator(queue, model, flows);
    const bool ran = emulator.run(signalFd, why);
    if (!ran) fprintf(stderr, "link_emulator: %s\n", why.c_str());
    if (!writeFile(options["stats"], statistics(emulator.counts(), queue, seed)))
        perror("link_emulator: statistics");
    return ran ? 0 : 1;
}
