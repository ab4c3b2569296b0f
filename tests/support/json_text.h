// JSON text in tests: the value a literal or an answer stands for.
#pragma once

#include <json/json.h>

#include <string>

namespace TidewellTest {

// The value of text; text that does not parse fails the test (and gives null).
Json::Value parseJson(const std::string &text);

}  // namespace TidewellTest
