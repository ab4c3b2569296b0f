// Names from outside in log lines: control characters cannot start a line.
#include "kestbtrfsreplica/log_line.h"

#include <gtest/gtest.h>

namespace {

TEST(LogLine, ControlCharactersAreWrittenAsHex) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain-name_1", "plain-name_1"},
        {"a\nfake: line", "a\\x0afake: line"},
        {"cr\rtab\tdel\x7f", "cr\\x0dtab\\x09del\\x7f"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // text beyond ASCII stays readable
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(KestBtrfsReplica::escapeControls(c.in), c.out) << c.out;
}

}  // namespace
