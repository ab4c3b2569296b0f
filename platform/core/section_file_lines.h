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
// The lines of a file, without their line feeds; false when it cannot be read.
bool readLines(const char *path, std::vector<std::string> &lines, bool &endsWithNewline);
// Replaces the file with these lines (each ends with a line feed) through a
// temporary file in the same directory, keeping owner and mode.
bool replaceFile(const char *path, const std::vector<std::string> &lines);

}  // namespace SectionFile
