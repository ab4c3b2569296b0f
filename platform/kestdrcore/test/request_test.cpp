/*
 * Pins down a request value made of an API name, version, method, parameters and sending options,
 * and its conversion to JSON and back. Validity depends on name, version and method together.
 * Parameters can be extended while they are null or an object, and JSON with unexpected types
 * falls back to defaults.
 */
#include "kestdrcore/request.h"

#include <gtest/gtest.h>

#include "json_ext.h"
#include "support/json_text.h"

using KestDRCore::Request;
using TidewellTest::parseJson;

TEST(Request, ValidOnlyWithApiMethodAndVersion) {
    struct Case {
        std::string api;
        int version;
        std::string method;
        bool valid;
    } cases[] = {
        {"", 0, "", false},
        {"KEST.Btrfs.Replica", 1, "get", true},
        {"", 1, "get", false},
        {"KEST.Btrfs.Replica", 0, "get", false},
        {"KEST.Btrfs.Replica", 1, "", false},
        {"KEST.Btrfs.Replica", -1, "get", false},
    };
    EXPECT_FALSE(Request().isValid());
    for (const Case &c : cases) {
        EXPECT_EQ(c.valid, Request(c.api, c.version, c.method).isValid())
            << c.api << "/" << c.version << "/" << c.method;
    }
}

TEST(Request, SettersBuildAValidRequest) {
    Request r;
    r.setAPI("KEST.Btrfs.Replica");
    r.setMethod("list_snap");
    // Name and method are set but the version is not, so the request stays invalid until
    // setVersion.
    EXPECT_FALSE(r.isValid());
    r.setVersion(1);
    EXPECT_TRUE(r.isValid());
    EXPECT_EQ(Request::DEFAULT_TIMEOUT, r.getTimeout());
    EXPECT_FALSE(r.isEncryptRequired());
}

TEST(Request, AddParamTurnsNullParametersIntoAnObject) {
    Request r("KEST.Core.System", 2, "info", Json::Value());
    EXPECT_TRUE(r.addParam("type", "firmware"));
    EXPECT_EQ(parseJson(R"({"type":"firmware"})"), r.getParams());
}

TEST(Request, AddParamMergesObjectsLaterWins) {
    Request r("A", 1, "m", parseJson(R"({"a":1,"b":2})"));
    // The merge changes b from 2 to 3 and adds c whole; the single-key call below then changes a
    // from 1 to "x".
    EXPECT_TRUE(r.addParam(parseJson(R"({"b":3,"c":{"d":[1]}})")));
    EXPECT_TRUE(r.addParam("a", Json::Value("x")));
    EXPECT_EQ(parseJson(R"({"a":"x","b":3,"c":{"d":[1]}})"), r.getParams());
    EXPECT_FALSE(r.addParam(parseJson("[1,2]")));  // only objects merge
}

TEST(Request, AddParamRefusesParametersThatAreNoObject) {
    // An array is neither null nor an object, so both forms of addParam refuse it and leave it as
    // it was.
    Request r("A", 1, "m", parseJson("[1]"));
    EXPECT_FALSE(r.addParam("k", 1));
    EXPECT_FALSE(r.addParam(parseJson(R"({"k":1})")));
    EXPECT_EQ(parseJson("[1]"), r.getParams());
}

TEST(Request, ToJsonGivesEveryFieldBack) {
    Request r("KEST.DR.Node.Credential", 2, "create", parseJson(R"({"password":"p","n":[1,2]})"));
    r.setEncryptRequired(true);
    r.setTimeout(17);
    r.setUploadFile("file", "/tmp/x");

    Request back(r.toJson());
    EXPECT_EQ("KEST.DR.Node.Credential", back.getAPI());
    EXPECT_EQ(2, back.getVersion());
    EXPECT_EQ("create", back.getMethod());
    EXPECT_EQ(r.getParams(), back.getParams());
    EXPECT_TRUE(back.isEncryptRequired());
    EXPECT_EQ(17, back.getTimeout());
    EXPECT_EQ("file", back.getUploadName());
    EXPECT_EQ("/tmp/x", back.getUploadPath());
    // Comparing the whole JSON also catches fields that the checks above do not name.
    EXPECT_EQ(r.toJson(), back.toJson());

    Json::Value fromText;
    ASSERT_TRUE(JsonExt::fromString(r.toStr(), fromText));
    EXPECT_EQ(r.toJson(), Request(fromText).toJson());
}

TEST(Request, FromJsonOfWrongTypesKeepsDefaultsWithoutThrowing) {
    const char *inputs[] = {
        R"({"api":1,"version":"1","method":[],"timeout":"x","encrypt_required":"yes"})", "[]",
        "\"text\"", "null", R"({"version":1.5})"};
    // jsoncpp throws when a named member is looked up on an array or a string, so the constructor
    // has to look at the type before it reads a field.
    for (const char *text : inputs) {
        Request r(parseJson(text));
        EXPECT_FALSE(r.isValid()) << text;
        EXPECT_EQ(Request::DEFAULT_TIMEOUT, r.getTimeout()) << text;
        EXPECT_FALSE(r.isEncryptRequired()) << text;
    }
}
