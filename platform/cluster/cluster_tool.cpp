// A small cluster for tests: nodes, where resources run, meta attributes,
// location constraints and failed operations, kept in a state file of the
// unit. Each tool answers the query forms the cluster library sends, so a
// confirming query sees the effect of a command. Every call is appended to
// a call log; a fault file makes chosen calls fail.
//
// State file lines ("/var/lib/tidewell-cluster/state"):
//   node NAME member|lost      a node of "crm_node --list"
//   run RESOURCE NODE          the resource runs on the node
//   meta RESOURCE NAME VALUE   a meta attribute
//   loc ID NODE                a location constraint
//   failcount NODE             the node has a failed operation
//   listline TEXT...           an extra raw line of "crm_node --list"
//   leave NODE N               the node is lost after N more listings
// Fault file lines ("/var/lib/tidewell-cluster/faults"):
//   fail TOOL ARG STATUS       a call of TOOL holding ARG exits with STATUS
//   stay NODE                  a standby or a removal of NODE has no effect
#include <fcntl.h>
#include <libgen.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kDir[] = "/var/lib/tidewell-cluster";
const std::string kState = std::string(kDir) + "/state";
const std::string kFaults = std::string(kDir) + "/faults";
const std::string kCalls = std::string(kDir) + "/calls.log";
const std::string kLock = std::string(kDir) + "/lock";

using Line = std::vector<std::string>;

// Splits each line of a file at blanks and drops empty lines. A missing file gives an empty list,
// so a first call starts with an empty cluster and no faults.
std::vector<Line> readLines(const std::string &path) {
    std::vector<Line> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream words(text);
        Line line;
        std::string word;
        while (words >> word) line.push_back(word);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The state file as lists of words, loaded whole when constructed. Changes stay in memory until
// save(), so main must hold the lock from before the construction until after the save.
class Cluster {
public:
    Cluster() : lines_(readLines(kState)) {}
    // Written beside the state and renamed over it, so a reader sees the old or the new file and
    // not one still being written. No word may hold a blank: it would come back as several words.
    void save() const {
        std::ofstream out(kState + ".new");
        for (const Line &line : lines_) {
            for (size_t i = 0; i < line.size(); ++i) out << (i ? " " : "") << line[i];
            out << '\n';
        }
        out.close();
        rename((kState + ".new").c_str(), kState.c_str());
    }
    bool has(const Line &prefix) const {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const Line &l) { return starts(l, prefix); });
    }
    void remove(const Line &prefix) {
        lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                                    [&](const Line &l) { return starts(l, prefix); }),
                     lines_.end());
    }
    // Keeps one line for each prefix: the old lines that start with it go, and the new one is
    // added at the end.
    void put(const Line &prefix, const Line &line) {
        remove(prefix);
        lines_.push_back(line);
    }
    // Hands out the list itself, for changes a prefix cannot express; what is altered through it
    // is saved too.
    std::vector<Line> &lines() { return lines_; }

private:
    // Compares whole words, so "loc a" finds "loc a n1" but not "loc ab n1", and the words after
    // the prefix may be anything.
    static bool starts(const Line &line, const Line &prefix) {
        return line.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), line.begin());
    }
    std::vector<Line> lines_;
};

bool nodeStays(const std::string &node) {
    for (const Line &f : readLines(kFaults))
        if (f.size() == 2 && f[0] == "stay" && f[1] == node) return true;
    return false;
}

// The status a fault gives this call, or -1.
int faultStatus(const std::string &tool, const std::vector<std::string> &args) {
    // The first matching line decides. ARG is a single word and must equal a whole argument: "fail
    // crm standby 1" makes "crm -F node standby n1" exit with 1. A "*" fits every call of the
    // tool, even one without arguments.
    for (const Line &f : readLines(kFaults)) {
        if (f.size() != 4 || f[0] != "fail" || f[1] != tool) continue;
        if (f[2] == "*" || std::find(args.begin(), args.end(), f[2]) != args.end())
            return std::stoi(f[3]);
    }
    return -1;
}

// Takes the first place where the flag stands. A missing flag and a flag with nothing after it
// both give an empty string, which none of the patterns in this file match.
std::string argAfter(const std::vector<std::string> &args, const std::string &flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    return it != args.end() && it + 1 != args.end() ? *(it + 1) : "";
}

bool hasArg(const std::vector<std::string> &args, const std::string &flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

// The pattern must fit the whole text. The groups in m point into text, so the caller's string
// must outlive them: pass no temporary.
bool matches(const std::string &text, const char *pattern, std::smatch *m) {
    return std::regex_match(text, *m, std::regex(pattern));
}

// Answers an XPath query of the library: 0 when the object exists.
int query(Cluster &c, const std::string &x) {
    // A known form gives 0 or 6 by what the state holds, and a form that fits no pattern gives 22.
    std::smatch m;
    if (matches(
            x,
            R"re(//nvpair\[@id="(.+)-meta_attributes-is-managed" and @name="is-managed" and @value="false"\])re",
            &m))
        return c.has({"meta", m[1], "is-managed", "false"}) ? 0 : 6;
    // The value is not compared, so a target-role set to anything counts, while the form above
    // needs "false".
    if (matches(x,
                R"re(//nvpair\[@id="(.+)-meta_attributes-target-role" and @name="target-role"\])re",
                &m))
        return c.has({"meta", m[1], "target-role"}) ? 0 : 6;
    if (matches(x, R"re(//rsc_location\[@id='(.+)'\])re", &m)) return c.has({"loc", m[1]}) ? 0 : 6;
    if (matches(x, R"re(//node_state\[@id="(.+)"\]//nvpair\[contains\(@id,"fail-count"\)\])re", &m))
        return c.has({"failcount", m[1]}) ? 0 : 6;
    if (matches(x, R"re(//node\[@id="(.+)"\])re", &m)) return c.has({"node", m[1]}) ? 0 : 6;
    if (matches(x, R"re(//rsc_location\[@id="(.+)" and @node="(.+)"\])re", &m))
        return c.has({"loc", m[1], m[2]}) ? 0 : 6;
    // Several ids with one node: for [(@id="a" or @id="b") and (@node="n1")] the groups are the id
    // part and n1, and a line "loc a n1" or "loc b n1" is enough for 0.
    if (matches(x, R"re(//rsc_location\[\((.+)\) and \(@node="(.+)"\)\])re", &m)) {
        // The iterators below walk through ids, so it must be a string of its own that lives as
        // long as the loop.
        std::string ids = m[1], node = m[2];
        // Stops at the next quote, so each id is found on its own; what joins the ids is not
        // looked at.
        std::regex id(R"re(@id="([^"]+)")re");
        for (auto it = std::sregex_iterator(ids.begin(), ids.end(), id);
             it != std::sregex_iterator(); ++it)
            if (c.has({"loc", (*it)[1], node})) return 0;
        return 6;
    }
    return 22;
}

// Erases the run lines of the node and starts the resources nowhere else. The node is the third
// word, out of reach of remove(), which goes by the first words.
void moveOff(Cluster &c, const std::string &node) {
    std::vector<Line> &lines = c.lines();
    lines.erase(std::remove_if(
                    lines.begin(), lines.end(),
                    [&](const Line &l) { return l.size() == 3 && l[0] == "run" && l[2] == node; }),
                lines.end());
}

int cibadmin(Cluster &c, const std::vector<std::string> &a) {
    std::smatch m;
    // The action flags are tested before the plain query, since a delete may carry --xpath too and
    // would otherwise be answered as a question.
    if (hasArg(a, "--create")) {
        std::string xml = argAfter(a, "-X");
        // Fits this one text, blanks and attribute order included; only the id and the node may
        // vary.
        if (!matches(
                xml,
                R"re(<configuration ><constraints ><rsc_location id="(.+)" node="(.+)" rsc="DUMMY_START" score="-INFINITY"/></constraints></configuration>)re",
                &m))
            return 22;
        // Keyed by the id alone, so creating an id again with another node replaces the
        // constraint.
        c.put({"loc", m[1]}, {"loc", m[1], m[2]});
        return 0;
    }
    if (hasArg(a, "--delete")) {
        std::string x = argAfter(a, "--xpath"), xml = argAfter(a, "--crm_xml");
        if (matches(x, R"re(//rsc_location\[@id='(.+)'\])re", &m)) {
            c.remove({"loc", m[1]});
        } else if (matches(xml, R"re(<node uname="(.+)"/>)re", &m)) {
            // A node told to stay keeps its line while the call still returns 0, so only a
            // confirming query shows that the removal did nothing.
            if (!nodeStays(m[1])) c.remove({"node", m[1]});
        } else if (matches(xml, R"re(<node_state uname="(.+)"/>)re", &m)) {
            c.remove({"failcount", m[1]});
        } else {
            return 22;
        }
        return 0;
    }
    if (hasArg(a, "--modify")) return 0;
    if (hasArg(a, "--xpath")) return query(c, argAfter(a, "--xpath"));
    return 22;
}

int crm(Cluster &c, std::vector<std::string> a) {
    // Dropped wherever it stands, so the words can be checked by position. Faults are looked up
    // earlier and still see it.
    a.erase(std::remove(a.begin(), a.end(), "-F"), a.end());
    if (a.size() == 3 && a[0] == "configure" && a[1] == "delete") {
        c.remove({"loc", a[2]});
        return 0;
    }
    if (a.size() != 3 || a[0] != "node") return 22;
    const std::string &node = a[2];
    if (a[1] == "standby") {
        // The resources leave within this call, so the next --locate no longer finds them here;
        // "online" does not bring them back.
        if (!nodeStays(node)) moveOff(c, node);
    } else if (a[1] == "delete") {
        // Only the node line goes; run, loc and failcount lines that name the node stay.
        if (!nodeStays(node)) c.remove({"node", node});
    } else if (a[1] != "online" && a[1] != "clearstate" && a[1] != "fence") {
        return 22;
    }
    return 0;
}

int crmResource(Cluster &c, const std::vector<std::string> &a) {
    std::string rsc = argAfter(a, "--resource");
    if (hasArg(a, "--locate")) {
        bool any = false;
        for (const Line &l : c.lines())
            if (l.size() == 3 && l[0] == "run" && l[1] == rsc) {
                printf("resource %s is running on: %s \n", rsc.c_str(), l[2].c_str());
                any = true;
            }
        // A stopped resource and one the state does not know look the same: no output and 234.
        return any ? 0 : 234;
    }
    if (hasArg(a, "--set-parameter")) {
        std::string name = argAfter(a, "--set-parameter");
        // The first three words are the key, so setting a name again replaces its value.
        c.put({"meta", rsc, name}, {"meta", rsc, name, argAfter(a, "--parameter-value")});
        return 0;
    }
    if (hasArg(a, "--delete-parameter")) {
        c.remove({"meta", rsc, argAfter(a, "--delete-parameter")});
        return 0;
    }
    return 22;
}

int crmNode(Cluster &c, const std::vector<std::string> &a) {
    if (hasArg(a, "--list")) {
        int id = 0;
        // Counts down before anything is printed: with "leave n1 2" the first listing leaves 1 and
        // shows the status n1 has in the state, the second reaches 0 and shows "lost", as do later
        // ones. A loop of its own lets a leave line stand after its node.
        for (Line &l : c.lines()) {
            if (l.size() == 3 && l[0] == "leave" && std::stoi(l[2]) > 0)
                l[2] = std::to_string(std::stoi(l[2]) - 1);
        }
        for (const Line &l : c.lines()) {
            if (l.size() == 3 && l[0] == "node") {
                bool left = c.has({"leave", l[1], "0"});
                // The number is the place among the printed nodes, so it shifts when an earlier
                // node is deleted.
                printf("%d %s %s\n", ++id, l[1].c_str(), left ? "lost" : l[2].c_str());
            } else if (!l.empty() && l[0] == "listline") {
                for (size_t i = 1; i < l.size(); ++i)
                    printf("%s%s", i > 1 ? " " : "", l[i].c_str());
                printf("\n");
            }
        }
        return 0;
    }
    return hasArg(a, "--mesg") || hasArg(a, "-R") ? 0 : 22;
}

}  // namespace

int main(int argc, char **argv) {
    // One program answers for several tools and picks its part by the name it was called by.
    std::string tool = basename(argv[0]);
    std::vector<std::string> args(argv + 1, argv + argc);
    mkdir(kDir, 0755);
    // Held until the process ends, which is after the save, so calls running at once take turns
    // and none saves over another's change.
    int lock = open(kLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) return 70;
    {
        // Logged before the fault lookup, so calls made to fail are recorded too.
        std::ofstream calls(kCalls, std::ios::app);
        calls << tool;
        for (const std::string &arg : args) calls << ' ' << arg;
        calls << '\n';
    }
    int fault = faultStatus(tool, args);
    // Returns before the state is loaded, so a failed command changes nothing. A status below 0
    // counts as no fault.
    if (fault >= 0) return fault;
    Cluster cluster;
    int status = 22;
    if (tool == "cibadmin")
        status = cibadmin(cluster, args);
    else if (tool == "crm")
        status = crm(cluster, args);
    else if (tool == "crm_resource")
        status = crmResource(cluster, args);
    else if (tool == "crm_node")
        status = crmNode(cluster, args);
    else if (tool == "corosync-objctl")
        status = hasArg(args, "-d") ? 0 : 22;
    else if (tool == "IPaddr2")
        status = args.size() == 1 && (args[0] == "start" || args[0] == "stop") ? 0 : 22;
    // Even a listing is saved, because the leave countdown must last from one process to the next.
    cluster.save();
    return status;
}
