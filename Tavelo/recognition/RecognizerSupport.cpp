/*
 * Converts in both directions around a recognition session: PCM buffers go in as 16-bit samples,
 * and a catalog match comes out as the result passed to the delegate's callback.
 */
#include "Tavelo/recognition/RecognizerSupport.h"

#include "Tavelo/recognition/ShazamRateConverter.h"

#include <cstdio>
#include <vector>

namespace tavelo {

namespace {
// Blank means empty or only spaces, tabs and line ends. Other text is returned untrimmed, so "
// Song " keeps its spaces.
std::string orUnknown(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos ? std::string("Unknown") : text;
}
}  // namespace

RecognitionResult resultFromMatch(const recognition::RecognitionMatch& match) {
    RecognitionResult r;
    r.title = orUnknown(match.song.title);
    r.artist = orUnknown(match.song.artist);
    r.artworkURL = match.song.artworkURL;
    r.appleMusicURL = match.song.appleMusicURL;
    r.webURL = match.song.webURL;
    r.isrc = match.song.isrc;
    r.matchOffset = match.matchOffset;
    return r;
}

void RecognizerSessionDelegate::didFindMatch(const recognition::RecognitionMatch& match) {
    logger_.info("Match: " + match.song.title + " by " + match.song.artist);
    onMatch_(resultFromMatch(match));
}

void feedSession(recognition::RecognitionSession& session, const audio::PcmBuffer& buffer) {
    const std::size_t frames = buffer.frameLength();
    // An empty buffer never reaches the session.
    if (frames == 0) return;
    std::vector<std::int16_t> samples;
    appendInt16(buffer, samples);
    session.matchStreamingBuffer(samples.data(), frames, int(buffer.format.sampleRate), int(buffer.format.channels));
}

std::string timedOutLine(double timeout) {
    char text[64];
    // Six decimals are printed, so 7.5 gives "7.500000s"; snprintf cuts the text at 63 characters.
    std::snprintf(text, sizeof text, "Recognition timed out after %fs", timeout);
    return text;
}

}  // namespace tavelo
