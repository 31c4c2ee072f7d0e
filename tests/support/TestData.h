#pragma once

// The small files under tests/data that tests read.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavelo::test {

// tests/data in the source tree.
const char* testDataDir();

// The bytes of tests/data/<relativePath>. A file that cannot be opened fails the test.
inline std::string testData(const std::string& relativePath) {
    std::ifstream in(std::string(testDataDir()) + "/" + relativePath, std::ios::binary);
    if (!in) ADD_FAILURE() << "cannot read test data " << relativePath;
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::vector<std::uint8_t> testDataBytes(const std::string& relativePath) {
    const auto text = testData(relativePath);
    return {text.begin(), text.end()};
}

// `piece` repeated until the result is longer than `atLeast` bytes.
inline std::string repeatedPast(const std::string& piece, std::size_t atLeast) {
    std::string out;
    while (!piece.empty() && out.size() <= atLeast) out += piece;
    return out;
}

}  // namespace tavelo::test
