#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace room {

// Sums repeated notices of a kind into one counted line per interval, so that a
// flood of the same event cannot grow a log without bound. The first notice of a
// kind in an interval is written at once; later ones in that interval are only
// counted, and "<N> more <summary>" is written when the interval ends (Flush) or
// at the next notice of the kind after it. The number of kinds held is bounded.
class NoticeTally {
public:
    using Clock = std::chrono::steady_clock;
    // Receives the level given with the notice and the line to write.
    using Sink = std::function<void(int level, const std::string &line)>;

    NoticeTally(Clock::duration interval, Sink sink, size_t max_kinds = 64);
    ~NoticeTally();  // writes what is still counted
    NoticeTally(const NoticeTally &) = delete;
    NoticeTally &operator=(const NoticeTally &) = delete;

    // A notice of `kind`: `line` is written when it opens an interval, else it is
    // counted under `summary` (e.g. "connections closed at their deadline").
    void Note(const std::string &kind, int level, const std::string &line,
              const std::string &summary, Clock::time_point now = Clock::now());
    // Writes the counts of every interval that has ended by `now` and forgets
    // the kinds whose interval ended.
    void Flush(Clock::time_point now = Clock::now());
    // When the next Flush has something to write; Clock::time_point::max() if never.
    Clock::time_point NextFlush() const;
    // Writes every count now, ended or not.
    void FlushAll();
    // Writes every count now but keeps each kind's interval: later notices of
    // the kind within it are still only counted (a short-lived holder of
    // something writes its counts when it lets go).
    void WriteCounts();
    // Drops every kind and count unwritten: a forked child's copy of its
    // parent's counts is the parent's to write.
    void Forget() { kinds_.clear(); }

    Clock::duration interval() const { return interval_; }
    void set_interval(Clock::duration interval) { interval_ = interval; }

private:
    struct Pending {
        Clock::time_point opened;
        int level = 0;
        std::string summary;
        unsigned long count = 0;
    };
    void WriteCount(Pending &p);

    Clock::duration interval_;
    Sink sink_;
    size_t max_kinds_;
    std::map<std::string, Pending> kinds_;
};

}  // namespace room
