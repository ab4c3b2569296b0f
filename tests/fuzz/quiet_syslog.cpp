// Log lines are formatted as the system would (so a bad format argument is
// still a finding) and dropped: with no log daemon, the C library would write
// each one to the console, which takes longer than the code under test.
// Linked into every target, these take the place of the C library's own.
#include <syslog.h>

#include <cstdarg>
#include <cstdio>

namespace {

void format(const char *text, va_list ap) {
    char line[2048];
    vsnprintf(line, sizeof(line), text, ap);
}

}  // namespace

extern "C" {

void openlog(const char *, int, int) {}

void closelog(void) {}

void vsyslog(int, const char *text, va_list ap) { format(text, ap); }

void syslog(int, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    format(text, ap);
    va_end(ap);
}

void __vsyslog_chk(int, int, const char *text, va_list ap) { format(text, ap); }

void __syslog_chk(int, int, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    format(text, ap);
    va_end(ap);
}

}  // extern "C"
