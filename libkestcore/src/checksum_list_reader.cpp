/*
 * Reads a directory's checksum list line by line into entries and checks its totals.
 * walkChecksumList drives a ChecksumListReader: next() yields one parsed entry per call until the
 * trailer, the end of the file or a fault, and error() then tells a fault from a plain end. The
 * caller's function judges each entry while the walk adds up its numbers for comparison with the
 * trailer.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "checksum_words.h"
#include "kestcore/checksum_list.h"
#include "kestcore/patch.h"
#include "kestcore_internal.h"

namespace kestcore {

namespace {

constexpr size_t kMaxLine = 512;
constexpr size_t kMaxName = 255;
constexpr size_t kMaxNumber = 15;

// A decimal field: digits with an optional sign, nothing else.
bool parseNumber(const char *text, long *value) {
    // The limit counts the sign as well; a value that still exceeds a 32-bit long is caught
    // through errno.
    if (strlen(text) > kMaxNumber) return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    *value = v;
    return true;
}

// A name stays inside the listed directory.
bool nameIsInside(const char *name) {
    if (name[0] == '/' || strlen(name) > kMaxName) return false;
    for (const char *part = name; part;) {
        const char *slash = strchr(part, '/');
        size_t len = slash ? static_cast<size_t>(slash - part) : strlen(part);
        // Only a whole part of two dots is refused: "a/../b" fails at its second part, while "..a"
        // has length 3 and passes.
        if (len == 2 && part[0] == '.' && part[1] == '.') return false;
        part = slash ? slash + 1 : nullptr;
    }
    return true;
}

// Blanks and tabs separate fields and a line feed ends the line: any other
// control character would let two readers see different fields.
bool onlyFieldCharacters(const char *line, size_t len) {
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == '\n' && i == len - 1) break;
        // A zero byte is refused here too, so the string functions used later see the whole line;
        // so is a carriage return before the line feed.
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

// Cuts line up in place, and fills entry only once every field has passed, so a refused line
// leaves entry as it was.
bool parseEntry(char *line, ChecksumEntry *entry) {
    char *f[5];
    long size = 0, position = 0, spot = 0;
    if (splitChecksumFields(line, f, 5) != 5 || strlen(f[0]) > kMaxNumber ||
        !parseNumber(f[1], &size) || !parseNumber(f[3], &position) || !parseNumber(f[4], &spot) ||
        !nameIsInside(f[2]))
        return false;
    entry->crc = f[0];
    entry->size = f[1];
    entry->name = f[2];
    entry->sizeValue = size;
    entry->position = position;
    entry->spot = spot;
    return true;
}

}  // namespace

std::string ChecksumEntry::line(const std::string &otherName) const {
    return crc + " " + size + " " + (otherName.empty() ? name : otherName) + " " +
           std::to_string(position) + " " + std::to_string(spot) + "\n";
}

ChecksumListReader::ChecksumListReader(const std::string &dir) {
    in_ = fopen((dir + "/" + KEST_CHECKSUM_LIST_NAME).c_str(), "re");
    // Setting ended_ through fail() keeps next() from handing a null stream to getline().
    if (!in_) fail(WLIBC_ERR_OPEN);
}

ChecksumListReader::~ChecksumListReader() {
    if (in_) fclose(in_);
    free(buf_);
}

bool ChecksumListReader::fail(int code) {
    error_ = code;
    ended_ = true;
    return false;
}

bool ChecksumListReader::next(ChecksumEntry *entry) {
    if (ended_) return false;
    ssize_t len = getline(&buf_, &cap_, in_);
    if (len < 0) {
        ended_ = true;
        // getline() gives -1 both at the end of the file and on a read error; only the error is a
        // fault.
        if (ferror(in_)) return fail(WLIBC_ERR_SHORT_READ);
        return false;
    }
    char *line = buf_;
    if (static_cast<size_t>(len) >= kMaxLine || line[0] == '\n' || line[0] == '\0' ||
        !onlyFieldCharacters(line, static_cast<size_t>(len)))
        return fail(WLIBC_ERR_CHECKSUM_MISMATCH);
    if (line[0] != '#') {
        if (!parseEntry(line, entry)) return fail(WLIBC_ERR_CHECKSUM_MISMATCH);
        return true;
    }
    // "#", optional blanks, "Kestcksum" and the three totals.
    char *f[4];
    long totals[3];
    if (splitChecksumFields(line + 1, f, 4) != 4 || strcmp(f[0], "Kestcksum") != 0)
        return fail(WLIBC_ERR_CHECKSUM_MISMATCH);
    for (int i = 0; i < 3; i++)
        if (!parseNumber(f[i + 1], &totals[i])) return fail(WLIBC_ERR_CHECKSUM_MISMATCH);
    // The totals are stored only after all three have parsed, so hasTrailer_ never stands for a
    // partly read trailer.
    for (int i = 0; i < 3; i++) trailer_[i] = totals[i];
    hasTrailer_ = true;
    ended_ = true;
    return false;
}

int walkChecksumList(const std::string &dir,
                     const std::function<int(const ChecksumEntry &)> &checkEntry) {
    ChecksumListReader reader(dir);
    long long sizes = 0, positions = 0, sums = 0;
    int entries = 0;
    ChecksumEntry entry;
    while (reader.next(&entry)) {
        int rc = checkEntry(entry);
        if (rc != 0) return rc;
        sizes += entry.sizeValue;
        positions += entry.position;
        sums += entry.spot;
        entries++;
    }
    // The totals can be judged only after the last entry, so checkEntry has already accepted
    // entries of a list that may still fail here. Entries of sizes 3 and 4 need 7 as the trailer's
    // first total.
    if (reader.error() != 0) return reader.error();
    if (reader.hasTrailer() &&
        (sizes != reader.trailerSizes() || positions != reader.trailerPositions() ||
         sums != reader.trailerSums()))
        return WLIBC_ERR_CHECKSUM_MISMATCH;
    // A list without entries fails, even when its trailer holds three zeros.
    return entries > 0 ? 0 : WLIBC_ERR_CHECKSUM_MISMATCH;
}

}  // namespace kestcore
