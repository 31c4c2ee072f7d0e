#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tavelo::test {

// The whole text of a file (a program's log, a capture); empty when it cannot be read.
inline std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tavelo::test
