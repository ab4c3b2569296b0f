// The line rules shared by the section-file functions.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace SectionFile {

// A section line starts with "[" and its last non-blank character is "]";
// the name is what stands between the first "[" and the last "]".
bool sectionName(const std::string &line, std::string &name);
// Key and value of a "key=value" line; false for comments and other lines.
bool keyValue(const std::string &line, std::string &key, std::string &value);
// The lines of a file, without their line feeds; false when it cannot be
// read or holds more than a section file may (HeldFileRewrite::kMaxBytes).
bool readLines(const char *path, std::vector<std::string> &lines);
// The lines of a text, without their line feeds.
std::vector<std::string> splitLines(const std::string &text);
// The text of these lines, each ending with a line feed.
std::string joinLines(const std::vector<std::string> &lines);

// Takes every section of that name out of lines; with block, puts block in
// place of the first (or after the last line when there was none). Whether
// there was such a section.
bool replaceSection(std::vector<std::string> &lines, const std::string &section,
                    const std::vector<std::string> *block);
// Edits the lines of the file at path and replaces it with them, through
// one HeldFileRewrite: what is read and the owner and mode of what replaces
// it come from the one file opened, and the name is replaced only while it
// names that file. edit answers false when it changes nothing (nothing is
// written then). A missing file is edited as empty, or refused when
// mustExist. 1 when replaced, 0 when edit changed nothing, -1 when refused
// or failed: the core library's error set as by source (0x0900 for a file
// that cannot be read as one, 0x2800 for one that changed meanwhile, 0x0B00
// for a failed write) and the cause logged in words naming the file.
int rewriteLines(const char *path, const char *source, bool mustExist,
                 const std::function<bool(std::vector<std::string> &)> &edit);

}  // namespace SectionFile
