// The parameter readers: necessity, types, validators and the defaults a
// handler gets for what it did not test.
#include "webapi/api_request.h"

#include <gtest/gtest.h>

#include "json_ext.h"
#include "webapi/api_validator.h"

namespace {

using KEST::APIRequest;

// A validator returns true to accept a value. This one and positive are handed to the readers as
// plain functions, and nullptr in their place means no check beyond the type.
bool notEmpty(const std::string &s) { return !s.empty(); }
bool positive(const int &i) { return i > 0; }

// The text has to be a whole JSON document. EXPECT_TRUE does not stop the test, so text that fails
// to parse marks it failed and a request is still built.
APIRequest requestWith(const std::string &paramsText) {
    Json::Value params;
    EXPECT_TRUE(JsonExt::fromString(paramsText, params));
    return APIRequest("KEST.Test", 1, "m", params, "admin");
}

// The two flags are independent: a value of the wrong type is both set and invalid, while an
// absent optional one is neither.
struct Case {
    const char *params;
    APIRequest::PARAM_NECESSITY necessity;
    bool invalid;
    bool set;
};

TEST(APIRequest, StringParameterNecessityTypeAndValidator) {
    const Case cases[] = {
        {R"({"p":"x"})", APIRequest::PARAM_REQUIRED, false, true},
        {R"({})", APIRequest::PARAM_REQUIRED, true, false},
        {R"({})", APIRequest::PARAM_OPTIONAL, false, false},
        {R"({"p":null})", APIRequest::PARAM_REQUIRED, true, false},
        {R"({"p":null})", APIRequest::PARAM_OPTIONAL, false, false},
        {R"({"p":5})", APIRequest::PARAM_REQUIRED, true, true},
        {R"({"p":5})", APIRequest::PARAM_OPTIONAL, true, true},
        {R"({"p":""})", APIRequest::PARAM_REQUIRED, true, true},  // refused by the validator
        {R"({"p":""})", APIRequest::PARAM_OPTIONAL, true, true},
    };
    for (const Case &c : cases) {
        // A JSON null counts as absent, so it is invalid only when required. Optional excuses
        // absence alone: 5 is refused under either necessity. The request is a temporary that ends
        // with this statement, so p must not depend on it afterwards.
        auto p = requestWith(c.params).GetAndCheckString("p", c.necessity, notEmpty);
        EXPECT_EQ(p.IsInvalid(), c.invalid) << c.params << " necessity " << c.necessity;
        EXPECT_EQ(p.IsSet(), c.set) << c.params;
    }
    EXPECT_EQ(requestWith(R"({"p":"x"})")
                  .GetAndCheckString("p", APIRequest::PARAM_REQUIRED, nullptr)
                  .Get(),
              "x");
    EXPECT_EQ(
        requestWith(R"({"p":7})").GetAndCheckString("p", APIRequest::PARAM_OPTIONAL, nullptr).Get(),
        "");
    // The same empty string that notEmpty refuses in the table passes here, so a required
    // parameter may be empty unless a validator objects.
    EXPECT_FALSE(requestWith(R"({"p":""})")
                     .GetAndCheckString("p", APIRequest::PARAM_REQUIRED, nullptr)
                     .IsInvalid());
}

TEST(APIRequest, EachReaderAcceptsOnlyItsType) {
    const char *values[] = {R"("t")",     "3",     "-4",  "true",
                            R"({"a":1})", "[1,2]", "2.5", "4294967296"};
    // Which of the values above each reader takes.
    const std::string accepts[] = {"10000000", "01100000", "00010000", "00001000", "00000100"};
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i) {
        // Each entry is raw JSON, so the string brings its own quotes: the first gives {"p":"t"}.
        APIRequest r = requestWith(std::string(R"({"p":)") + values[i] + "}");
        // The order here must match the rows of accepts, and each row needs one digit per value.
        // Row 1, "01100000", is the int reader: it takes 3 and -4 but refuses 2.5, and 4294967296,
        // which is 2^32 and does not fit a 32-bit int.
        bool valid[] = {
            !r.GetAndCheckString("p", APIRequest::PARAM_REQUIRED, nullptr).IsInvalid(),
            !r.GetAndCheckInt("p", APIRequest::PARAM_REQUIRED, nullptr).IsInvalid(),
            !r.GetAndCheckBool("p", APIRequest::PARAM_REQUIRED, nullptr).IsInvalid(),
            !r.GetAndCheckObject("p", APIRequest::PARAM_REQUIRED, nullptr).IsInvalid(),
            !r.GetAndCheckArray("p", APIRequest::PARAM_REQUIRED, nullptr).IsInvalid(),
        };
        for (int reader = 0; reader < 5; ++reader)
            EXPECT_EQ(valid[reader], accepts[reader][i] == '1')
                << "reader " << reader << " value " << values[i];
    }
}

TEST(APIRequest, ValuesAndDefaults) {
    APIRequest r = requestWith(R"({"i":-4,"b":true,"o":{"k":"v"},"a":[1],"s":"x"})");
    EXPECT_EQ(r.GetAndCheckInt("i", APIRequest::PARAM_REQUIRED, nullptr).Get(), -4);
    // The same -4 was read without complaint above, so only the validator can make it invalid.
    EXPECT_TRUE(r.GetAndCheckInt("i", APIRequest::PARAM_REQUIRED, positive).IsInvalid());
    EXPECT_TRUE(r.GetAndCheckBool("b", APIRequest::PARAM_REQUIRED, nullptr).Get());
    EXPECT_EQ(r.GetAndCheckObject("o", APIRequest::PARAM_REQUIRED, nullptr).Get()["k"], "v");
    EXPECT_EQ(r.GetAndCheckArray("a", APIRequest::PARAM_REQUIRED, nullptr).Get().size(), 1u);
    // Wrong type or absent: the type's default, so that an untested read
    // never throws later.
    EXPECT_EQ(r.GetAndCheckInt("s", APIRequest::PARAM_OPTIONAL, nullptr).Get(), 0);
    EXPECT_FALSE(r.GetAndCheckBool("zz", APIRequest::PARAM_OPTIONAL, nullptr).Get());
    // Here "a" is present but an array, so the object reader yields a null value just as the array
    // reader does for the absent "zz".
    EXPECT_TRUE(r.GetAndCheckObject("a", APIRequest::PARAM_OPTIONAL, nullptr).Get().isNull());
    EXPECT_TRUE(r.GetAndCheckArray("zz", APIRequest::PARAM_OPTIONAL, nullptr).Get().isNull());
    // Parameters that are not an object read as none.
    APIRequest odd("KEST.Test", 1, "m", Json::Value("text"), "admin");
    EXPECT_TRUE(odd.GetAndCheckString("s", APIRequest::PARAM_REQUIRED, nullptr).IsInvalid());
    EXPECT_EQ(odd.GetLoginUserName(), "admin");
}

TEST(APIValidator, IsPort) {
    for (int port : {1, 80, 5566, 65535}) EXPECT_TRUE(KEST::APIValidator::IsPort(port)) << port;
    // Narrowing to 16 bits before the range check would show here: -1 would become 65535 and pass.
    for (int port : {0, -1, 65536, 1 << 30}) EXPECT_FALSE(KEST::APIValidator::IsPort(port)) << port;
}

}  // namespace
