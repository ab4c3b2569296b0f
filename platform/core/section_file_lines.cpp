/*
 * Parses, edits and rewrites text files of "[name]" sections and key=value lines as a vector of
 * lines without line feeds. For a rewrite, one HeldFileRewrite opens the file, its content is
 * split, the caller's edit changes the vector, and the joined text goes back to the same object to
 * be replaced. Plain reading takes a separate path under the same size limit.
 */
#include "section_file_lines.h"

#include <kestcore/kestcore.h>
#include <syslog.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "held_file_rewrite.h"
#include "room/log_text.h"

namespace SectionFile {

namespace {

// Blanks go first, then one pair of quotes, so blanks inside the quotes survive. A lone quote is
// too short to be a pair and stays.
std::string trim(const std::string &text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::string out = text.substr(begin, end - begin);
    if (out.size() >= 2 && out.front() == '"' && out.back() == '"') {
        out = out.substr(1, out.size() - 2);
    }
    return out;
}

}  // namespace

bool sectionName(const std::string &line, std::string &name) {
    if (line.empty() || line[0] != '[') return false;
    size_t last = line.find_last_not_of(" \t\r\n\v\f");
    if (last == std::string::npos || line[last] != ']') return false;
    // In "[a]b]" last is 4, so the name is "a]b"; "[]" gives an empty name and still counts as a
    // section line.
    name = line.substr(1, last - 1);
    return true;
}

bool keyValue(const std::string &line, std::string &key, std::string &value) {
    if (line.empty() || line[0] == ';' || line[0] == '#') return false;
    // The first "=" splits, so "a=b=c" has the value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return !key.empty();
}

bool readLines(const char *path, std::vector<std::string> &lines) {
    FILE *f = fopen(path, "re");
    if (f == nullptr) return false;
    // Bounded as the writer's reading is: no such file is larger.
    const size_t max = static_cast<size_t>(HeldFileRewrite::kMaxBytes);
    std::string text;
    char buf[65536];
    size_t n;
    bool ok = true;
    while (ok && (n = fread(buf, 1, sizeof buf, f)) > 0) {
        // The chunk that would cross the limit is dropped, so text never grows past max.
        ok = text.size() + n <= max;
        text.append(buf, ok ? n : 0);
    }
    ok = ok && !ferror(f);
    fclose(f);
    // Assigned only after a complete read: on failure the caller's vector keeps what it held.
    if (ok) lines = splitLines(text);
    return ok;
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A final line feed starts no further line: "a\n\nb\n" gives "a", "" and "b", and an empty
    // text gives none.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string joinLines(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// The old section line is dropped with its body, comments included, up to the next section line,
// so block must bring its own "[name]" line. Later sections of the same name go without a second
// copy of block.
bool replaceSection(std::vector<std::string> &lines, const std::string &section,
                    const std::vector<std::string> *block) {
    std::vector<std::string> out;
    bool found = false;
    bool skipping = false;
    for (const std::string &line : lines) {
        std::string name;
        if (sectionName(line, name)) {
            skipping = name == section;
            if (skipping && !found && block != nullptr)
                out.insert(out.end(), block->begin(), block->end());
            found = found || skipping;
        }
        if (!skipping) out.push_back(line);
    }
    if (!found && block != nullptr) out.insert(out.end(), block->begin(), block->end());
    lines = std::move(out);
    return found;
}

namespace {

// The path in the words may hold control characters, so they are escaped before logging. line is
// the caller's, so the log shows which step refused.
int refuse(const HeldFileRewrite &file, int code, const char *source, int line) {
    syslog(LOG_ERR, "%s:%d %s", __FILE_NAME__, line, room::EscapeControls(file.words()).c_str());
    WLIBCErrSetEx(code, source, line);
    return -1;
}

}  // namespace

int rewriteLines(const char *path, const char *source, bool mustExist,
                 const std::function<bool(std::vector<std::string> &)> &edit) {
    HeldFileRewrite file;
    if (file.open(path) != HeldFileRewrite::kDone) return refuse(file, 0x0900, source, __LINE__);
    // open() also answers kDone for a free name, so a missing file has to be told apart here.
    if (mustExist && !file.found()) {
        WLIBCErrSetEx(0x0900, source, __LINE__);
        return -1;
    }
    std::vector<std::string> lines = splitLines(file.content());
    if (!edit(lines)) return 0;
    const HeldFileRewrite::Result replaced = file.replace(joinLines(lines));
    // A name that changed gets its own code, so callers can tell it from a failed write.
    if (replaced == HeldFileRewrite::kChanged) return refuse(file, 0x2800, source, __LINE__);
    if (replaced != HeldFileRewrite::kDone) return refuse(file, 0x0B00, source, __LINE__);
    return 1;
}

}  // namespace SectionFile
