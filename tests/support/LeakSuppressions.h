#pragma once
// Leak-check exceptions: libraries that keep process-wide allocations until exit
// by design (fontconfig's caches; GLib's and GStreamer's type system and
// registry), and libsrt, which GStreamer's FFmpeg decoders pull in and which
// allocates once when it is loaded. Included once, by the test main: the test
// process reads them from the function, the programs it starts from the file
// the test main writes them to (LSAN_OPTIONS).

namespace tavelo::test {
inline constexpr const char* kLeakSuppressions =
    "leak:libfontconfig.so\n"
    "leak:libglib-2.0.so\n"
    "leak:libgobject-2.0.so\n"
    "leak:libgstreamer-1.0.so\n"
    "leak:libsrt-gnutls.so\n";
}  // namespace tavelo::test

extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
    return tavelo::test::kLeakSuppressions;
}
