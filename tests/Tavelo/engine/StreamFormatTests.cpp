#include "Tavelo/engine/source/StreamFormatDetection.h"

#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

using namespace tavelo;
using audio::FileTypeHint;

namespace {

std::vector<std::uint8_t> fixture(const std::string& name) { return test::testDataBytes("engine/" + name); }

}  // namespace

TEST(StreamFormat, HintOfMimeType) {
    const std::vector<std::pair<std::string, FileTypeHint>> table = {
        {"audio/mpeg", FileTypeHint::mp3},
        {"audio/aacp", FileTypeHint::aacAdts},
        {"audio/aac", FileTypeHint::aacAdts},
        {"audio/mp4", FileTypeHint::m4a},
        {"audio/flac", FileTypeHint::flac},
        {"audio/ogg; codecs=opus", FileTypeHint::caf},
        {"application/octet-stream", FileTypeHint::none},
        {"audio/ogg", FileTypeHint::none},
        {"", FileTypeHint::none},
        // Tested in order: "mpeg" wins over a later word, and the test is case-sensitive.
        {"video/mpeg; codecs=aac", FileTypeHint::mp3},
        {"AUDIO/MPEG", FileTypeHint::none},
    };
    for (const auto& [mime, hint] : table) EXPECT_EQ(fileTypeHint(mime), hint) << mime;
}

TEST(StreamFormat, SniffsTheContainerFromTheFirstBytes) {
    auto mp3 = fixture("sine-2s.mp3");
    auto aac = fixture("sine-2s.aac");
    ASSERT_GE(mp3.size(), formatDetectionBytes);
    ASSERT_GE(aac.size(), formatDetectionBytes);
    mp3.resize(formatDetectionBytes);
    aac.resize(formatDetectionBytes);

    // ADTS frames after 1000 bytes of junk are still found.
    std::vector<std::uint8_t> late(1000, 0x20);
    late.insert(late.end(), aac.begin(), aac.end());

    // A lone ADTS sync word, with no second one where its frame length points, is no
    // ADTS, and no MPEG audio either (its layer bits are 0).
    std::vector<std::uint8_t> loneAdts(formatDetectionBytes, 0);
    loneAdts[100] = 0xFF;
    loneAdts[101] = 0xF1;

    // The scan stops after 4096 positions: a sync word beyond them is not seen.
    std::vector<std::uint8_t> tooLate(formatDetectionBytes + 64, 0);
    tooLate[formatDetectionBytes + 10] = 0xFF;
    tooLate[formatDetectionBytes + 11] = 0xFB;

    std::vector<std::uint8_t> text(formatDetectionBytes, 'a');

    const std::vector<std::pair<std::vector<std::uint8_t>, FileTypeHint>> table = {
        {aac, FileTypeHint::aacAdts},   {late, FileTypeHint::aacAdts}, {mp3, FileTypeHint::mp3},
        {loneAdts, FileTypeHint::none},  {tooLate, FileTypeHint::none}, {text, FileTypeHint::none},
        {{0xFF, 0xFB}, FileTypeHint::none},
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(sniffFileType(table[i].first), table[i].second) << "case " << i;
    }
}
