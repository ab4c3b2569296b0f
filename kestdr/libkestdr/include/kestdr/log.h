// The DR layer's own log ("/var/log/kestdr.log") and notifications; every
// line also goes to syslog. Sessions and passwords never reach either.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace KestDR {

class KestDRLog {
public:
    static const char *const DEFAULT_PATH;  // "/var/log/kestdr.log"
    enum Level { LEVEL_INFO = 1, LEVEL_WARN = 2, LEVEL_ERR = 3 };

    // One line: time, level, category, event and the arguments joined by " ".
    static bool AddLog(int level, int category, int event, const std::vector<std::string> &args);
    static void SetPath(const std::string &path);
    static const std::string &GetPath();
};

class NotifyInfo {
public:
    // An id of letters, digits, "_" and "." only.
    bool SetId(const std::string &id);
    bool AddField(const std::string &key, const std::string &value);
    const std::string &GetId() const { return id_; }
    const std::map<std::string, std::string> &GetFields() const { return fields_; }

private:
    std::string id_;
    std::map<std::string, std::string> fields_;
};

// Writes the notification to the DR log and syslog.
bool Notify(const NotifyInfo &info);

}  // namespace KestDR
