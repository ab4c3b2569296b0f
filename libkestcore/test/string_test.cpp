// Splitting, trimming and the Unicode helpers.
#include <gtest/gtest.h>
#include <string.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "kestcore/error.h"
#include "kestcore/str.h"

namespace {

using Strings = std::vector<std::string>;

// Copies the items into strings so that two lists compare by content. It reads nItem directly, so
// list must not be null.
Strings itemsOf(const WLIBSZLIST *list) {
    Strings out;
    for (int i = 0; i < list->nItem; i++) out.push_back(list->pszItem[i]);
    return out;
}

// Owns one list for a test. The calls under test get the address of p, so whatever pointer they
// leave there is the one the destructor frees. Copying a List would free the same pointer twice.
struct List {
    PWLIBSZLIST p = WLIBCSzListAlloc(0);
    ~List() { WLIBCSzListFree(p); }
};

}  // namespace

TEST(Strings, TokSkipsEmptyFieldsSepKeepsThem) {
    List tok, sep;
    EXPECT_EQ(WLIBCStrTok(",a,,b,", ",", &tok.p), 2);
    EXPECT_EQ(itemsOf(tok.p), (Strings{"a", "b"}));
    // Four commas separate five fields, so the leading, doubled and trailing commas each give an
    // empty string; the same text gave only two items above.
    EXPECT_EQ(WLIBCStrSep(",a,,b,", ",", &sep.p), 5);
    EXPECT_EQ(itemsOf(sep.p), (Strings{"", "a", "", "b", ""}));
    List multi;
    // The separator argument is a set of characters: a space or a tab splits on its own, and the
    // double space adds no empty item.
    EXPECT_EQ(WLIBCStrTok(" one\ttwo  three ", " \t", &multi.p), 3);
    EXPECT_EQ(itemsOf(multi.p), (Strings{"one", "two", "three"}));
    // The address is valid but the list behind it is null: the call must refuse this instead of
    // allocating a list itself.
    PWLIBSZLIST none = nullptr;
    EXPECT_EQ(WLIBCStrTok("a", ",", &none), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_STREQ(WLIBCErrorGetFile(), "string_tok");
    EXPECT_EQ(WLIBCStrSep(nullptr, ",", &sep.p), -1);
    EXPECT_STREQ(WLIBCErrorGetFile(), "string_sep");
}

TEST(Strings, SepPair) {
    struct Case {
        const char *text;
        int rc;
        Strings items;
    } cases[] = {
        {"key = \"v=1\"", 0, {"key", "v=1"}},
        {"key=", 0, {"key", ""}},
        {"  spaced key\t=  value  \n", 0, {"spaced key", "value"}},
        {"=value", -1, {}},
        {"no sign here", -1, {}},
        {"  =x", -1, {}},
    };
    for (const Case &c : cases) {
        List l;
        // Clears the record so that a code found after a refused text was set by this case and not
        // left by an earlier one.
        WLIBCErrSetEx(0, nullptr, 0);
        EXPECT_EQ(WLIBCStrSepPair(c.text, &l.p), c.rc) << c.text;
        // Compared for refused texts too: a failure must leave the list empty, without a
        // half-parsed key.
        EXPECT_EQ(itemsOf(l.p), c.items) << c.text;
        if (c.rc < 0) {
            EXPECT_EQ(WLIBCErrGet(), 0x0D00) << c.text;
            EXPECT_STREQ(WLIBCErrorGetFile(), "string_sep_pair") << c.text;
        }
    }
}

TEST(Strings, TrimSpace) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"  \"abc\"  ", "abc"},
        {"\"\"", ""},
        {"\"", "\""},
        {"\t\r\n", ""},
        {"", ""},
        {" a b ", "a b"},
        {"\"a", "\"a"},
        {"\v x \f", "\v x \f"},
        {" \"q\" \n", "q"},
    };
    for (const Case &c : cases) {
        // A null destination trims in place, hence the writable copy. The string object keeps its
        // old size, so the result is read up to the terminator: " a b " still has size 5 while its
        // text is "a b".
        std::string inPlace = c.in;
        EXPECT_EQ(WLIBCStrTrimSpace(&inPlace[0], nullptr), static_cast<int>(strlen(c.out))) << c.in;
        EXPECT_STREQ(inPlace.c_str(), c.out) << c.in;
        std::string src = c.in;
        char dst[32];
        // The filler makes a missing terminator show up, above all where the expected result is
        // empty.
        memset(dst, 'X', sizeof(dst));
        EXPECT_EQ(WLIBCStrTrimSpace(&src[0], dst), static_cast<int>(strlen(c.out))) << c.in;
        EXPECT_STREQ(dst, c.out) << c.in;
        EXPECT_EQ(src, c.in) << "the source stays untouched";
    }
}

TEST(Strings, TrimRefusesADestinationInsideTheSource) {
    char text[] = "  abc  ";
    EXPECT_EQ(WLIBCStrTrimSpace(text, text + 1), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_STREQ(WLIBCErrorGetFile(), "string_trim_space");
    EXPECT_STREQ(text, "  abc  ");
    EXPECT_EQ(WLIBCStrTrim(text, text + 7, nullptr), -1);  // at the terminator
    // The source with its terminator takes bytes 0 to 7, so a destination at byte 8 no longer
    // overlaps it and the result fills bytes 8 to 11.
    char buf[16] = "  abc  ";
    EXPECT_EQ(WLIBCStrTrimSpace(buf, buf + 8), 3);  // past the terminator
    EXPECT_STREQ(buf + 8, "abc");
    EXPECT_EQ(WLIBCStrTrimSpace(nullptr, nullptr), -1);
}

TEST(Strings, TrimWithOwnSet) {
    char text[] = "xxabcx";
    EXPECT_EQ(WLIBCStrTrim(text, nullptr, "x"), 3);
    EXPECT_STREQ(text, "abc");
    char quoted[] = " \"q\" ";
    // A null set still strips the spaces but keeps the quotes, so the length is 3;
    // WLIBCStrTrimSpace would also take off the pair of quotes.
    EXPECT_EQ(WLIBCStrTrim(quoted, nullptr, nullptr), 3);
    EXPECT_STREQ(quoted, "\"q\"");
}

TEST(Unicode, CaseInsensitiveCollation) {
    EXPECT_EQ(WLIBCUnicodeUtf8StrCaseCmp("straße", "STRASSE"), 0);
    EXPECT_EQ(WLIBCUnicodeUtf8StrCaseCmp("a", "B"), -1);
    EXPECT_EQ(WLIBCUnicodeUtf8StrCaseCmp("b", "A"), 1);
    EXPECT_EQ(WLIBCUnicodeUtf8StrCaseCmp("Share", "sHARE"), 0);
    EXPECT_EQ(WLIBCUnicodeUtf8StrCaseCmp("", ""), 0);
    // Failure is -2 because -1 already means that the first text sorts before the second.
    EXPECT_EQ(WLIBCUnicodeUtf8StrCaseCmp(nullptr, "a"), -2);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(WLIBCUnicodeUtf8StrCaseCmp("\xff\xfe", "a"), -2);
    EXPECT_EQ(WLIBCErrGet(), 0x8000);
    EXPECT_STREQ(WLIBCErrorGetFile(), "unicode_utf8str_case_cmp");
    EXPECT_NE(WLIBCUnicodeOpenCollator(), nullptr);
    // Two calls give the same pointer: the collator is shared between callers, not opened anew for
    // each.
    EXPECT_EQ(WLIBCUnicodeOpenCollator(), WLIBCUnicodeOpenCollator());
}

TEST(Unicode, Utf8UpperFitsOrOnlyAnswersTheLength) {
    char buf[8];
    memset(buf, 'X', sizeof(buf));
    // Three letters need four bytes with the terminator. With size 3 the answer is still the full
    // length, but the buffer becomes an empty string, so a caller must compare the answer with its
    // size before using the text.
    EXPECT_EQ(WLIBCUnicodeUtf8StrUpper("abc", buf, 3), 3);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(WLIBCUnicodeUtf8StrUpper("abc", buf, 4), 3);
    EXPECT_STREQ(buf, "ABC");
    // Null with size 0 asks for the length alone; null with a size above 0 is an error, as checked
    // below.
    EXPECT_EQ(WLIBCUnicodeUtf8StrUpper("straße", nullptr, 0), 7);
    char wide[16];
    EXPECT_EQ(WLIBCUnicodeUtf8StrUpper("straße", wide, sizeof(wide)), 7);
    EXPECT_STREQ(wide, "STRASSE");
    EXPECT_EQ(WLIBCUnicodeUtf8StrUpper("", buf, 4), 0);
    EXPECT_EQ(WLIBCUnicodeUtf8StrUpper("abc", nullptr, 4), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(WLIBCUnicodeUtf8StrUpper("abc", buf, -1), -1);
    // A lead byte with no continuation byte is invalid UTF-8, which is reported with another code
    // than a bad argument.
    EXPECT_EQ(WLIBCUnicodeUtf8StrUpper("\xc3", buf, 4), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x8000);
}

TEST(Unicode, Utf16UpperGrowsTheCallersBuffer) {
    UChar src[16];
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(src, 16, &len, "maß", -1, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    // Must come from malloc, as the call may have to replace it through &buf: two units cannot
    // hold the four of "MASS". The test still owns whatever buf points to and frees it at the end.
    UChar *buf = static_cast<UChar *>(malloc(2 * sizeof(UChar)));
    EXPECT_EQ(WLIBCUnicodeUtf16StrUpper(src, &buf, 2), 4);
    char out[16];
    u_strToUTF8(out, sizeof(out), nullptr, buf, 4, &status);
    out[4] = '\0';
    EXPECT_STREQ(out, "MASS");
    EXPECT_EQ(WLIBCUnicodeUtf16StrUpper(src, &buf, 0), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(WLIBCUnicodeUtf16StrUpper(src, nullptr, 4), -1);
    free(buf);
}
