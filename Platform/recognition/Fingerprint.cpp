/*
 * Wraps a Chromaprint context in three steps that must run in order: start sets the format, feed
 * takes samples in as many calls as needed, and finish closes the stream and copies the items out.
 * Failures come back as false or nothing, with a message if the caller passed a string for it.
 * fingerprintPcm runs the whole sequence on a Fingerprinter of its own.
 */
#include "Platform/recognition/Fingerprint.h"

#include <chromaprint.h>

#include <limits>

namespace tavelo::recognition {

struct Fingerprinter::Context {
    ChromaprintContext* ctx;
};

namespace {
void setError(std::string* error, const char* text) {
    if (error) *error = text;
}
}  // namespace

double fingerprintItemSeconds() {
    // Worked out once and kept; a static's initialiser runs a single time even with several
    // threads. Chromaprint gives the item length in samples at its internal rate, so the result
    // does not depend on the rate of the audio fed.
    static const double seconds = [] {
        ChromaprintContext* ctx = chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT);
        const double value = double(chromaprint_get_item_duration(ctx)) / double(chromaprint_get_sample_rate(ctx));
        chromaprint_free(ctx);
        return value;
    }();
    return seconds;
}

Fingerprinter::Fingerprinter() : context_(new Context{chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT)}) {}

Fingerprinter::~Fingerprinter() {
    chromaprint_free(context_->ctx);
    delete context_;
}

bool Fingerprinter::start(int sampleRate, int channels, std::string* error) {
    if (sampleRate <= 0 || channels <= 0 || channels > 8) {
        setError(error, "unsupported audio format");
        return false;
    }
    if (!chromaprint_start(context_->ctx, sampleRate, channels)) {
        setError(error, "the fingerprinter did not start");
        return false;
    }
    return true;
}

bool Fingerprinter::feed(const std::int16_t* samples, std::size_t count, std::string* error) {
    // Chromaprint counts in int; feed in slices it can take.
    constexpr std::size_t slice = std::size_t(1) << 20;
    // For example, 2,500,000 samples go in as two slices of 1,048,576 and one of 402,848.
    for (std::size_t at = 0; at < count; at += slice) {
        const std::size_t n = std::min(slice, count - at);
        if (!chromaprint_feed(context_->ctx, samples + at, int(n))) {
            setError(error, "the fingerprinter refused the audio");
            return false;
        }
    }
    return true;
}

std::optional<Fingerprint> Fingerprinter::finish(std::string* error) {
    if (!chromaprint_finish(context_->ctx)) {
        setError(error, "the fingerprinter could not finish");
        return std::nullopt;
    }
    std::uint32_t* raw = nullptr;
    int size = 0;
    if (!chromaprint_get_raw_fingerprint(context_->ctx, &raw, &size) || size < 0) {
        setError(error, "no fingerprint");
        return std::nullopt;
    }
    // The array comes from Chromaprint's allocator, so it is copied and then freed with
    // chromaprint_dealloc. A size of 0 is no failure and gives an empty fingerprint.
    Fingerprint items(raw, raw + size);
    chromaprint_dealloc(raw);
    return items;
}

std::optional<Fingerprint> fingerprintPcm(const std::int16_t* samples, std::size_t frames, int sampleRate,
                                          int channels, std::string* error) {
    Fingerprinter fp;
    if (!fp.start(sampleRate, channels, error)) return std::nullopt;
    if (!fp.feed(samples, frames * std::size_t(channels), error)) return std::nullopt;
    return fp.finish(error);
}

}  // namespace tavelo::recognition
