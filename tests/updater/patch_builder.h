// Builds patch directories for the updater's tests: VERSION, the boot
// images, the system archive as an xz stream, packages and texts, and the
// directory's checksum list written by the checksum test tool.
#pragma once

#include <map>
#include <set>
#include <string>

namespace UpdaterTest {

struct PatchRecipe {
    std::string unique = "TWN1000";
    int major = 6;
    int minor = 2;
    int buildphase = 0;
    int build = 7400;
    std::string productversion = "6.2";
    long long extractsize = 1024;         // KB
    long long packageextractsize = 1024;  // KB
    bool emptyVersion = false;            // VERSION present but empty
    std::string contentTag = "new";       // part of every image's bytes
    std::set<std::string> omit;           // patch files left out
    std::map<std::string, size_t> big;    // patch files of this many bytes
    std::set<std::string> changedAfterListing;
    std::string updaterProgram;  // copied in as "updater"; empty: a stand-in script
};

// The bytes of a patch image as the builder writes them (tag and name).
std::string imageContent(const std::string &tag, const std::string &name, size_t size = 0);

// Writes the patch into dir (made when missing); false on any failure.
bool buildPatch(const std::string &dir, const PatchRecipe &recipe);

// Writes a whole file; false on failure.
bool writeFile(const std::string &path, const std::string &content);

}  // namespace UpdaterTest
