/*
 * Writes a complete patch directory from a recipe, using shell commands for directories, copying,
 * compression and the checksum list. buildPatch first creates the files, then removes the omitted
 * ones, runs the list tool and finally overwrites the files meant to disagree with the list. Image
 * bytes depend only on tag, name and size, so a test can compute the expected content again with
 * imageContent.
 */
#include "patch_builder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

namespace UpdaterTest {

namespace {

const std::string kListTool =
    std::string(TIDEWELL_BUILD_DIR) + "/platform/tools/kest-checksum-list";

// The images in the order of the updater's table, by patch name.
const char *const kImages[] = {"zImage", "rd.gz", "vender", "grub_cksum.kest"};

// Keeps spaces and shell signs in a path literal; the word itself must hold no single quote.
std::string quoted(const std::string &word) { return "'" + word + "'"; }

std::string versionText(const PatchRecipe &s) {
    if (s.emptyVersion) return "";
    return "unique=\"" + s.unique + "\"\nmajorversion=\"" + std::to_string(s.major) +
           "\"\nminorversion=\"" + std::to_string(s.minor) + "\"\nbuildphase=\"" +
           std::to_string(s.buildphase) + "\"\nproductversion=\"" + s.productversion +
           "\"\nbuildnumber=\"" + std::to_string(s.build) + "\"\nextractsize=\"" +
           std::to_string(s.extractsize) + "\"\npackageextractsize=\"" +
           std::to_string(s.packageextractsize) +
           "\"\nindexdbextractsize=\"64\"\nkesthdpackimgextractsize=\"32\"\n";
}

bool writeImage(const std::string &dir, const PatchRecipe &s, const std::string &name) {
    auto big = s.big.find(name);
    size_t size = big == s.big.end() ? 0 : big->second;
    return writeFile(dir + "/" + name, imageContent(s.contentTag, name, size));
}

// The system archive is an xz stream whatever its name says.
bool writeSystemArchive(const std::string &dir, const PatchRecipe &s) {
    std::string raw = dir + "/hda1.raw";
    auto big = s.big.find("hda1.tgz");
    // A size given for the archive yields pattern bytes of exactly that length, not an xz stream,
    // as compression would change the length.
    if (big != s.big.end()) return writeImage(dir, s, "hda1.tgz");
    if (!writeFile(raw, imageContent(s.contentTag, "hda1", 0))) return false;
    int rc = system(("/usr/bin/xz -c " + quoted(raw) + " > " + quoted(dir + "/hda1.tgz")).c_str());
    // Removed whether or not xz succeeded, and before the list tool runs, so the raw file is not
    // part of the patch.
    remove(raw.c_str());
    return rc == 0;
}

// The updater program that the patch carries, or a stand-in that does nothing.
bool writeUpdater(const std::string &dir, const PatchRecipe &s) {
    std::string target = dir + "/updater";
    if (!s.updaterProgram.empty())
        return system(("cp -f " + quoted(s.updaterProgram) + " " + quoted(target)).c_str()) == 0;
    return writeFile(target, "#!/bin/sh\nexit 0\n") && chmod(target.c_str(), 0755) == 0;
}

}  // namespace

bool writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a late write error, such as a full disk, still shows in the
    // result below.
    out.close();
    return static_cast<bool>(out);
}

std::string imageContent(const std::string &tag, const std::string &name, size_t size) {
    std::string unit = tag + ":" + name + ";";
    // Tag "new" and name "rd.gz" give the 10-byte unit "new:rd.gz;" and so 3010 bytes.
    if (size == 0) size = 3000 + unit.size();
    std::string bytes;
    bytes.reserve(size);
    // Not zeros: a sparse copy must not save the space a test fills.
    for (size_t i = 0; bytes.size() < size; i++)
        bytes += (i % 64 == 63) ? static_cast<char>('a' + i % 26) : unit[i % unit.size()];
    return bytes;
}

bool buildPatch(const std::string &dir, const PatchRecipe &s) {
    if (system(
            ("mkdir -p " + quoted(dir + "/packages") + " " + quoted(dir + "/texts/enu")).c_str()) !=
        0)
        return false;
    bool ok = writeFile(dir + "/VERSION", versionText(s)) &&
              writeFile(dir + "/packages/Sample.kpk", imageContent(s.contentTag, "Sample.kpk")) &&
              writeFile(dir + "/texts/enu/strings", "[update]\nnotice=\"Sample\"\n") &&
              writeUpdater(dir, s);
    for (const char *name : kImages) ok = ok && writeImage(dir, s, name);
    ok = ok && writeSystemArchive(dir, s);
    if (!ok) return false;
    // Must precede the listing, so that the list does not name these files. A name that does not
    // exist is no failure.
    for (const std::string &name : s.omit) remove((dir + "/" + name).c_str());
    if (system((kListTool + " " + quoted(dir)).c_str()) != 0) return false;
    // Must follow the listing, which keeps the sums of the earlier bytes. A name that was also
    // omitted comes back here as a file the list does not name.
    for (const std::string &name : s.changedAfterListing)
        if (!writeFile(dir + "/" + name, imageContent("changed", name))) return false;
    return true;
}

}  // namespace UpdaterTest
