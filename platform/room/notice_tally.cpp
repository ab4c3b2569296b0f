/*
 * Limits how often lines of one kind reach the sink: Note writes a kind's first line at once and
 * only counts the rest until the interval ends. The counts go out through WriteCount, which zeroes
 * them so that none is written twice. No timer runs here, so a count waits until a later call, or
 * the destructor, writes it.
 */
#include "room/notice_tally.h"

#include <utility>

namespace room {

// A max_kinds of 0 becomes 1, because Note must hold the kind it has just written.
NoticeTally::NoticeTally(Clock::duration interval, Sink sink, size_t max_kinds)
    : interval_(interval), sink_(std::move(sink)), max_kinds_(max_kinds == 0 ? 1 : max_kinds) {}

NoticeTally::~NoticeTally() { FlushAll(); }

void NoticeTally::WriteCount(Pending &p) {
    if (p.count == 0) return;
    if (sink_) sink_(p.level, std::to_string(p.count) + " more " + p.summary);
    p.count = 0;
}

void NoticeTally::Note(const std::string &kind, int level, const std::string &line,
                       const std::string &summary, Clock::time_point now) {
    auto it = kinds_.find(kind);
    // Counted notices do not extend the interval: with 60 seconds, one at 59 is counted and one at
    // 60 opens a new interval.
    if (it != kinds_.end() && now - it->second.opened < interval_) {
        ++it->second.count;
        return;
    }
    if (it != kinds_.end()) {
        WriteCount(it->second);
    } else {
        if (kinds_.size() >= max_kinds_) Flush(now);
        // Still full: every kind is within its interval. Write their counts and
        // start over rather than grow.
        if (kinds_.size() >= max_kinds_) FlushAll();
        it = kinds_.emplace(kind, Pending()).first;
    }
    Pending &p = it->second;
    p.opened = now;
    p.level = level;
    p.summary = summary;
    if (sink_) sink_(level, line);
}

void NoticeTally::Flush(Clock::time_point now) {
    for (auto it = kinds_.begin(); it != kinds_.end();) {
        if (now - it->second.opened < interval_) {
            ++it;
            continue;
        }
        WriteCount(it->second);
        it = kinds_.erase(it);
    }
}

NoticeTally::Clock::time_point NoticeTally::NextFlush() const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto &[kind, p] : kinds_) {
        // Kinds with nothing counted set no deadline; time_point::max() tells the caller that no
        // count is waiting.
        if (p.count > 0 && p.opened + interval_ < next) next = p.opened + interval_;
    }
    return next;
}

void NoticeTally::WriteCounts() {
    // The entries stay, so each kind's interval runs on.
    for (auto &[kind, p] : kinds_) WriteCount(p);
}

void NoticeTally::FlushAll() {
    for (auto &[kind, p] : kinds_) WriteCount(p);
    kinds_.clear();
}

}  // namespace room
