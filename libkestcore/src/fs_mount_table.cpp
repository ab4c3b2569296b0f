/*
 * Walks /proc/mounts and hands each usable line to a callback. A line is split and decoded in
 * place, so a MountLine holds pointers into that line, not copies. Lines with fewer than four
 * fields are passed over, and a visitor that stops early still counts as success.
 */
#include "fs_mount_table.h"

#include <stdio.h>
#include <string.h>

#include "kestcore_internal.h"

namespace kestcore {

namespace {

constexpr size_t kLineBuffer = 4096;

// Decodes the table's octal escapes in place.
void decodeField(char *field) {
    char *out = field;
    for (const char *in = field; *in; ++in) {
        // The escape \040 becomes 0*64 + 4*8 + 0 = 32, a space. A first digit of at most 3 keeps
        // the value within a byte, and the tests stop at the terminating NUL before reading past
        // it.
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' &&
            in[3] >= '0' && in[3] <= '7') {
            *out++ = static_cast<char>((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
            in += 3;
            continue;
        }
        *out++ = *in;
    }
    *out = '\0';
}

bool parseLine(char *line, MountLine *m) {
    char *cursor = line;
    char *fields[4];
    for (char *&field : fields) {
        do {
            // strsep yields an empty field between adjacent separators, which the loop skips.
            field = strsep(&cursor, " \t\n");
        } while (field && !*field);
        if (!field) return false;
        // Decoding comes after the split, so a decoded blank cannot cut a field in two.
        decodeField(field);
    }
    *m = {fields[0], fields[1], fields[2], fields[3]};
    return true;
}

}  // namespace

bool mountIsReadOnly(const MountLine &m) {
    return strncmp(m.options, "ro", 2) == 0 || strstr(m.options, "corrupt") != nullptr;
}

bool forEachMount(const std::function<bool(const MountLine &m)> &visit) {
    File table(fopen("/proc/mounts", "re"));
    if (!table) return false;
    LineReader reader(table.get());
    while (char *line = reader.next()) {
        if (static_cast<size_t>(reader.length()) >= kLineBuffer) continue;
        MountLine m;
        if (!parseLine(line, &m)) continue;
        if (!visit(m)) break;
    }
    return true;
}

}  // namespace kestcore
