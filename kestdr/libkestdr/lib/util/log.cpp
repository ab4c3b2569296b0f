/*
 * Formats log entries and notifications as single lines and hands them to one writer, which sends
 * each line to syslog and then appends it with a local time stamp to the log file. The file's path
 * is shared by the whole process. The results speak for the file alone: syslog reports nothing
 * back.
 */
#include "kestdr/log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <ctime>

namespace KestDR {

const char *const KestDRLog::DEFAULT_PATH = "/var/log/kestdr.log";

namespace {

// Created on first use, so logging works even from the initialization of other static objects.
std::string &logPath() {
    static std::string path = KestDRLog::DEFAULT_PATH;
    return path;
}

// One line, no control characters: a value can never forge a second line.
std::string clean(const std::string &text) {
    std::string out;
    for (char c : text) out += std::iscntrl(static_cast<unsigned char>(c)) ? ' ' : c;
    return out;
}

bool writeLine(const std::string &line, int priority) {
    syslog(priority, "%s", line.c_str());
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm tm;
    strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", localtime_r(&now, &tm));
    const std::string text = std::string(stamp) + " " + line + "\n";
    // The file is opened for each line, so a changed path or a rotated file takes effect at once.
    // A symbolic link as the last part of the path is refused.
    const int fd =
        open(logPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A partly written line counts as a failure.
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

const char *levelWord(int level) {
    switch (level) {
        case KestDRLog::LEVEL_WARN:
            return "WARN";
        case KestDRLog::LEVEL_ERR:
            return "ERR";
        default:
            return "INFO";
    }
}

}  // namespace

void KestDRLog::SetPath(const std::string &path) { logPath() = path; }

const std::string &KestDRLog::GetPath() { return logPath(); }

bool KestDRLog::AddLog(int level, int category, int event, const std::vector<std::string> &args) {
    std::string line = std::string("[") + levelWord(level) +
                       "] category=" + std::to_string(category) + " event=" + std::to_string(event);
    for (const std::string &a : args) line += " " + clean(a);
    return writeLine(line, level == LEVEL_ERR    ? LOG_ERR
                           : level == LEVEL_WARN ? LOG_WARNING
                                                 : LOG_INFO);
}

bool NotifyInfo::SetId(const std::string &id) {
    if (id.empty()) return false;
    // Notify prints the id without passing it through clean, so its characters are limited here.
    for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return false;
    id_ = id;
    return true;
}

bool NotifyInfo::AddField(const std::string &key, const std::string &value) {
    if (key.empty()) return false;
    // A repeated key replaces the earlier value.
    fields_[key] = value;
    return true;
}

bool Notify(const NotifyInfo &info) {
    if (info.GetId().empty()) return false;
    std::string line = "[NOTIFY] " + info.GetId();
    for (const auto &f : info.GetFields()) line += " " + clean(f.first) + "=" + clean(f.second);
    return writeLine(line, LOG_NOTICE);
}

}  // namespace KestDR
