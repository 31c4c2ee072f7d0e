// ICY bodies cut into blocks anywhere: the in-body header is stripped within its
// cap, and demultiplexing gives the same audio and metadata whatever the cuts.
#include "Tavelo/engine/source/IcyDemultiplexer.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace tavelo;

namespace {

// Holds what one pass produced, for comparison with another pass. titles runs parallel to
// metadata: entry i is read from block i.
struct Result {
    std::vector<std::uint8_t> audio;
    std::vector<std::vector<std::uint8_t>> metadata;
    std::vector<IcyTitle> titles;
    bool overflow = false;
};

// Sends blocks through the in-body header until it settles, then straight to the demultiplexer.
// Both objects live for the whole pass, so their state carries across block borders.
Result run(std::int64_t metaInt, std::span<const std::uint8_t> body, std::span<const std::uint8_t> cuts) {
    Result r;
    IcyInBodyHeader header;
    IcyDemultiplexer demux;
    demux.setMetaInt(metaInt);
    std::size_t at = 0;
    std::size_t cut = 0;
    while (at < body.size()) {
        // Adding 1 gives sizes from 1 to 256, so a zero byte still moves forward and the loop
        // ends. The cuts repeat: bytes 0 and 9 give blocks of 1, 10, 1, 10 and so on. Without cuts
        // the body is one block.
        std::size_t size = cuts.empty() ? body.size() : std::size_t(cuts[cut++ % cuts.size()]) + 1;
        if (size > body.size() - at) size = body.size() - at;
        std::span<const std::uint8_t> block = body.subspan(at, size);
        // Advanced before the header step, because the pending case continues the loop and would
        // otherwise feed the same block again.
        at += size;
        auto audio = [&](const std::uint8_t* p, std::size_t n) { r.audio.insert(r.audio.end(), p, p + n); };
        auto metadata = [&](const std::vector<std::uint8_t>& m) {
            // An ICY length byte counts units of 16 bytes, so a block's size is a multiple of 16;
            // empty blocks must not be reported.
            if (m.empty() || m.size() % 16 != 0 || m.size() > IcyDemultiplexer::maxMetadataBytes) std::abort();
            r.metadata.push_back(m);
            r.titles.push_back(IcyTitle::fromMetadata(m));
        };
        if (!header.settled()) {
            IcyInBodyHeader::Fields fields;
            const auto step = header.feed(block, fields);
            if (step == IcyInBodyHeader::Step::released) {
                // Bytes held back from earlier blocks, one to three of them, go to the
                // demultiplexer before the current block, which follows through the call at the
                // end of the loop. Swapping the two would reorder the audio.
                const auto held = header.takeReleased();
                if (held.empty() || held.size() >= 4) std::abort();
                demux.demultiplex(held, audio, metadata);
            }
            if (step == IcyInBodyHeader::Step::overflow) {
                r.overflow = true;
                return r;
            }
            // Undecided yet, so nothing may reach the demultiplexer from this block.
            if (step == IcyInBodyHeader::Step::pending) continue;
            if (step == IcyInBodyHeader::Step::stripped && fields.metaInt) {
                if (*fields.metaInt <= 0) std::abort();
            }
        }
        demux.demultiplex(block, audio, metadata);
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // Byte 0-1: the interval (0 = none); byte 2: how many cut sizes follow.
    const std::int64_t metaInt = (std::int64_t(data[0]) << 8 | data[1]) % 2048;
    // Clamped to what the input has left: a count byte of 200 in a 103-byte input gives 100 cuts
    // and an empty body.
    const std::size_t cutCount = std::min<std::size_t>(data[2], size - 3);
    const std::span<const std::uint8_t> cuts(data + 3, cutCount);
    const std::span<const std::uint8_t> body(data + 3 + cutCount, size - 3 - cutCount);

    const Result whole = run(metaInt, body, {});
    const Result pieces = run(metaInt, body, cuts);
    if (whole.overflow != pieces.overflow) std::abort();
    // Equal metadata also means equally many titles, as both grow together, so the loop below can
    // index both lists by i.
    if (whole.audio != pieces.audio || whole.metadata != pieces.metadata) std::abort();
    for (std::size_t i = 0; i < whole.titles.size(); ++i) {
        if (whole.titles[i].kind != pieces.titles[i].kind || whole.titles[i].text != pieces.titles[i].text) std::abort();
        if (whole.titles[i].kind == IcyTitle::Kind::title && whole.titles[i].text.empty()) std::abort();
    }
    return 0;
}
