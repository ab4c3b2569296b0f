// The platform's checksum program as "/usr/bin/cksum" inside units. With
// "-o 3" it prints CRC, size and name as decimal words, one line per file
// (without a name for standard input); every other use goes to the stock
// program kept beside it, which refuses "-o".
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "posix_crc.h"

namespace {

const char kStock[] = "/usr/lib/tidewell/stock/cksum";

int printSums(int count, char **files) {
    int rc = 0;
    if (count == 0) {
        static char stdinName[] = "-";
        static char *stdinOnly[] = {stdinName};
        files = stdinOnly;
        count = 1;
    }
    for (int i = 0; i < count; i++) {
        uint32_t crc = 0;
        uint64_t length = 0;
        if (!TidewellTools::crcOfFile(files[i], &crc, &length)) {
            fprintf(stderr, "cksum: %s: %s\n", files[i], strerror(errno));
            rc = 1;
            continue;
        }
        if (strcmp(files[i], "-") == 0)
            printf("%" PRIu32 " %" PRIu64 "\n", crc, length);
        else
            printf("%" PRIu32 " %" PRIu64 " %s\n", crc, length, files[i]);
    }
    return fflush(stdout) == 0 ? rc : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "-o") == 0 && strcmp(argv[2], "3") == 0)
        return printSums(argc - 3, argv + 3);
    argv[0] = const_cast<char *>(kStock);
    execv(kStock, argv);
    fprintf(stderr, "cksum: %s: %s\n", kStock, strerror(errno));
    return 127;
}
