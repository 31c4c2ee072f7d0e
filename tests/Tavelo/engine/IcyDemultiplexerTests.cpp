/*
 * Feeds hand-built ICY byte streams through the demultiplexer, the title reader, the in-body
 * header stripper and the decimal parser, and compares what comes out with values known in
 * advance. For the demultiplexer, interleave builds a wire image together with the audio and
 * metadata it should yield, and run sends that wire through in blocks of chosen sizes. The
 * demultiplexer and the header stripper keep their position between calls, so a test case starts
 * with a new object and feeds its blocks in stream order. Most of the cases are about where a
 * block boundary falls, since the result must not depend on it.
 */
#include "Tavelo/engine/source/IcyDemultiplexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavelo;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A plain literal becomes a string_view that ends at its first zero byte, so zero padding can't be
// written in the literal; callers add it afterwards with resize.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A metadata slot: its length byte and its text padded with zero bytes.
Bytes metadataSlot(std::string_view text) {
    // Rounds up to whole 16-byte blocks: a 20-byte text gives (20 + 15) / 16 = 2, so the slot is
    // 33 bytes long, while an empty text gives 0 and a slot of just its length byte. The count has
    // to fit one byte, which limits a text to 255 * 16 = 4080 bytes.
    const std::size_t blocks = (text.size() + 15) / 16;
    Bytes slot{static_cast<std::uint8_t>(blocks)};
    slot.insert(slot.end(), text.begin(), text.end());
    slot.resize(1 + blocks * 16, 0);
    return slot;
}

struct Interleaved {
    Bytes wire;
    Bytes audio;
    std::vector<std::string> metadata;  // non-empty slots, zero padding removed
};

// `runs` audio runs of `metaInt` bytes, each followed by the slot of titles[i] ("" = empty slot).
Interleaved interleave(std::size_t metaInt, const std::vector<std::string>& titles) {
    Interleaved out;
    std::size_t counter = 0;
    for (const auto& title : titles) {
        for (std::size_t i = 0; i < metaInt; ++i) {
            // The values cycle through 0 to 250 and include zeros and small numbers, so audio
            // bytes can look like length bytes or padding. Only the position in the stream tells
            // them apart, and a split that is off by one shows up as a mismatch.
            const auto byte = static_cast<std::uint8_t>((counter++ * 7) % 251);
            out.wire.push_back(byte);
            out.audio.push_back(byte);
        }
        const auto slot = metadataSlot(title);
        out.wire.insert(out.wire.end(), slot.begin(), slot.end());
        // Empty slots still go on the wire but are left out of the expected metadata, because the
        // demultiplexer reports nothing for them.
        if (!title.empty()) out.metadata.push_back(title);
    }
    // A trailing partial audio run.
    for (std::size_t i = 0; i < metaInt / 2; ++i) {
        // A different pattern from the full runs; for metaInt 37 this adds 18 bytes and ends the
        // stream in the middle of an interval, so audio has to be delivered without waiting for
        // the run to fill.
        const auto byte = static_cast<std::uint8_t>(counter++ % 13);
        out.wire.push_back(byte);
        out.audio.push_back(byte);
    }
    return out;
}

struct Collected {
    Bytes audio;
    std::vector<std::string> metadata;
};

// Takes the block sizes from cuts in rotation until the wire is used up, shortening the last block
// to what remains. The list must not be empty and needs a size above zero, or the loop would not
// advance.
Collected run(IcyDemultiplexer& demux, const Bytes& wire, const std::vector<std::size_t>& cuts) {
    Collected c;
    std::size_t at = 0;
    std::size_t index = 0;
    while (at < wire.size()) {
        const std::size_t size = std::min(cuts[index++ % cuts.size()], wire.size() - at);
        demux.demultiplex(std::span(wire.data() + at, size),
                          [&](const std::uint8_t* p, std::size_t n) { c.audio.insert(c.audio.end(), p, p + n); },
                          [&](const Bytes& block) {
                              // The padding is cut off here so that the block compares equal to
                              // the title given to interleave. A text that fills its blocks
                              // exactly has no zero, and then find returns the end and the whole
                              // block is kept.
                              const auto zero = std::find(block.begin(), block.end(), 0);
                              c.metadata.emplace_back(block.begin(), zero);
                          });
        at += size;
    }
    return c;
}

}  // namespace

TEST(IcyDemultiplexer, SplitsTheLayoutWhereverBlocksCutIt) {
    const std::size_t metaInt = 37;
    const auto stream = interleave(metaInt, {"StreamTitle='A - B';", "", "StreamTitle='" + std::string(40, 'x') + "';",
                                             "", "", "StreamTitle='C';StreamUrl='';"});
    // Cut patterns: single bytes; a cut right after each length byte (37 + 1) and one
    // that lands inside the length byte's run; sizes that straddle metadata slots.
    const std::vector<std::vector<std::size_t>> patterns = {
        {1}, {2}, {3, 5, 7}, {metaInt}, {metaInt + 1}, {metaInt + 2, 1}, {metaInt + 17, 4}, {1000}, {36, 1, 1, 16, 15}};
    // With {36, 1, 1, 16, 15} the first slot is cut at its tightest: 36 audio bytes, the last
    // audio byte alone, the length byte alone, then 31 of the 32 metadata bytes, so the final one
    // arrives at the head of the next block. {1000} exceeds the 374-byte wire and passes it in one
    // call.
    for (const auto& cuts : patterns) {
        // A new object for each pattern, since the place in the interval carries over from call to
        // call.
        IcyDemultiplexer demux;
        demux.setMetaInt(metaInt);
        const auto got = run(demux, stream.wire, cuts);
        EXPECT_EQ(got.audio, stream.audio) << "first cut " << cuts.front();
        EXPECT_EQ(got.metadata, stream.metadata) << "first cut " << cuts.front();
    }
}

TEST(IcyDemultiplexer, OneBlockWithAMetadataSlotInTheMiddle) {
    // metaint 16000, a 20000-byte block whose byte 16000 is 2: audio 0...15999, metadata
    // 16001...16032, audio 16033...19999, and the next length byte 16000 audio bytes later.
    Bytes block(20000);
    // The values run from 3 to 202, so the length byte set to 2 below is the only one of its
    // value.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i % 200 + 3);
    block[16000] = 2;
    IcyDemultiplexer demux;
    demux.setMetaInt(16000);
    std::vector<std::pair<std::size_t, std::size_t>> audioRuns;  // (first byte value index, length)
    Bytes audio;
    std::vector<Bytes> metadata;
    demux.demultiplex(block, [&](const std::uint8_t* p, std::size_t n) {
        // The offset makes sense only if the callback receives a pointer into the caller's own
        // block, so this also checks that audio is passed on without being copied first.
        audioRuns.emplace_back(static_cast<std::size_t>(p - block.data()), n);
        audio.insert(audio.end(), p, p + n);
    }, [&](const Bytes& m) { metadata.push_back(m); });
    ASSERT_EQ(audioRuns.size(), 2u);
    EXPECT_EQ(audioRuns[0], std::make_pair(std::size_t{0}, std::size_t{16000}));
    // 20000 - 16033 = 3967 bytes are left after the slot, and they already count towards the next
    // interval.
    EXPECT_EQ(audioRuns[1], std::make_pair(std::size_t{16033}, std::size_t{3967}));
    ASSERT_EQ(metadata.size(), 1u);
    EXPECT_EQ(metadata[0], Bytes(block.begin() + 16001, block.begin() + 16033));

    // 16000 − 3967 more audio bytes, then a length byte of 0 and audio goes on at once.
    Bytes next(12033 + 1 + 5, 9);
    next[12033] = 0;
    std::size_t audioBytes = 0;
    demux.demultiplex(next, [&](const std::uint8_t*, std::size_t n) { audioBytes += n; },
                      [&](const Bytes&) { ADD_FAILURE() << "an empty slot raises nothing"; });
    EXPECT_EQ(audioBytes, 12033u + 5u);
}

// No setMetaInt call is made, so the leading byte 2, which would be a plausible length byte, must
// come through as audio with the rest.
TEST(IcyDemultiplexer, WithoutAnIntervalEverythingIsAudio) {
    IcyDemultiplexer demux;
    const Bytes block = bytesOf("\x02StreamTitle='x';");
    std::size_t audio = 0;
    demux.demultiplex(block, [&](const std::uint8_t*, std::size_t n) { audio += n; },
                      [&](const Bytes&) { ADD_FAILURE(); });
    EXPECT_EQ(audio, block.size());
}

TEST(IcyTitle, ReadsTheStreamTitleField) {
    struct Case {
        Bytes block;
        IcyTitle::Kind kind;
        std::string text;
    };
    Bytes padded = bytesOf("StreamTitle='Artist - Song';StreamUrl='';");
    // The text is 41 bytes long and the remaining 23 become zeros, which must not end up in the
    // title.
    padded.resize(64, 0);
    // The byte 0xE9 followed by a space is not valid UTF-8, so the text is read as Latin-1 and the
    // expected result holds the same letter as the two bytes C3 A9.
    Bytes latin1 = bytesOf("StreamTitle='Caf\xe9 del Mar';");
    const std::vector<Case> cases = {
        {padded, IcyTitle::Kind::title, "Artist - Song"},
        {latin1, IcyTitle::Kind::title, "Caf\xc3\xa9 del Mar"},
        {bytesOf("StreamTitle='';"), IcyTitle::Kind::rejected, ""},
        {bytesOf("StreamUrl='x';"), IcyTitle::Kind::rejected, ""},
        {bytesOf("StreamTitle='unterminated"), IcyTitle::Kind::rejected, ""},
        {Bytes(32, 0), IcyTitle::Kind::nothing, ""},
        {Bytes{}, IcyTitle::Kind::nothing, ""},
        // The first "';" after the opening ends the title, even inside quotes.
        {bytesOf("StreamTitle='Rock';n';"), IcyTitle::Kind::title, "Rock"},
    };
    // Two outcomes without a title are kept apart: a block that has content but no usable title is
    // rejected, while an empty or all-zero block counts as nothing.
    for (const auto& c : cases) {
        const auto title = IcyTitle::fromMetadata(c.block);
        EXPECT_EQ(title.kind, c.kind) << std::string(c.block.begin(), c.block.end());
        EXPECT_EQ(title.text, c.text);
    }
}

TEST(IcyInBodyHeader, StripsTheHeaderAcrossBlocksAndReadsItsFields) {
    const std::string header = "ICY 200 OK\r\nicy-name: Test\r\nIcy-MetaInt: 8192\r\nContent-Type: Audio/AACP\r\n\r\n";
    const std::string body = "BODYBYTES";
    const Bytes wire = bytesOf(header + body);
    // The cuts fall after "ICY ", after the status text, between the two line ends that close the
    // header, exactly at its end, and three bytes into the body.
    for (std::size_t first : {4ul, 10ul, header.size() - 2, header.size(), header.size() + 3}) {
        IcyInBodyHeader strip;
        IcyInBodyHeader::Fields fields;
        std::span<const std::uint8_t> a(wire.data(), first);
        std::span<const std::uint8_t> b(wire.data() + first, wire.size() - first);
        // feed takes the span by reference and moves it past what it consumed. After stripped, the
        // span holds the body bytes of that block; after pending, it is empty because the bytes
        // were held back.
        const auto stepA = strip.feed(a, fields);
        std::string after;
        if (stepA == IcyInBodyHeader::Step::stripped) {
            after.assign(a.begin(), a.end());
            after.append(b.begin(), b.end());
        } else {
            ASSERT_EQ(stepA, IcyInBodyHeader::Step::pending);
            EXPECT_TRUE(a.empty());
            ASSERT_EQ(strip.feed(b, fields), IcyInBodyHeader::Step::stripped) << first;
            after.assign(b.begin(), b.end());
        }
        EXPECT_EQ(after, body) << first;
        EXPECT_TRUE(fields.readable);
        // The header spells the name Icy-MetaInt and the type Audio/AACP, so names match in any
        // case and the content type is lowered.
        EXPECT_EQ(fields.metaInt, 8192);
        EXPECT_EQ(fields.contentType, "audio/aacp");
        EXPECT_EQ(strip.feed(b, fields), IcyInBodyHeader::Step::body);  // settled
    }
}

TEST(IcyInBodyHeader, FirstBytesInPiecesAreHeldUntilDecided) {
    // A header that arrives a byte at a time is still recognised and stripped.
    const Bytes wire = bytesOf("ICY 200 OK\r\nicy-metaint: 7\r\n\r\nAB");
    IcyInBodyHeader strip;
    IcyInBodyHeader::Fields fields;
    std::string after;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        std::span<const std::uint8_t> block(wire.data() + i, 1);
        const auto step = strip.feed(block, fields);
        // The byte that completes the header reports stripped with an empty block, so appending it
        // adds nothing; the two bytes after it report body and give "AB".
        if (step == IcyInBodyHeader::Step::body || step == IcyInBodyHeader::Step::stripped) {
            after.append(block.begin(), block.end());
        } else {
            ASSERT_EQ(step, IcyInBodyHeader::Step::pending) << i;
        }
    }
    EXPECT_EQ(after, "AB");
    EXPECT_EQ(fields.metaInt, 7);

    // "IC" then "E...": no header; the held bytes come back before the block.
    IcyInBodyHeader other;
    const Bytes first = bytesOf("IC"), second = bytesOf("ECAST");
    std::span<const std::uint8_t> a(first), b(second);
    EXPECT_EQ(other.feed(a, fields), IcyInBodyHeader::Step::pending);
    // The third letter rules the header out. The held "IC" is handed over by takeReleased and the
    // current block stays whole, so a caller must pass on the released bytes first to keep the
    // stream in order.
    EXPECT_EQ(other.feed(b, fields), IcyInBodyHeader::Step::released);
    EXPECT_EQ(other.takeReleased(), first);
    EXPECT_EQ(std::string(b.begin(), b.end()), "ECAST");
    EXPECT_TRUE(other.settled());
}

TEST(IcyInBodyHeader, BodiesWithoutAHeaderPassAndEndlessHeadersStop) {
    {
        IcyInBodyHeader strip;
        IcyInBodyHeader::Fields fields;
        const Bytes audio = bytesOf("\xff\xfb\x90\x00");
        std::span<const std::uint8_t> block(audio);
        // The first byte already differs from "I", so nothing is held and the block is left
        // untouched.
        EXPECT_EQ(strip.feed(block, fields), IcyInBodyHeader::Step::body);
        EXPECT_EQ(block.size(), audio.size());
    }
    {
        // Not UTF-8: stripped unread.
        IcyInBodyHeader strip;
        IcyInBodyHeader::Fields fields;
        const Bytes wire = bytesOf("ICY 200 OK\r\nicy-metaint:\xff 10\r\n\r\nX");
        std::span<const std::uint8_t> block(wire);
        EXPECT_EQ(strip.feed(block, fields), IcyInBodyHeader::Step::stripped);
        EXPECT_FALSE(fields.readable);
        EXPECT_FALSE(fields.metaInt);
        EXPECT_EQ(block.size(), 1u);
    }
    {
        IcyInBodyHeader strip;
        IcyInBodyHeader::Fields fields;
        Bytes first = bytesOf("ICY 200 OK\r\n");
        Bytes filler(4096, 'a');
        auto step = IcyInBodyHeader::Step::pending;
        std::size_t fed = 0;
        std::span<const std::uint8_t> block(first);
        step = strip.feed(block, fields);
        // The filler holds no line end, so the header can't finish; the byte limit in the
        // condition only keeps the test from looping for good if overflow does not come.
        while (step == IcyInBodyHeader::Step::pending && fed < 1'000'000) {
            std::span<const std::uint8_t> more(filler);
            step = strip.feed(more, fields);
            fed += filler.size();
        }
        EXPECT_EQ(step, IcyInBodyHeader::Step::overflow);
        // fed counts the filler, including the block that caused the overflow, but not the 12
        // bytes of the status line.
        EXPECT_LE(fed, IcyInBodyHeader::maxHeaderBytes);
    }
}

TEST(IcyParsing, DecimalIntegers) {
    EXPECT_EQ(parseDecimal("16000"), 16000);
    EXPECT_EQ(parseDecimal("+5"), 5);
    EXPECT_EQ(parseDecimal("-5"), -5);
    // The whole text must be one optional sign followed by digits, with no spaces or prefix, and
    // the value must fit: the last entry has 20 digits, more than a signed 64-bit integer can
    // hold.
    for (const char* bad : {"", "+", "12a", " 12", "0x10", "--1", "99999999999999999999"}) {
        EXPECT_FALSE(parseDecimal(bad)) << bad;
    }
}
