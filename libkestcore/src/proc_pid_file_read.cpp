#include "kestcore/proc.h"
#include "kestcore_internal.h"

// The pid of the file; 0 when its content is not a number; -1 when the path
// is null or the file cannot be opened.
int WLIBCProcPidFileRead(const char *path) {
    if (!path) return -1;
    kestcore::File f(fopen(path, "re"));
    if (!f) return -1;
    unsigned int pid = 0;
    if (fscanf(f.get(), "%u\n", &pid) != 1) return 0;
    return static_cast<int>(pid);
}
