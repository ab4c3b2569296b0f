// Finding plug-ins through descriptor files, checking their tables, and the
// dispatcher's answers.
#include "webapi/api_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "webapi/api_dispatcher.h"
#include "webapi/api_error.h"
#include "webapi/api_response.h"

namespace {

using KEST::APIRegistry;

// Gives each test a fresh directory of descriptor files, good and bad, from which the test builds
// its own registry. The two plug-in path macros are string literals naming the libraries to load.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/webapi-registry-XXXXXX";
        // mkdtemp writes the final name over the X's, so the template must be a writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The range reaches 3 on purpose: the dispatch test needs a version that the descriptor
        // allows but the plug-in's table has no row for.
        write("registry.api", std::string(R"({"api":"KEST.Test.Registry","lib":")") +
                                  REGISTRY_PLUGIN_PATH + R"(","min_version":1,"max_version":3})");
        write("broken.api", std::string(R"({"api":"KEST.Test.Broken","lib":")") +
                                BROKEN_PLUGIN_PATH + R"(","min_version":1,"max_version":1})");
        // The library does not exist, yet the descriptor is well formed: it is expected in the
        // list, and only Find should fail on it.
        write("missing.api",
              R"({"api":"KEST.Test.Missing","lib":"nowhere.so","min_version":1,"max_version":1})");
        // Not descriptors the registry may take.
        write("bad-range.api",
              R"({"api":"KEST.Test.Range","lib":"x.so","min_version":2,"max_version":1})");
        // The name holds a path step, which an API name may not.
        write("bad-name.api", R"({"api":"../KEST","lib":"x.so","min_version":1,"max_version":1})");
        // The minimum version is the text "1" where a number is required.
        write("bad-type.api",
              R"({"api":"KEST.Test.Type","lib":"x.so","min_version":"1","max_version":1})");
        write("not-json.api", "api=KEST.Test.Text");
        // The content is valid; only the file's ending keeps it out.
        write("other.txt",
              R"({"api":"KEST.Test.Ignored","lib":"x.so","min_version":1,"max_version":1})");
        // A second descriptor of a known API does not replace the first.
        write(
            "zz-second.api",
            R"({"api":"KEST.Test.Registry","lib":"/nowhere.so","min_version":1,"max_version":9})");
    }
    void TearDown() override { system(("rm -rf '" + dir_ + "'").c_str()); }

    void write(const std::string &name, const std::string &text) {
        std::ofstream(dir_ + "/" + name) << text;
    }

    std::string dir_;
};

TEST_F(RegistryTest, ReadsOnlyWellFormedDescriptors) {
    // The second directory does not exist and must be passed over without harm to the first.
    APIRegistry registry({dir_, dir_ + "/absent"});
    std::vector<std::string> apis;
    for (const auto &entry : registry.Descriptors()) apis.push_back(entry.first);
    // The comparison heeds order: the list must come sorted by name, although Registry was written
    // first.
    EXPECT_EQ(apis, (std::vector<std::string>{"KEST.Test.Broken", "KEST.Test.Missing",
                                              "KEST.Test.Registry"}));
    // A relative library path is taken from the descriptor's own directory.
    EXPECT_EQ(registry.Descriptors().at("KEST.Test.Missing").lib, dir_ + "/nowhere.so");
    // 3 and not 9 shows that the first descriptor held against zz-second.api.
    EXPECT_EQ(registry.Descriptors().at("KEST.Test.Registry").maxVersion, 3);
    // None of the descriptors names an account, so this is the default.
    EXPECT_EQ(registry.Descriptors().at("KEST.Test.Registry").runAs, "root");
}

TEST_F(RegistryTest, DispatchesOnNameVersionAndMethod) {
    APIRegistry registry({dir_});
    // The code tells how far the search got. "only_one" answers at version 1, so asking for it at
    // version 2 is a version error, while "set" is a method error. A library that cannot be loaded
    // and a table that is refused share one code.
    struct Case {
        const char *api;
        int version;
        const char *method;
        int code;
    } cases[] = {
        {"KEST.Test.Registry", 1, "get", 0},
        {"KEST.Test.Registry", 2, "get", 0},
        {"KEST.Test.Registry", 3, "get", KEST::WEBAPI_ERR_NO_VERSION},  // in range, no row
        {"KEST.Test.Registry", 4, "get", KEST::WEBAPI_ERR_NO_VERSION},  // out of range
        {"KEST.Test.Registry", 0, "get", KEST::WEBAPI_ERR_NO_VERSION},
        {"KEST.Test.Registry", 2, "only_one", KEST::WEBAPI_ERR_NO_VERSION},
        {"KEST.Test.Registry", 1, "only_one", 0},
        {"KEST.Test.Registry", 1, "set", KEST::WEBAPI_ERR_NO_METHOD},
        {"KEST.Test.Registry", 1, "", KEST::WEBAPI_ERR_NO_METHOD},
        {"KEST.Test.Nothing", 1, "get", KEST::WEBAPI_ERR_NO_API},
        {"", 1, "get", KEST::WEBAPI_ERR_NO_API},
        // A table with a row of another API is refused whole.
        {"KEST.Test.Broken", 1, "get", KEST::WEBAPI_ERR_UNKNOWN},
        {"KEST.Test.Missing", 1, "get", KEST::WEBAPI_ERR_UNKNOWN},
    };
    for (const Case &c : cases) {
        // Reset in each round, so that a handler left from an earlier case cannot satisfy the
        // check below.
        APIHandler handler = nullptr;
        const KEST::APIDescriptor *descriptor = nullptr;
        EXPECT_EQ(registry.Find(c.api, c.version, c.method, handler, descriptor), c.code)
            << c.api << " " << c.version << " " << c.method;
        // Checks both directions: a handler on success, and none beside an error code.
        EXPECT_EQ(handler != nullptr, c.code == 0);
    }
    KestDRCore::Response answer =
        KEST::APIDispatcher::Run(registry, "KEST.Test.Registry", 2, "get", Json::Value(), "admin");
    ASSERT_TRUE(answer.isSuccess()) << answer.toStr();
    // The version comes back in the answer, which shows that the requested one reached the
    // handler.
    EXPECT_EQ(answer.getDataField("version").asInt(), 2);
    // Parameters may be null, as in the call above, but a bare number is a bad request.
    EXPECT_EQ(
        KEST::APIDispatcher::Run(registry, "KEST.Test.Registry", 1, "get", Json::Value(5), "admin")
            .getErrCode(),
        KEST::WEBAPI_ERR_BAD_REQUEST);
    EXPECT_EQ(
        KEST::APIDispatcher::Run(registry, "KEST.Test.Broken", 1, "get", Json::Value(), "admin")
            .getErrCode(),
        KEST::WEBAPI_ERR_UNKNOWN);
}

// The descriptor allows versions 1 to 2. Each bad table breaks one rule, so a failure points at
// the rule that was lost.
TEST(APITable, RowsMustMatchTheDescriptorAndEnd) {
    KEST::APIDescriptor d;
    d.api = "KEST.A";
    d.minVersion = 1;
    d.maxVersion = 2;
    // A lambda without captures converts to the plain function pointer that a row holds.
    auto h = [](KEST::APIRequest *, KEST::APIResponse *) {};
    const APITableEntry good[] = {
        {"KEST.A", 1, "x", h}, {"KEST.A", 2, "y", h}, {nullptr, 0, nullptr, nullptr}};
    // Version 3 lies just above the allowed maximum of 2.
    const APITableEntry wrongVersion[] = {{"KEST.A", 3, "x", h}, {nullptr, 0, nullptr, nullptr}};
    const APITableEntry noHandler[] = {{"KEST.A", 1, "x", nullptr}, {nullptr, 0, nullptr, nullptr}};
    const APITableEntry noMethod[] = {{"KEST.A", 1, nullptr, h}, {nullptr, 0, nullptr, nullptr}};
    const APITableEntry emptyMethod[] = {{"KEST.A", 1, "", h}, {nullptr, 0, nullptr, nullptr}};
    // The first row lacks a name but has version 1, so it is neither a valid row nor the all-empty
    // end. A check that looked at the name alone would stop there and accept the table.
    const APITableEntry halfEnd[] = {{nullptr, 1, nullptr, nullptr},
                                     {nullptr, 0, nullptr, nullptr}};
    EXPECT_TRUE(KEST::CheckAPITable(good, d));
    EXPECT_FALSE(KEST::CheckAPITable(wrongVersion, d));
    EXPECT_FALSE(KEST::CheckAPITable(noHandler, d));
    EXPECT_FALSE(KEST::CheckAPITable(noMethod, d));
    EXPECT_FALSE(KEST::CheckAPITable(emptyMethod, d));
    EXPECT_FALSE(KEST::CheckAPITable(halfEnd, d));
    EXPECT_FALSE(KEST::CheckAPITable(nullptr, d));
}

TEST(APIResponse, FirstAnswerHoldsAndAnswersAreCounted) {
    KEST::APIResponse r;
    // Before the first answer the response counts as not valid, so a handler that never answered
    // can be told apart.
    EXPECT_FALSE(r.GetResponse().isValid());
    r.SetError(1001);
    r.SetSuccess(Json::Value("later"));
    // The second answer is dropped but still counted: the count is 2 while the code stays 1001.
    EXPECT_EQ(r.GetAnswerCount(), 2);
    EXPECT_EQ(r.GetResponse().getErrCode(), 1001);
}

TEST(PluginModules, ExportOnlyGetAPITable) {
    // nm lists the symbols the library defines for others, and awk keeps the names of global code,
    // data and weak ones.
    FILE *p = popen((std::string("nm -D --defined-only '") + REGISTRY_PLUGIN_PATH +
                     "' | awk '$2 ~ /[TDBRVW]/ {print $3}'")
                        .c_str(),
                    "r");
    ASSERT_NE(p, nullptr);
    std::string symbols;
    char buf[256];
    while (fgets(buf, sizeof(buf), p) != nullptr) symbols += buf;
    pclose(p);
    // Comparing the whole text means that one more exported symbol, such as a helper left visible,
    // fails the test.
    EXPECT_EQ(symbols, "GetAPITable\n");
}

}  // namespace
