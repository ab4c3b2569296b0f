/*
 * Parses through JsonExt::fromString; a failure is recorded, and the test keeps running.
 */
#include "support/json_text.h"

#include <gtest/gtest.h>

#include "json_ext.h"

namespace TidewellTest {

Json::Value parseJson(const std::string &text) {
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(text, v)) << text;
    return v;
}

}  // namespace TidewellTest
