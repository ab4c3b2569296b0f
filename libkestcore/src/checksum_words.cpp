/*
 * Gets a file's checksum and size as text, by running the checksum program and splitting its first
 * line, or as fixed words for special files and links. checksumWords works from a name and a
 * status the caller took; checksumWordsOfFd turns an open descriptor into a path for the same
 * program run.
 */
#include "checksum_words.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include "kestcore/patch.h"
#include "kestcore/proc.h"
#include "kestcore_internal.h"

namespace kestcore {

namespace {

bool copyWord(const char *word, char *to, size_t size) {
    size_t len = strlen(word);
    if (len >= size) return false;
    memcpy(to, word, len + 1);
    return true;
}

// Reads the program's first line from its pipe; the rest is drained so the
// program never blocks on a full pipe.
int wordsFromProgram(const char *path, ChecksumWords *words) {
    FILE *out =
        WLIBCPopen(KEST_CHECKSUM_PROGRAM, "r", "-o", "3", path, static_cast<char *>(nullptr));
    if (!out) return WLIBC_ERR_SYSCALL;
    bool found = false;
    {
        LineReader reader(out);
        if (char *line = reader.next()) {
            char *fields[2];
            // The fields point into the reader's line, so they are copied before reading on. A
            // word too long for its array fails the run, and words may then be half filled.
            found = splitChecksumFields(line, fields, 2) == 2 &&
                    copyWord(fields[0], words->crc, sizeof(words->crc)) &&
                    copyWord(fields[1], words->size, sizeof(words->size));
            while (reader.next()) {
            }
        }
    }
    int status = WLIBCPclose(out);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !found)
        return WLIBC_ERR_SYSCALL;
    return 0;
}

}  // namespace

int splitChecksumFields(char *line, char **fields, int max) {
    int count = 0;
    char *cursor = line;
    while (count < max) {
        cursor += strspn(cursor, " \t");
        if (*cursor == '\0' || *cursor == '\n' || *cursor == '\r') break;
        fields[count++] = cursor;
        cursor += strcspn(cursor, " \t\r\n");
        if (*cursor == '\0') break;
        // The end of the line is noted before its character is overwritten. With "12 \t34\n" the
        // blank after 12 becomes a terminator, the tab is skipped, and the line feed after 34
        // stops the loop at two fields.
        bool end = *cursor == '\n' || *cursor == '\r';
        *cursor++ = '\0';
        if (end) break;
    }
    return count;
}

int checksumWordsOfFd(int fd, ChecksumWords *words) {
    // The program reads the file through a descriptor it inherits: the one
    // that was opened, whatever stands at its name by now.
    Fd inherited(fcntl(fd, F_DUPFD, 3));
    if (inherited.get() < 0) return WLIBC_ERR_SYSCALL;
    // The copy shares its offset with fd, so this rewinds the caller's descriptor too.
    if (lseek(inherited.get(), 0, SEEK_SET) != 0) return WLIBC_ERR_SEEK;
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", inherited.get());
    return wordsFromProgram(path, words);
}

int checksumWords(const char *path, const struct stat &st, ChecksumWords *words) {
    if (S_ISFIFO(st.st_mode) || S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
        snprintf(words->crc, sizeof(words->crc), "0");
        snprintf(words->size, sizeof(words->size), "0");
        return 0;
    }
    // A link shows up here only if st came from lstat(); one pointing to "abc" gives the words 0
    // and 3.
    if (S_ISLNK(st.st_mode)) {
        snprintf(words->crc, sizeof(words->crc), "0");
        snprintf(words->size, sizeof(words->size), "%ld", static_cast<long>(st.st_size));
        return 0;
    }
    return wordsFromProgram(path, words);
}

}  // namespace kestcore
