/*
 * Checks that EscapeControls turns control bytes into visible hex while leaving other text alone,
 * and that Format does not cut long results.
 */
#include "room/log_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(LogText, ControlBytesAreWrittenAsHexAndTheRestStays) {
    struct Case {
        std::string text;
        std::string logged;
    } cases[] = {
        {"plain name.Ab12Cd", "plain name.Ab12Cd"},
        {".bootmnt.\nroot:", ".bootmnt.\\x0aroot:"},
        {"\x1b[1m\r\x7f\t", "\\x1b[1m\\x0d\\x7f\\x09"},
        {"%n%s", "%n%s"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    // Percent signs and the UTF-8 bytes c3 a9 must pass unchanged, and a NUL inside the text must
    // not end it.
    for (const Case &c : cases) EXPECT_EQ(room::EscapeControls(c.text), c.logged) << c.logged;
}

TEST(LogText, FormatHoldsTextOfAnyLength) {
    const std::string name(5000, 'x');
    EXPECT_EQ(room::Format("%s:%d %s", "root_own", 72, name.c_str()), "root_own:72 " + name);
    EXPECT_EQ(room::Format("%s", ""), "");
}
