// Shared pieces of the cluster resource manager commands.
#pragma once

#include <initializer_list>
#include <vector>

#include "cluster_internal.h"
#include "kestcore/proc.h"

namespace kestcluster {

constexpr char kCrmIP[] = "IP";
constexpr char kDummyStart[] = "DUMMY_START";
constexpr char kDummyEnd[] = "DUMMY_END";
constexpr char kInfoSet[] = "INFO_SET";
constexpr char kConfSync[] = "CONF_SYNC";
constexpr char kCheckpointLast[] = "CHECKPOINT_LAST";
constexpr char kDrbd[] = "DRBD";
constexpr int kCrmLockTimeout = 10;

// Runs the program (the first argument) with its standard streams on
// /dev/null and waits: its exit status, -1 when it could not run or was killed.
int crmRunWait(std::initializer_list<const char *> args);

// The same through the library's plain runner with its fork flags 0xBB.
template <typename... Args>
int crmExec(const char *path, Args... args) {
    return WLIBCExecl(path, WLIBC_EXEC_FLAGS, args..., static_cast<char *>(nullptr));
}

// A node's host name that may go into XPath and XML texts; false (logged as
// the caller says) otherwise.
bool crmHostGet(int nodeType, char (&host)[HA_HOSTNAME_SIZE]);

// The crm operation lock, held for the life of the object; a lock that
// cannot be taken is logged with the given text and the work goes on.
class CrmLock {
public:
    explicit CrmLock(const char *failureText);
    ~CrmLock();
    CrmLock(const CrmLock &) = delete;
    CrmLock &operator=(const CrmLock &) = delete;

private:
    FILE *stream_ = nullptr;
};

}  // namespace kestcluster
