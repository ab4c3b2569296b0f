// Test tool, not installed: writes a patch directory for the updater.
//   kest-test-patch DIR [--unique U] [--build N] [--major N] [--minor N]
//                       [--big NAME=BYTES] [--omit NAME] [--changed NAME]
//                       [--updater PROGRAM] [--empty-version]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "patch_builder.h"

namespace {

// Returns the exit status for wrong arguments, 2, so that main can return the call itself; a patch
// that cannot be written gives 1.
int usage() {
    fprintf(stderr,
            "usage: kest-test-patch DIR [--unique U] [--build N] [--major N] [--minor N]\n"
            "       [--big NAME=BYTES] [--omit NAME] [--changed NAME] [--updater PROGRAM]\n"
            "       [--empty-version]\n");
    return 2;
}

}  // namespace

// Options only fill the recipe, and nothing is written until all of them have been read, so a bad
// option leaves DIR untouched. A repeated option replaces its earlier value, except that --omit
// and --changed add up, as does --big for different names.
int main(int argc, char **argv) {
    if (argc < 2) return usage();
    UpdaterTest::PatchRecipe recipe;
    for (int i = 2; i < argc; i++) {
        std::string opt = argv[i];
        // Tested before the check for a value, since this option takes none and may come last.
        if (opt == "--empty-version") {
            recipe.emptyVersion = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        if (opt == "--unique") {
            recipe.unique = value;
        } else if (opt == "--build") {
            recipe.build = atoi(value.c_str());
        } else if (opt == "--major") {
            recipe.major = atoi(value.c_str());
        } else if (opt == "--minor") {
            recipe.minor = atoi(value.c_str());
        } else if (opt == "--updater") {
            recipe.updaterProgram = value;
        } else if (opt == "--omit") {
            recipe.omit.insert(value);
        } else if (opt == "--changed") {
            recipe.changedAfterListing.insert(value);
        } else if (opt == "--big") {
            size_t eq = value.find('=');
            if (eq == std::string::npos) return usage();
            // "rd.gz=5000" stores 5000 under "rd.gz". A size of 0, or one that is no number,
            // stores 0, which imageContent takes as its default length.
            recipe.big[value.substr(0, eq)] = strtoull(value.c_str() + eq + 1, nullptr, 10);
        } else {
            return usage();
        }
    }
    if (!UpdaterTest::buildPatch(argv[1], recipe)) {
        fprintf(stderr, "kest-test-patch: cannot write the patch in %s\n", argv[1]);
        return 1;
    }
    return 0;
}
