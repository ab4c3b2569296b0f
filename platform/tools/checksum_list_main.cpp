// Test tool: writes DIR/checksum.kest for the named files of DIR (default:
// the regular files in it and below it but the list itself), with CRCs, sizes and spot sums of
// its own making, and the "# Kestcksum" trailer unless --no-trailer.
//   kest-checksum-list [--no-trailer] DIR [NAME]...
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "posix_crc.h"

namespace {

const char kListName[] = "checksum.kest";

struct Entry {
    uint32_t crc = 0;
    uint64_t size = 0;
    uint64_t positionField = 0;
    uint64_t spotSum = 0;
};

int fail(const std::string &what) {
    fprintf(stderr, "kest-checksum-list: %s: %s\n", what.c_str(), strerror(errno));
    return 1;
}

// The regular files below dir, by their names relative to it, the list
// itself left out.
void regularFilesBelow(const std::string &dir, const std::string &prefix,
                       std::vector<std::string> *names) {
    DIR *d = opendir((prefix.empty() ? dir : dir + "/" + prefix).c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        std::string name = prefix.empty() ? e->d_name : prefix + "/" + e->d_name;
        if (e->d_type == DT_REG && name != kListName)
            names->push_back(name);
        else if (e->d_type == DT_DIR && strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            regularFilesBelow(dir, name, names);
    }
    closedir(d);
}

std::vector<std::string> regularFilesOf(const std::string &dir) {
    std::vector<std::string> names;
    regularFilesBelow(dir, "", &names);
    std::sort(names.begin(), names.end());
    return names;
}

// A random spot from which four bytes fit (0 for shorter files); the sum of
// the bytes there. An empty file has the list's fixed spot and sum.
bool spotOf(const std::string &path, uint64_t size, std::mt19937_64 &random, Entry *entry) {
    if (size == 0) {
        entry->positionField = 0;
        entry->spotSum = 2767;
        return true;
    }
    uint64_t spot = size >= 4 ? random() % (size - 3) : 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char bytes[4];
    size_t want = size < 4 ? size : 4;
    bool ok = pread(fd, bytes, want, static_cast<off_t>(spot)) == static_cast<ssize_t>(want);
    close(fd);
    entry->positionField = size + spot;
    entry->spotSum = 0;
    for (size_t i = 0; ok && i < want; i++) entry->spotSum += bytes[i];
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    int arg = 1;
    bool trailer = true;
    if (arg < argc && strcmp(argv[arg], "--no-trailer") == 0) {
        trailer = false;
        arg++;
    }
    if (arg >= argc) {
        fprintf(stderr, "usage: kest-checksum-list [--no-trailer] DIR [NAME]...\n");
        return 2;
    }
    std::string dir = argv[arg++];
    std::vector<std::string> names(argv + arg, argv + argc);
    if (names.empty()) names = regularFilesOf(dir);

    std::random_device seed;
    std::mt19937_64 random(seed());
    std::string text;
    Entry total;
    for (const std::string &name : names) {
        std::string path = dir + "/" + name;
        Entry e;
        if (!TidewellTools::crcOfFile(path, &e.crc, &e.size) || !spotOf(path, e.size, random, &e))
            return fail(path);
        char line[512];
        snprintf(line, sizeof(line), "%" PRIu32 " %" PRIu64 " %s %" PRIu64 " %" PRIu64 "\n", e.crc,
                 e.size, name.c_str(), e.positionField, e.spotSum);
        text += line;
        total.size += e.size;
        total.positionField += e.positionField;
        total.spotSum += e.spotSum;
    }
    if (trailer) {
        char line[128];
        snprintf(line, sizeof(line), "# Kestcksum %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
                 total.size, total.positionField, total.spotSum);
        text += line;
    }
    std::string listPath = dir + "/" + kListName;
    FILE *out = fopen(listPath.c_str(), "w");
    if (!out) return fail(listPath);
    bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
    if (fclose(out) != 0 || !written) return fail(listPath);
    return 0;
}
