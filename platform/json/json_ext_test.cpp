#include "json_ext.h"

#include <gtest/gtest.h>

namespace {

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

TEST(JsonExt, BadTextIsRefusedAndLeavesNull) {
    for (const char *text : {"", "{", "{\"a\":}", "nul", "[1,2"}) {
        Json::Value out = 5;
        EXPECT_FALSE(JsonExt::fromString(text, out)) << text;
        EXPECT_TRUE(out.isNull()) << text;
    }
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
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_TRUE(JsonExt::getBool(v, "b", b));
    EXPECT_TRUE(JsonExt::getObject(v, "o", o));
    EXPECT_TRUE(JsonExt::getArray(v, "a", o));

    EXPECT_FALSE(JsonExt::getString(v, "i", s));
    EXPECT_FALSE(JsonExt::getInt(v, "s", i));
    EXPECT_FALSE(JsonExt::getInt(v, "b", i));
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

TEST(JsonExt, ReadersOnNonObjectsDoNotThrow) {
    for (const Json::Value &v : {Json::Value(), Json::Value(3), Json::Value("x"),
                                 Json::Value(Json::arrayValue)}) {
        std::string s;
        EXPECT_FALSE(JsonExt::getString(v, "k", s));
    }
}

}  // namespace
