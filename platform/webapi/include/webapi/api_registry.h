// The plug-ins this unit serves, found through descriptor files: one JSON
// file "<anything>.api" per API in a descriptor directory,
//
//   {"api": "KEST.Core.System", "lib": "KEST.Core.System.so",
//    "min_version": 1, "max_version": 2, "run_as": "root"}
//
// "lib" is absolute or relative to the descriptor's directory; "run_as" is
// optional ("root" by default) and names the account whose real and
// effective ids the handlers run with; the saved ids stay 0, which only the
// plug-in frame's privilege section raises to. A plug-in is loaded only when
// one of its methods is asked for, and refused whole when any row of its
// table is malformed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "webapi/api_table.h"

namespace KEST {

struct APIDescriptor {
    std::string api;
    std::string lib;  // absolute path
    int minVersion = 1;
    int maxVersion = 1;
    std::string runAs = "root";
};

class APIRegistry {
public:
    explicit APIRegistry(const std::vector<std::string> &descriptorDirs);

    // Finds the handler of api/version/method: 0, or 102 (no such API),
    // 103 (no such method), 104 (no such version), 100 (the plug-in cannot be
    // loaded or its table is malformed).
    int Find(const std::string &api, int version, const std::string &method, APIHandler &handler,
             const APIDescriptor *&descriptor);

    const std::map<std::string, APIDescriptor> &Descriptors() const { return descriptors_; }

    // Reads one descriptor file; false (and a log line) when it is malformed.
    static bool ReadDescriptor(const std::string &path, APIDescriptor &out);

private:
    // Loads the plug-in of `descriptor` once; null when it cannot be used.
    const APITableEntry *table(const APIDescriptor &descriptor);

    std::map<std::string, APIDescriptor> descriptors_;
    std::map<std::string, const APITableEntry *> tables_;
};

// Tells whether a plug-in's table is usable for its descriptor: every row
// names the descriptor's API, a version in its range, a method and a
// handler, and an all-zero row ends it within a bounded number of rows.
bool CheckAPITable(const APITableEntry *table, const APIDescriptor &descriptor);

}  // namespace KEST
