// The calling thread's error record, shared by the accessors.
#pragma once

namespace kestcore {

struct ErrorRecord {
    int code;
    const char *file;
    int line;
};

ErrorRecord &threadErrorRecord();

}  // namespace kestcore
