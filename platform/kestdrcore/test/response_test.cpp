/*
 * Checks the envelope in which an answer travels: a success with optional data and additional
 * parts, or an error with a code and an optional message. The factories build it, setResp or the
 * JSON constructor reads it back, and the accessors must agree on both sides. Input that does not
 * fit leaves an invalid response with a non-zero code, so a caller that looks only at the code
 * does not take it for a success.
 */
#include "kestdrcore/response.h"

#include <gtest/gtest.h>

#include "support/json_text.h"

using KestDRCore::Response;
using TidewellTest::parseJson;

TEST(Response, UnsetIsNoSuccessAndHasANonZeroCode) {
    Response r;
    EXPECT_FALSE(r.isValid());
    EXPECT_FALSE(r.isSuccess());
    EXPECT_NE(0, r.getErrCode());
    EXPECT_TRUE(r.getData().isNull());
    EXPECT_FALSE(r.hasDataField("x"));
    EXPECT_EQ("", r.getDataFieldtoStr("x"));
}

TEST(Response, SuccessSurvivesTheTextRoundTrip) {
    Response sent = Response::Success(parseJson(R"({"replica_id":"r1","n":5})"),
                                      parseJson(R"({"topology":{"a":1}})"));
    Response got;
    ASSERT_TRUE(got.setResp(sent.toStr()));
    EXPECT_TRUE(got.isSuccess());
    EXPECT_EQ(0, got.getErrCode());
    EXPECT_EQ("r1", got.getDataFieldtoStr("replica_id"));
    EXPECT_EQ(5, got.getDataField("n").asInt());
    EXPECT_EQ(parseJson(R"({"topology":{"a":1}})"), got.getAdditional());
    EXPECT_TRUE(got.getErrMsg().isNull());

    Response copy(got);
    EXPECT_EQ(got.toJson(), copy.toJson());
    EXPECT_TRUE(copy.isSuccess());
}

TEST(Response, ErrorCarriesCodeAndData) {
    // The second argument comes back through getErrMsg; getData stays null for an error.
    Response sent = Response::Error(1036, Json::Value("replica gone"));
    Response got(parseJson(sent.toStr()));
    EXPECT_TRUE(got.isValid());
    EXPECT_FALSE(got.isSuccess());
    EXPECT_EQ(1036, got.getErrCode());
    EXPECT_EQ(Json::Value("replica gone"), got.getErrMsg());
    EXPECT_TRUE(got.getData().isNull());
    EXPECT_TRUE(got.getAdditional().isNull());
    EXPECT_FALSE(got.setAdditional(parseJson("{}")));  // only a success has an additional part

    Response bare = Response::Error(105);
    // Without a second argument the error object holds the code alone, not a null message.
    EXPECT_EQ(parseJson(R"({"success":false,"error":{"code":105}})"), bare.toJson());
}

TEST(Response, SuccessWithoutDataHasNoDataMember) {
    EXPECT_EQ(parseJson(R"({"success":true})"), Response::Success().toJson());
}

TEST(Response, AnythingButAnEnvelopeIsInvalid) {
    // The near misses matter most: success must be a real boolean, so "true" and 1 are refused,
    // and a false one needs an error object with a numeric code, so "105" is refused too.
    const char *texts[] = {
        "not json",
        "[]",
        "\"text\"",
        "{}",
        R"({"success":"true"})",
        R"({"success":false})",
        R"({"success":false,"error":"x"})",
        R"({"success":false,"error":{"code":"105"}})",
        R"({"success":1,"data":{}})",
    };
    for (const char *text : texts) {
        // A new object for each text keeps the outcome of an earlier one from satisfying the
        // checks.
        Response r;
        EXPECT_FALSE(r.setResp(std::string(text))) << text;
        EXPECT_FALSE(r.isValid()) << text;
        EXPECT_FALSE(r.isSuccess()) << text;
        EXPECT_EQ(Response::ERR_NO_ANSWER, r.getErrCode()) << text;
        EXPECT_TRUE(r.getData().isNull()) << text;
        EXPECT_TRUE(r.getErrMsg().isNull()) << text;
    }
    // What was received stays readable for logs.
    Response r;
    r.setResp(std::string("not json"));
    EXPECT_EQ("\"not json\"", r.toStr());
}

TEST(Response, DataFieldToStrByType) {
    // The value of u is 2^64 - 1, beyond the signed 64-bit range, so its digits come out right
    // only when it is read as unsigned.
    Response r = Response::Success(parseJson(
        R"({"s":"6.1-7146","i":-3,"u":18446744073709551615,"b":true,"o":{"k":[1]},"n":null})"));
    EXPECT_EQ("6.1-7146", r.getDataFieldtoStr("s"));
    EXPECT_EQ("-3", r.getDataFieldtoStr("i"));
    EXPECT_EQ("18446744073709551615", r.getDataFieldtoStr("u"));
    EXPECT_EQ("true", r.getDataFieldtoStr("b"));
    EXPECT_EQ(R"({"k":[1]})", r.getDataFieldtoStr("o"));
    // A null member and a missing one both give an empty text; hasDataField is what tells them
    // apart.
    EXPECT_EQ("", r.getDataFieldtoStr("n"));
    EXPECT_TRUE(r.hasDataField("n"));
    EXPECT_EQ("", r.getDataFieldtoStr("missing"));
    EXPECT_FALSE(r.hasDataField("missing"));

    Response list = Response::Success(parseJson("[1,2]"));  // data that is no object has no fields
    // The name "0" is not taken as an index into the array.
    EXPECT_FALSE(list.hasDataField("0"));
    EXPECT_EQ(parseJson("[1,2]"), list.getData());
}
