/*
 * Raises the effective user and group to 0 for a stretch of code and puts the former ones back
 * afterwards. Entering records the current ids and leaving restores them; the CriticalSection
 * object ties both to a scope. Real and saved ids are passed as -1 and stay unchanged. Both steps
 * report through errno: 0 on success, EPERM on failure.
 */
#include "webapi/critical_section.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace KestWebAPIFrame {

namespace {

void logSwitched(const char *file, int line, const char *what, int a, int b, int c) {
    syslog(LOG_AUTH | LOG_INFO, "%s:%d WARNING: set%s(%d, %d, %d)", file, line, what, a, b, c);
}

void logFailed(const char *file, int line, const char *what, int a, int b, int c,
               const char *section) {
    char buf[1024];
    // errno is read before syslog can change it. The GNU strerror_r may return text outside `buf`,
    // so the returned pointer is used.
    const char *text = strerror_r(errno, buf, sizeof(buf));
    syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: set%s(%d, %d, %d) [%s]", file, line, what, a, b, c,
           text);
    syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: %s", file, line, section);
    errno = EPERM;
}

const char *const kEnter = "ENTERCriticalSection";
const char *const kLeave = "LEAVECriticalSection";

}  // namespace

// Without privilege, a process can only switch to an id it holds as real, effective or saved id,
// so 0 must be among them.
void EnterCriticalSection(CriticalSectionIds &saved, const char *file, int line) {
    saved.euid = geteuid();
    saved.egid = getegid();
    if (saved.egid != 0) {
        if (setresgid(-1, 0, -1) != 0) return logFailed(file, line, "resgid", -1, 0, -1, kEnter);
        logSwitched(file, line, "resgid", -1, 0, -1);
    }
    if (saved.euid != 0) {
        if (setresuid(-1, 0, -1) != 0) return logFailed(file, line, "resuid", -1, 0, -1, kEnter);
        logSwitched(file, line, "resuid", -1, 0, -1);
    }
    errno = 0;
}

void LeaveCriticalSection(const CriticalSectionIds &saved, const char *file, int line) {
    const int egid = static_cast<int>(saved.egid);
    const int euid = static_cast<int>(saved.euid);
    // Taken before any id changes, since the first step below would alter the answer. From 0/0
    // back to 1000/1000, the group is set first and the user last.
    const bool uidChanged = geteuid() != saved.euid;
    // Only user 0 may set the group back.
    if (uidChanged) {
        if (setresuid(-1, 0, -1) != 0) return logFailed(file, line, "resuid", -1, 0, -1, kLeave);
        logSwitched(file, line, "resuid", -1, 0, -1);
    }
    if (getegid() != saved.egid) {
        if (setresgid(-1, saved.egid, -1) != 0)
            return logFailed(file, line, "resgid", -1, egid, -1, kLeave);
        if (saved.egid == 0) logSwitched(file, line, "resgid", -1, 0, -1);
    }
    if (uidChanged) {
        if (setresuid(-1, saved.euid, -1) != 0)
            return logFailed(file, line, "resuid", -1, euid, -1, kLeave);
        if (saved.euid == 0) logSwitched(file, line, "resuid", -1, 0, -1);
    }
    errno = 0;
}

CriticalSection::CriticalSection(const char *file, int line) : file_(file), line_(line) {
    EnterCriticalSection(saved_, file, line);
}

// Leaving overwrites errno, so code that needs an errno from inside the section must copy it
// before the scope ends.
CriticalSection::~CriticalSection() {
    if (!left_) LeaveCriticalSection(saved_, file_, line_);
}

void CriticalSection::Leave(const char *file, int line) {
    if (left_) return;
    // Set before the ids are restored, so the destructor does not try a second time even if this
    // attempt fails.
    left_ = true;
    LeaveCriticalSection(saved_, file, line);
}

bool IsNotEmpty(const std::string &text) { return !text.empty(); }

}  // namespace KestWebAPIFrame
