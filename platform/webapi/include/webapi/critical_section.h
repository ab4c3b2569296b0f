// The privilege section of the web API plug-ins: a library call runs with
// effective user and group 0, and the ids in effect before are restored
// afterwards. Entering and leaving log to LOG_AUTH with the file and line of
// the entry or exit.
//
//   {
//       KEST_CRITICAL_SECTION(section);
//       ret = call();
//   }   // left here; or section.Leave(__FILE_NAME__, __LINE__) earlier
#pragma once

#include <sys/types.h>

#include <string>

namespace KestWebAPIFrame {

struct CriticalSectionIds {
    uid_t euid = 0;
    gid_t egid = 0;
};

// Saves the effective ids and switches them to 0. A failed switch is logged,
// leaves errno at EPERM and the caller goes on with the ids in effect;
// otherwise errno is 0.
void EnterCriticalSection(CriticalSectionIds &saved, const char *file, int line);
// Restores the saved ids; errno as for entering.
void LeaveCriticalSection(const CriticalSectionIds &saved, const char *file, int line);

// Enters on construction and leaves once: at Leave() or at destruction.
class CriticalSection {
public:
    CriticalSection(const char *file, int line);
    ~CriticalSection();
    CriticalSection(const CriticalSection &) = delete;
    CriticalSection &operator=(const CriticalSection &) = delete;

    void Leave(const char *file, int line);

private:
    CriticalSectionIds saved_;
    const char *file_;
    int line_;
    bool left_ = false;
};

// The validator of every text parameter: at least one character.
bool IsNotEmpty(const std::string &text);

}  // namespace KestWebAPIFrame

#define KEST_CRITICAL_SECTION(name) KestWebAPIFrame::CriticalSection name(__FILE_NAME__, __LINE__)
