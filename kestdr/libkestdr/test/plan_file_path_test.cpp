// The form of a DR plan's file path, before anything is looked up: what
// names the same file as a plain path, and what is refused with its cause.
#include "plan_file_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using KestDR::Operation::PlainPlanFilePath;

// An accepted path comes back with each run of slashes reduced to one. Names such as "..x.exp" and
// ".x" pass unchanged, because only a component that is exactly "." or ".." is refused.
TEST(PlanFilePath, RepeatedSlashesNameTheSameFile) {
    const struct {
        std::string path, plain;
    } cases[] = {
        {"/volume1/projects/x.exp", "/volume1/projects/x.exp"},
        {"//volume1/projects/x.exp", "/volume1/projects/x.exp"},
        {"/volume1//projects///sub//x.exp", "/volume1/projects/sub/x.exp"},
        {"/volume1/projects/..x.exp", "/volume1/projects/..x.exp"},
        {"/volume1/projects/.x", "/volume1/projects/.x"},
    };
    for (const auto &c : cases) {
        // The direction decides the wording of a refusal; these paths must be accepted with the
        // same plain form for an export and an import.
        for (const bool exporting : {true, false}) {
            std::string plain, why;
            EXPECT_TRUE(PlainPlanFilePath(c.path, exporting, plain, why)) << c.path << ": " << why;
            EXPECT_EQ(plain, c.plain) << c.path;
        }
    }
}

TEST(PlanFilePath, EveryRefusalSaysWhy) {
    // The expected words quote the path as it was given, so "/volume1/projects//" keeps both
    // slashes. The last path passes its length, 12, because a string built from the bare literal
    // would stop at the NUL after "/volume1/a", 10 characters in; its message leaves the path out.
    const struct {
        std::string path;
        bool exporting;
        std::string why;
    } cases[] = {
        {"/volume1/projects/sub/", true,
         "\"/volume1/projects/sub/\" ends in \"/\": it names a directory, and a DR plan's "
         "export writes a file"},
        {"/volume1/projects//", false,
         "\"/volume1/projects//\" ends in \"/\": it names a directory, and a DR plan's import "
         "reads a file"},
        {"/", true,
         "\"/\" ends in \"/\": it names a directory, and a DR plan's export writes a file"},
        {"relative/file", true,
         "\"relative/file\" is no absolute path: a DR plan's export writes a file named from "
         "\"/\""},
        {"/tmp/../etc/x", false,
         "\"/tmp/../etc/x\" holds a \"..\" component: a DR plan's import reads a file named by a "
         "plain path, without \".\" or \"..\""},
        {"/volume1/./projects/x", true,
         "\"/volume1/./projects/x\" holds a \".\" component: a DR plan's export writes a file "
         "named by a plain path, without \".\" or \"..\""},
        {"/volume1/projects/..", true,
         "\"/volume1/projects/..\" holds a \"..\" component: a DR plan's export writes a file "
         "named by a plain path, without \".\" or \"..\""},
        {"", false,
         "no file path was given: a DR plan's import reads a file named by its absolute path"},
        {std::string("/volume1/a\0b", 12), true,
         "the file path holds a NUL character: a DR plan's export writes a file named by its "
         "absolute path"},
    };
    for (const auto &c : cases) {
        // Starts non-empty so that the check below can tell a cleared output from one left
        // untouched.
        std::string plain = "left", why;
        EXPECT_FALSE(PlainPlanFilePath(c.path, c.exporting, plain, why)) << c.path;
        // The whole sentence is compared, so rewording a refusal means changing it here and in the
        // peer test, which expects the same forms.
        EXPECT_EQ(why, c.why) << c.path;
        EXPECT_EQ(plain, "") << c.path;
    }
}

}  // namespace
