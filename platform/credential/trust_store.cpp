/*
 * Joins the PEM files of one directory into a single text; a directory that cannot be opened, like
 * one without such files, gives an empty text.
 */
#include "trust_store.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace KEST {

namespace {

const size_t kMaxCertificateBytes = 1 << 20;

bool endsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string ReadTrustedCertificates(const std::string &dir) {
    std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
    if (!d) return std::string();
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d.get())) {
        std::string name = e->d_name;
        if (name[0] != '.' && endsWith(name, ".pem")) names.push_back(name);
    }
    // readdir promises no order, so sorting gives the same text for the same set of files.
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string &name : names) {
        std::ifstream in(dir + "/" + name);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.size() > kMaxCertificateBytes) continue;
        all += text;
        // Without the added line end, one file's last line and the next file's first would run
        // together.
        if (!text.empty() && text.back() != '\n') all += '\n';
    }
    return all;
}

}  // namespace KEST
