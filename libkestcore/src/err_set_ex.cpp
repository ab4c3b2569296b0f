#include "error_record.h"
#include "kestcore/error.h"

namespace kestcore {

// Zero at thread start; a forked child inherits the forking thread's copy.
static thread_local ErrorRecord tRecord = {0, nullptr, 0};

ErrorRecord &threadErrorRecord() { return tRecord; }

}  // namespace kestcore

void WLIBCErrSetEx(int code, const char *file, int line) {
    kestcore::ErrorRecord &r = kestcore::threadErrorRecord();
    r.code = code;
    r.file = file;
    r.line = line;
}
