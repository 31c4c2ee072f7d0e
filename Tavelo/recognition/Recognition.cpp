/*
 * Turns request sources into text and back, names an engine for log lines and picks out a
 * station's stream URL for recognition.
 */
#include "Tavelo/recognition/Recognition.h"

#include "Tavelo/model/StringHelpers.h"

#include "Platform/net/URLComponents.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tavelo {

const char* rawValue(RecognitionRequestSource source) {
    switch (source) {
    case RecognitionRequestSource::manual: return "manual";
    case RecognitionRequestSource::carPlay: return "carPlay";
    case RecognitionRequestSource::shortcut: return "shortcut";
    case RecognitionRequestSource::automatic: return "auto";
    }
    return "manual";
}

std::optional<RecognitionRequestSource> recognitionSourceFromRaw(std::string_view text) {
    for (auto s : {RecognitionRequestSource::manual, RecognitionRequestSource::carPlay, RecognitionRequestSource::shortcut,
                   RecognitionRequestSource::automatic}) {
        // Comparing with rawValue keeps both directions in step: "auto" gives automatic, while the
        // text "automatic" gives nothing.
        if (text == rawValue(s)) return s;
    }
    return std::nullopt;
}

std::string engineTypeName(const AudioPlayerServiceProtocol& engine) {
    const char* mangled = typeid(engine).name();
    int status = 0;
    // __cxa_demangle allocates the name with malloc, so it must be released with free and not
    // delete. On failure the mangled name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // The last component: "tavelo::ExperimentalEnginePlayer" -> "ExperimentalEnginePlayer".
    if (const auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

std::optional<std::string> usableStreamURL(const Station& station) {
    auto url = trimmedNonEmpty(station.effectiveStreamURL());
    // Blank text and text that does not parse both give nothing; otherwise the trimmed URL is
    // returned, not the station's raw text.
    if (!url || !net::URLComponents::parse(*url)) return std::nullopt;
    return url;
}

}  // namespace tavelo
