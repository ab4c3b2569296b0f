/*
 * Feeds a file's lines to a visitor one at a time until it stops, gives up or the lines run out.
 */
#include "file_lines.h"

#include "kestcore_internal.h"

namespace kestcore {

LinesEnd forEachFileLine(const char *path,
                         const std::function<LineStep(char *line, size_t len)> &visit) {
    File in(fopen(path, "re"));
    if (!in) return LinesEnd::OpenFailed;
    LineReader reader(in.get());
    while (char *line = reader.next()) {
        LineStep step = visit(line, static_cast<size_t>(reader.length()));
        if (step == LineStep::Fail) return LinesEnd::Failed;
        if (step == LineStep::Stop) return LinesEnd::Done;
    }
    // The loop ends the same way at the end of the file and on a read error; failed() tells them
    // apart.
    return reader.failed() ? LinesEnd::ReadFailed : LinesEnd::Done;
}

}  // namespace kestcore
