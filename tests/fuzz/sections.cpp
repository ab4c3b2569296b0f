/*
 * Cuts a flat fuzz input into named files in one pass over its lines, or returns just the text
 * ahead of the first marker line.
 */
#include "sections.h"

namespace TidewellFuzz {

std::map<std::string, std::string> splitSections(const uint8_t *data, size_t size) {
    static const std::string kMarker = "=== ";
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::map<std::string, std::string> files;
    std::string *current = nullptr;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, kMarker.size(), kMarker) == 0) {
            size_t nameEnd = end == std::string::npos ? text.size() : end;
            // The pointer stays valid while later markers add entries, since std::map never moves
            // its nodes. A repeated name appends to its first entry.
            current = &files[text.substr(at + kMarker.size(), nameEnd - at - kMarker.size())];
        } else if (current != nullptr) {
            current->append(text, at, next - at);
        }
        at = next;
    }
    return files;
}

std::string leadingText(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    // The match starts at the newline, so "a\n=== x" gives "a" without its line end.
    size_t first = text.compare(0, 4, "=== ") == 0 ? 0 : text.find("\n=== ");
    return first == std::string::npos ? text : text.substr(0, first);
}

}  // namespace TidewellFuzz
