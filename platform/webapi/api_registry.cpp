/*
 * Collects API descriptors from the given directories when the registry is built, and opens an
 * API's library only when a lookup first needs it. A lookup goes from the descriptor's version
 * range to the library's method table and then to the row that matches method and version. Tables
 * are checked in full before use, so the later row search needs no checks of its own. The
 * descriptor handed to the caller points into the registry's own map and must not outlive the
 * registry.
 */
#include "webapi/api_registry.h"

#include <dirent.h>
#include <dlfcn.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "json_ext.h"
#include "webapi/api_error.h"

namespace KEST {

namespace {

// No plug-in offers that many methods; a table without its end row must not
// be walked into unmapped memory.
const size_t kMaxTableRows = 4096;
// Text of exactly 65536 bytes still passes; longer text is refused before it is parsed.
const size_t kMaxDescriptorBytes = 64 * 1024;

bool isAPIName(const std::string &name) {
    if (name.empty() || name.size() > 128) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

// All four fields must be empty. A row with only some of them empty does not end the table, and
// CheckAPITable refuses it as malformed.
bool isEndRow(const APITableEntry &row) {
    return row.api == nullptr && row.version == 0 && row.method == nullptr &&
           row.handler == nullptr;
}

// "/a/b.api" gives "/a", "b.api" gives "." and "/b.api" gives an empty string, so adding "/" and a
// name works in each case.
std::string directoryOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The size test comes first because the unsigned subtraction would wrap when the suffix is longer
// than the text.
bool endsWith(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A directory that cannot be opened counts as an empty one. The sort matters because readdir
// promises no order, and the order decides which of two descriptors of one API wins.
std::vector<std::string> descriptorFiles(const std::string &dir) {
    std::vector<std::string> files;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return files;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name[0] != '.' && endsWith(name, ".api")) files.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// Each step runs only if all earlier ones passed, and `out` is written only on success.
bool APIRegistry::ReadDescriptor(const std::string &path, APIDescriptor &out) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json::Value v;
    APIDescriptor d;
    // A file that could not be opened has its fail bit set and is refused here. The buffer
    // iterators above do not touch the stream's flags.
    bool ok = in.good() || in.eof();
    ok = ok && text.size() <= kMaxDescriptorBytes && JsonExt::fromString(text, v);
    ok = ok && JsonExt::getString(v, "api", d.api) && isAPIName(d.api);
    ok = ok && JsonExt::getString(v, "lib", d.lib) && !d.lib.empty();
    ok = ok && JsonExt::getInt(v, "min_version", d.minVersion) &&
         JsonExt::getInt(v, "max_version", d.maxVersion);
    ok = ok && d.minVersion >= 1 && d.minVersion <= d.maxVersion;
    if (ok && v.isMember("run_as"))
        ok = JsonExt::getString(v, "run_as", d.runAs) && !d.runAs.empty();
    if (!ok) {
        syslog(LOG_ERR, "%s:%d malformed API descriptor [%s]", __FILE_NAME__, __LINE__,
               path.c_str());
        return false;
    }
    // A relative library is taken from the descriptor's directory: "x.so" in "/a/x.api" becomes
    // "/a/x.so". The slash also keeps dlopen from searching the system's library path.
    if (d.lib[0] != '/') d.lib = directoryOf(path) + "/" + d.lib;
    out = d;
    return true;
}

APIRegistry::APIRegistry(const std::vector<std::string> &descriptorDirs) {
    for (const std::string &dir : descriptorDirs) {
        for (const std::string &file : descriptorFiles(dir)) {
            APIDescriptor d;
            // One bad descriptor costs only its own API; the others are still registered.
            if (!ReadDescriptor(file, d)) continue;
            if (descriptors_.count(d.api) != 0) {
                syslog(LOG_ERR, "%s:%d API [%s] described twice, [%s] ignored", __FILE_NAME__,
                       __LINE__, d.api.c_str(), file.c_str());
                continue;
            }
            descriptors_[d.api] = d;
        }
    }
}

// Accepts a table as a whole or not at all. The end row must be among the first 4096 rows, so at
// most 4095 methods fit.
bool CheckAPITable(const APITableEntry *table, const APIDescriptor &descriptor) {
    if (table == nullptr) return false;
    for (size_t i = 0; i < kMaxTableRows; ++i) {
        const APITableEntry &row = table[i];
        if (isEndRow(row)) return true;
        // `descriptor.api` is a std::string, so this compares the text and not the pointers. With
        // versions 1 to 3 described, a row for version 4 is malformed.
        bool ok = row.api != nullptr && descriptor.api == row.api &&
                  row.version >= descriptor.minVersion && row.version <= descriptor.maxVersion &&
                  row.method != nullptr && row.method[0] != '\0' && row.handler != nullptr;
        if (!ok) {
            syslog(LOG_ERR, "%s:%d API [%s]: row %zu of the method table is malformed",
                   __FILE_NAME__, __LINE__, descriptor.api.c_str(), i);
            return false;
        }
    }
    syslog(LOG_ERR, "%s:%d API [%s]: method table has no end row", __FILE_NAME__, __LINE__,
           descriptor.api.c_str());
    return false;
}

const APITableEntry *APIRegistry::table(const APIDescriptor &descriptor) {
    auto known = tables_.find(descriptor.api);
    if (known != tables_.end()) return known->second;
    const APITableEntry *result = nullptr;
    // RTLD_LOCAL: two plug-ins that carry copies of one library never share it.
    void *lib = dlopen(descriptor.lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        syslog(LOG_ERR, "%s:%d cannot load API [%s]: %s", __FILE_NAME__, __LINE__,
               descriptor.api.c_str(), dlerror());
    } else {
        // dlsym searches for the plain name, so the plug-in must export the function with C
        // linkage.
        auto get = reinterpret_cast<const APITableEntry *(*)()>(dlsym(lib, "GetAPITable"));
        if (get == nullptr) {
            syslog(LOG_ERR, "%s:%d API [%s] exports no GetAPITable", __FILE_NAME__, __LINE__,
                   descriptor.api.c_str());
        } else if (CheckAPITable(get(), descriptor)) {
            result = get();
        }
        // The library stays loaded: handlers may keep process-wide state.
    }
    // A failure is stored too, as null: a broken library is tried and logged once per registry,
    // and later lookups fail at once.
    tables_[descriptor.api] = result;
    return result;
}

// `handler` and `descriptor` are set only when the result is 0. A version outside the described
// range is refused before the library is loaded.
int APIRegistry::Find(const std::string &api, int version, const std::string &method,
                      APIHandler &handler, const APIDescriptor *&descriptor) {
    auto found = descriptors_.find(api);
    if (found == descriptors_.end()) return WEBAPI_ERR_NO_API;
    const APIDescriptor &d = found->second;
    if (version < d.minVersion || version > d.maxVersion) return WEBAPI_ERR_NO_VERSION;
    const APITableEntry *rows = table(d);
    if (rows == nullptr) return WEBAPI_ERR_UNKNOWN;
    bool otherVersion = false;
    // Nothing bounds this loop but the end row, which CheckAPITable has proved to exist.
    for (const APITableEntry *row = rows; !isEndRow(*row); ++row) {
        if (method != row->method) continue;
        if (row->version == version) {
            handler = row->handler;
            descriptor = &d;
            return 0;
        }
        // If "list" has rows for versions 1 and 2 and the caller asks for 3, the answer is a
        // missing version; a name in no row is a missing method.
        otherVersion = true;
    }
    return otherVersion ? WEBAPI_ERR_NO_VERSION : WEBAPI_ERR_NO_METHOD;
}

}  // namespace KEST
