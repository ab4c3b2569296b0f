// Private helpers of the cluster library's source files.
#pragma once

#include <syslog.h>

#include <functional>

#include "kestcore/cluster.h"
#include "kestcore/hash.h"
#include "kestcore/list.h"
#include "kestcore_internal.h"

// Each source file defines kSource, its module name: log lines and the error
// record carry it.
#define HA_LOG(priority, level, fmt, ...) \
    HALogPrint((priority), "[HA-%s] %s:%d: " fmt, (level), kSource, __LINE__, ##__VA_ARGS__)
#define HA_ERR(fmt, ...) HA_LOG(LOG_ERR, "ERROR", fmt, ##__VA_ARGS__)
#define HA_WARN(fmt, ...) HA_LOG(LOG_WARNING, "WARN", fmt, ##__VA_ARGS__)
#define HA_NOTICE(fmt, ...) HA_LOG(LOG_NOTICE, "NOTICE", fmt, ##__VA_ARGS__)
#define HA_INFO(fmt, ...) HA_LOG(LOG_INFO, "INFO", fmt, ##__VA_ARGS__)
#define HA_DEBUG(fmt, ...) HA_LOG(LOG_DEBUG, "DEBUG", fmt, ##__VA_ARGS__)

namespace kestcluster {

// Line format of values written into "ha.conf" and "/tmp/.ha.status".
constexpr char kQuotedLineFormat[] = "%s=\"%s\"\n";

// A value holding a line break would add lines, and so keys, to a file.
bool hasLineBreak(const char *value);

// Files under "/tmp" steer what root does and anyone may plant them: such a
// file may be read only when it is root's own (kestcore/root_own.h). It is
// opened once and what was opened is tested; path() names that very file
// through the descriptor, for readers that take a name, so no later swap
// of the name reaches them.
class TmpFileOpened {
public:
    explicit TmpFileOpened(const char *path);
    bool ok() const { return fd_.get() >= 0; }
    const char *path() const { return path_; }

private:
    kestcore::Fd fd_;
    char path_[32] = {};
};
// Sets one key in such a file; one that is not root's own gives way to a new
// file of root's holding that line. 1, or -1 with the error record set.
int tmpFileSetKey(const char *path, const char *key, const char *value, const char *format);

// Looks a key up: 1 found (value copied into a HA_CONF_VALUE_SIZE buffer),
// 0 absent (a missing file included), -1 on failure; failures are logged.
int confFileValueLookup(const char *path, const char *key, char *buf);

// Reads the keys that addKeys puts into the list it is given, all in one pass
// of the file, into *values: 1 read, 0 the file is missing (*values stays
// null), -1 on failure (logged). Each key then answers through
// confValueCopy as confFileValueLookup would answer for it alone.
int confFileValuesRead(const char *path, const std::function<bool(PWLIBSZLIST *)> &addKeys,
                       kestcore::Malloced<WLIBSZHASH> *values);
// A value read, copied into a HA_CONF_VALUE_SIZE buffer: 1, or -1 when it
// does not fit (logged).
int confValueCopy(const char *value, char *buf);

// Every wait of the cluster library; test programs link a clock of their own
// in its place.
void sleepSeconds(unsigned int seconds);

// Names go into XPath and XML texts between quotes: one holding a quote,
// "<", ">" or "&" would change the query or the element.
bool xmlNameSafe(const char *name);
// Host names become file names: only a single path component may.
bool pathComponentSafe(const char *name);

// Raises the calling process for the life of the object when it is a storage
// web API handler and HA runs; the saved values come back when it ends.
class PriorityRaise {
public:
    PriorityRaise();
    ~PriorityRaise();
    PriorityRaise(const PriorityRaise &) = delete;
    PriorityRaise &operator=(const PriorityRaise &) = delete;
    bool raised() const { return raised_; }

private:
    bool raised_ = false;
    int nice_ = 0;
    int ioPriority_ = 0;
    int oomScoreAdj_;
    int oomAdj_;
};

}  // namespace kestcluster
