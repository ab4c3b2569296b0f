/*
 * Turns the argument words into a CommandLine, choosing one parser by the first word. Each parser
 * pulls words one at a time from a Words walker, telling it which letters take a value and which
 * stand alone, and fills its own part of the result. The subcommand is set last, after the checks
 * on the whole line, so a result stays Stock until its arguments have passed. A false return
 * carries its message in error, while true with Stock leaves the words to the stock program.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdlib>

namespace TidewellBtrfs {

namespace {

constexpr uint64_t kDefaultCheckpointBytes = 1ull << 30;

// Takes decimal digits only, because strtoull by itself would skip blanks and accept a sign,
// turning "-1" into 18446744073709551615. On false, out keeps its old value.
bool parseCount(const std::string &text, uint64_t &out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE would
    // refuse a good number.
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    out = value;
    return true;
}

// Walks the words after the subcommand: "-x" flags, "-x VALUE" options (also
// "-xVALUE"), clustered flags such as "-vv", and positional words anywhere.
class Words {
public:
    // Keeps a reference, so args must outlive the walker.
    Words(const std::vector<std::string> &args) : args_(args) {}
    // Gives false only when the words run out. A refused option is still a true return, with
    // option '?' and error filled in, so the caller's switch has to catch it in its default
    // branch. For "-vv" the first call gives 'v' and leaves "v" in cluster_, which the second call
    // hands out before it reads another word.
    bool next(char &option, std::string &value, bool &positional, const std::string &withValue,
              const std::string &flags, std::string &error) {
        if (!cluster_.empty()) {
            option = cluster_[0];
            cluster_.erase(0, 1);
            positional = false;
            return true;
        }
        if (index_ >= args_.size()) return false;
        const std::string &word = args_[index_++];
        positional = false;
        // A lone "-" is shorter than two characters and so counts as positional.
        if (onlyPositional_ || word.size() < 2 || word[0] != '-') {
            positional = true;
            value = word;
            return true;
        }
        if (word == "--") {
            onlyPositional_ = true;
            return next(option, value, positional, withValue, flags, error);
        }
        option = word[1];
        if (withValue.find(option) != std::string::npos) {
            // "-k5" yields 5 from the same word, and "-k 5" takes the next word, even one that
            // begins with a dash.
            if (word.size() > 2) {
                value = word.substr(2);
            } else if (index_ < args_.size()) {
                value = args_[index_++];
            } else {
                error = std::string("option -") + option + " needs a value";
                option = '?';
            }
            return true;
        }
        // Only flags may be clustered: with send, "-ep" is refused as unknown, because p takes a
        // value and is not in flags.
        if (flags.find(option) == std::string::npos) return unknown(word, option, error);
        for (size_t i = 2; i < word.size(); ++i) {
            if (flags.find(word[i]) == std::string::npos) return unknown(word, option, error);
            cluster_ += word[i];
        }
        return true;
    }

    // Whether the last refusal was an option this tool does not know.
    bool sawUnknown() const { return sawUnknown_; }

private:
    bool unknown(const std::string &word, char &option, std::string &error) {
        error = "unknown option " + word;
        option = '?';
        sawUnknown_ = true;
        return true;
    }

    const std::vector<std::string> &args_;
    bool sawUnknown_ = false;
    size_t index_ = 1;  // past the subcommand
    std::string cluster_;
    bool onlyPositional_ = false;
};

bool parseSend(const std::vector<std::string> &args, CommandLine &out, std::string &error) {
    Words words(args);
    char option;
    std::string value;
    bool positional;
    std::vector<std::string> subvolumes;
    while (words.next(option, value, positional, "kpc", "e", error)) {
        if (positional) {
            subvolumes.push_back(value);
            continue;
        }
        switch (option) {
            case 'e':
                break;  // one subvolume per stream: nothing to leave out
            case 'k':
                if (!parseCount(value, out.send.skip)) return error = "bad count " + value, false;
                break;
            case 'p':
                out.send.parent = value;
                break;
            case 'c':
                out.send.clones.push_back(value);
                break;
            default:
                // Options only stock send knows (-q, --help, ...) are its to handle.
                if (words.sawUnknown()) {
                    // Drops what was parsed so far, which puts the subcommand back to Stock. A
                    // missing value does not count as unknown and stays an error.
                    out = CommandLine{};
                    return true;
                }
                return false;
        }
    }
    if (subvolumes.size() != 1) return error = "send takes exactly one subvolume", false;
    out.send.subvolume = subvolumes[0];
    out.subcommand = Subcommand::Send;
    return true;
}

bool parseReceive(const std::vector<std::string> &args, CommandLine &out, std::string &error) {
    Words words(args);
    char option;
    std::string value;
    bool positional, counting = false, sizeGiven = false;
    std::vector<std::string> directories;
    ReceiveOptions &r = out.receive;
    // Set before the loop so that -s can override it. sizeGiven tells a given size from this
    // default, which is accepted without -S.
    r.checkpointBytes = kDefaultCheckpointBytes;
    while (words.next(option, value, positional, "SsG", "ve", error)) {
        if (positional) {
            directories.push_back(value);
            continue;
        }
        switch (option) {
            case 'v':
                ++r.verbosity;
                break;
            case 'e':
                break;  // always: one subvolume, and done at its end command
            case 'S':
                r.backupDirectory = value;
                break;
            case 's':
                if (!parseCount(value, r.checkpointBytes))
                    return error = "bad size " + value, false;
                sizeGiven = true;
                break;
            case 'G':
                counting = true;
                out.countPath = value;
                break;
            default:
                return false;
        }
    }
    // Comes before the directory and -s checks, which do not apply to counting.
    if (counting) {
        if (!directories.empty()) return error = "-G takes no directory", false;
        out.subcommand = Subcommand::ReceiveCount;
        return true;
    }
    if (directories.size() != 1) return error = "receive takes exactly one directory", false;
    if (sizeGiven && r.backupDirectory.empty()) return error = "-s needs -S", false;
    r.destination = directories[0];
    out.subcommand = Subcommand::Receive;
    return true;
}

bool parseSendSize(const std::vector<std::string> &args, CommandLine &out, std::string &error) {
    Words words(args);
    char option;
    std::string value;
    bool positional;
    while (words.next(option, value, positional, "pc", "", error)) {
        if (positional) {
            out.size.snapshots.push_back(value);
            continue;
        }
        switch (option) {
            case 'p':
                out.size.parent = value;
                break;
            case 'c':
                out.size.clones.push_back(value);
                break;
            default:
                return false;
        }
    }
    if (out.size.snapshots.empty()) return error = "send-size needs a snapshot", false;
    out.subcommand = Subcommand::SendSize;
    return true;
}

}  // namespace

bool parseCommandLine(const std::vector<std::string> &args, CommandLine &out, std::string &error) {
    out = CommandLine{};
    // An empty line or an unlisted first word leaves out as Stock and counts as success.
    if (args.empty()) return true;
    if (args[0] == "send") return parseSend(args, out, error);
    if (args[0] == "receive") return parseReceive(args, out, error);
    if (args[0] == "send-size") return parseSendSize(args, out, error);
    return true;
}

}  // namespace TidewellBtrfs
