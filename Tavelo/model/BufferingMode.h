#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavelo {

// The stored buffering preset. The settings menu offers Fast (aggressive),
// Automatic, Stable (relaxed) and Manual; standard is a legacy value that reads
// back as automatic.
enum class BufferingMode { aggressive, standard, relaxed, manual, automatic };

// The stored text: "aggressive", "standard", "relaxed", "manual", "automatic".
std::string_view rawValue(BufferingMode mode);
// Exact, case-sensitive match against the five stored texts.
std::optional<BufferingMode> bufferingModeFromRawValue(std::string_view text);

// The prebuffer and escalation parameters of one buffering preset.
struct BufferingCurve {
    struct RatioStep {
        double ratio = 0;
        double seconds = 0;
        friend bool operator==(const RatioStep&, const RatioStep&) = default;
    };
    std::vector<RatioStep> wifiRatioSteps;
    std::vector<RatioStep> cellularRatioSteps;
    double unknownFormatFloor = 0;
    double hardTimeout = 0;
    double flatWifiSeconds = 0;
    double flatCellularSeconds = 0;
    std::int64_t escalationThreshold = 0;
    double escalationWindow = 0;

    friend bool operator==(const BufferingCurve&, const BufferingCurve&) = default;
};

}  // namespace tavelo
