#pragma once

#include <optional>
#include <string>

namespace tavelo::system {

// The value this build writes wherever a record names the device's platform.
inline constexpr const char* kPlatformName = "linux";

// The computer's display name: systemd-hostnamed's PrettyHostname on the
// system bus, else gethostname(); nothing when neither gives a non-empty text.
std::optional<std::string> deviceDisplayName();

}  // namespace tavelo::system
