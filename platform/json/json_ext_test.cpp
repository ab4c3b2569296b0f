/*
 * Checks that JSON text survives a round trip, that bad or too deeply nested text is refused
 * without an exception, and that the typed readers accept only their own type. Output variables
 * are often preset to a value the call must replace, so a result left untouched shows up as a
 * failure. Several tests reuse the writer and reader kept per thread, which must carry nothing
 * over between calls.
 */
#include "json_ext.h"

#include <gtest/gtest.h>

namespace {

// The values are picked to break a careless conversion: a quote that needs escaping and 1 << 40,
// which does not fit in 32 bits.
TEST(JsonExt, CompactTextRoundTrips) {
    Json::Value v;
    v["a"] = 1;
    v["b"]["c"] = "x\"y";
    v["big"] = Json::Value::Int64(1) << 40;
    std::string text = JsonExt::toString(v);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    Json::Value back;
    ASSERT_TRUE(JsonExt::fromString(text, back));
    EXPECT_EQ(back, v);
}

// The writer is kept from one call to the next: each text holds its own
// value alone, whatever was written before it.
TEST(JsonExt, EachTextHoldsItsValueAloneAndCompact) {
    Json::Value long_array(Json::arrayValue);
    // Places divisible by 3 hold a string and the others their index, so the text begins
    // ["s",1,2,"s",4. The expected text is built separately by the same rule.
    for (int i = 0; i < 40; ++i) long_array.append(i % 3 == 0 ? Json::Value("s") : Json::Value(i));
    std::string long_text = "[";
    for (int i = 0; i < 40; ++i)
        long_text += (i ? "," : "") + (i % 3 == 0 ? std::string("\"s\"") : std::to_string(i));
    long_text += "]";
    Json::Value nested;
    nested["a"]["b"] = Json::Value(Json::arrayValue);
    nested["a"]["b"].append(Json::Value(Json::objectValue));
    // The long array comes first and again last, so it must give the same text after shorter
    // values have gone through the writer.
    const struct {
        Json::Value value;
        std::string text;
    } cases[] = {
        {long_array, long_text},
        {nested, R"({"a":{"b":[{}]}})"},
        {Json::Value("caf\u00e9"), "\"caf\u00e9\""},
        {Json::Value(7), "7"},
        {Json::Value(), "null"},
        {long_array, long_text},
    };
    for (const auto &c : cases) EXPECT_EQ(JsonExt::toString(c.value), c.text);
}

TEST(JsonExt, BadTextIsRefusedAndLeavesNull) {
    for (const char *text : {"", "{", "{\"a\":}", "nul", "[1,2"}) {
        // Preset to 5, so a null afterwards proves that the failed parse cleared it.
        Json::Value out = 5;
        EXPECT_FALSE(JsonExt::fromString(text, out)) << text;
        EXPECT_TRUE(out.isNull()) << text;
    }
}

// Wraps a 1 in depth pairs: "[", "]" and 2 give [[1]].
std::string nested(const std::string &open, const std::string &close, size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// Nesting far past the parser's own limit once ended the process that read it.
TEST(JsonExt, DeepNestingIsRefusedNotThrown) {
    // A depth of 100 is within the limit of 128 and 1000 is past it. The mixed row opens two
    // levels a round, so its 50000 rounds nest 100000 deep.
    struct Case {
        std::string text;
        bool accepted;
    } cases[] = {
        {nested("[", "]", 100), true},           {nested("{\"a\":", "}", 100), true},
        {nested("[", "]", 1000), false},         {nested("[", "]", 100000), false},
        {nested("{\"a\":", "}", 100000), false}, {nested("[{\"a\":", "}]", 50000), false},
        {std::string(100000, '['), false},  // unclosed, as an attacker sends it
    };
    for (const Case &c : cases) {
        Json::Value out = 5;
        // Prints only the first 16 characters, as a failing text can be hundreds of thousands
        // long.
        EXPECT_EQ(JsonExt::fromString(c.text, out), c.accepted) << c.text.substr(0, 16);
        EXPECT_EQ(out.isNull(), !c.accepted);
    }
    // The parse after one that threw starts afresh: nothing of the deep
    // document is left in the thread's reader.
    Json::Value after;
    ASSERT_TRUE(JsonExt::fromString(R"({"k":[1,"x"]})", after));
    EXPECT_EQ(JsonExt::toString(after), R"({"k":[1,"x"]})");
}

TEST(JsonExt, TypedReadersAnswerAbsentForWrongTypes) {
    Json::Value v;
    JsonExt::fromString(R"({"s":"t","i":7,"neg":-3,"b":true,"o":{"k":1},"a":[1],"d":1.5,
                            "huge":18446744073709551615,"n":null})",
                        v);
    std::string s;
    int i = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    bool b = false;
    Json::Value o;
    EXPECT_TRUE(JsonExt::getString(v, "s", s));
    EXPECT_EQ(s, "t");
    EXPECT_TRUE(JsonExt::getInt(v, "i", i));
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(JsonExt::getInt64(v, "neg", i64));
    EXPECT_EQ(i64, -3);
    EXPECT_TRUE(JsonExt::getUInt64(v, "huge", u64));
    // This is 2^64 - 1, which fits only the unsigned reader; getInt must refuse it below instead
    // of wrapping.
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_TRUE(JsonExt::getBool(v, "b", b));
    EXPECT_TRUE(JsonExt::getObject(v, "o", o));
    EXPECT_TRUE(JsonExt::getArray(v, "a", o));

    EXPECT_FALSE(JsonExt::getString(v, "i", s));
    EXPECT_FALSE(JsonExt::getInt(v, "s", i));
    EXPECT_FALSE(JsonExt::getInt(v, "b", i));
    // The fraction is what rules this out: jsoncpp counts a real such as 7.0 as an integer.
    EXPECT_FALSE(JsonExt::getInt(v, "d", i));
    EXPECT_FALSE(JsonExt::getInt(v, "huge", i));
    EXPECT_FALSE(JsonExt::getUInt64(v, "neg", u64));
    EXPECT_FALSE(JsonExt::getBool(v, "i", b));
    EXPECT_FALSE(JsonExt::getObject(v, "a", o));
    EXPECT_FALSE(JsonExt::getArray(v, "o", o));
    EXPECT_FALSE(JsonExt::getString(v, "n", s));
    EXPECT_FALSE(JsonExt::getString(v, "missing", s));
    EXPECT_FALSE(JsonExt::getString(v, nullptr, s));
}

// jsoncpp's own lookup throws on a number, string or array, so the readers have to check for an
// object first.
TEST(JsonExt, ReadersOnNonObjectsDoNotThrow) {
    for (const Json::Value &v :
         {Json::Value(), Json::Value(3), Json::Value("x"), Json::Value(Json::arrayValue)}) {
        std::string s;
        EXPECT_FALSE(JsonExt::getString(v, "k", s));
    }
}

}  // namespace
