/*
 * Serves pipe opens from a table of program names and texts: both open functions go through start,
 * which returns an in-memory stream and records it until WLIBCPclose takes it back. An output must
 * be set before its program is opened, and streams already open keep their text when the table
 * changes.
 */
#include "popen_stand_in.h"

#include <cstdarg>
#include <cstdio>
#include <map>

#include "fuzz_support.h"
#include "kestcore/proc.h"

namespace {

std::map<std::string, std::string> gOutputs;
std::map<FILE *, std::string> gOpen;  // the text each open stream reads

FILE *start(const char *path, const char *mode) {
    if (path == nullptr || mode == nullptr || mode[0] != 'r') return nullptr;
    std::string name = path;
    // "/usr/bin/tool" gives "tool"; without a slash, npos + 1 wraps to 0 and the whole name stays.
    name = name.substr(name.rfind('/') + 1);
    auto output = gOutputs.find(name);
    if (output == gOutputs.end()) return nullptr;
    // fmemopen reads from the buffer in place: each stream keeps its own copy.
    std::string text = output->second;
    // The extra byte leaves room for the terminating null and keeps the size above zero for an
    // empty output.
    FILE *stream = fmemopen(nullptr, text.size() + 1, "w+");
    TidewellFuzz::mustSucceed(stream != nullptr, "fmemopen");
    fwrite(text.data(), 1, text.size(), stream);
    // Without this the reader would start at the end of the text just written.
    rewind(stream);
    gOpen[stream] = text;
    return stream;
}

}  // namespace

namespace TidewellFuzz {

void setProgramOutput(const std::string &program, const std::string &output) {
    gOutputs[program] = output;
}

void clearProgramOutputs() { gOutputs.clear(); }

}  // namespace TidewellFuzz

FILE *WLIBCPopenv(const char *path, const char *mode, char *const[]) { return start(path, mode); }

FILE *WLIBCPopen(const char *path, const char *mode, ...) { return start(path, mode); }

int WLIBCPclose(FILE *stream) {
    auto open = gOpen.find(stream);
    if (open == gOpen.end()) TidewellFuzz::finding("a stream closed that no popen gave");
    gOpen.erase(open);
    fclose(stream);
    return 0;
}
