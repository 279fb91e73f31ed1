// Comparing generated text with expected text, line by line.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace exporttest {

// Success when both texts are equal byte for byte; otherwise the message
// names the first line that differs and shows both versions of it.
::testing::AssertionResult sameText(const std::string& expected, const std::string& actual);

// The whole content of a file, or "<missing: name>" when it cannot be read.
std::string readFile(const std::string& path);

// The texts the reference listing uses, from tests/export/expected/.
std::string expectedFile(const char* name);

} // namespace exporttest

#define EXPECT_SAME_TEXT(expected, actual) EXPECT_TRUE(::exporttest::sameText((expected), (actual)))
