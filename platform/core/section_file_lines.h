// The line rules shared by the section-file functions.
#pragma once

#include <string>
#include <vector>

namespace SectionFile {

// A section line starts with "[" and its last non-blank character is "]";
// the name is what stands between the first "[" and the last "]".
bool sectionName(const std::string &line, std::string &name);
// Key and value of a "key=value" line; false for comments and other lines.
bool keyValue(const std::string &line, std::string &key, std::string &value);
// The lines of a file, without their line feeds; false when it cannot be
// read. A writer reads what it replaces without following a link at the
// file's name (followLink false): it never copies what a link points to, and
// reads a regular file only, never waiting on a pipe there.
bool readLines(const char *path, std::vector<std::string> &lines, bool &endsWithNewline,
               bool followLink = true);
// Replaces the file with these lines (each ends with a line feed) through a
// temporary file in the same directory, keeping owner and mode. Only a
// regular file (or nothing) at the name is replaced, never a link.
bool replaceFile(const char *path, const std::vector<std::string> &lines);

}  // namespace SectionFile
