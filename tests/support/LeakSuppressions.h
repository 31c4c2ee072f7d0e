#pragma once
// Leak-check exceptions: libraries that keep process-wide allocations until exit
// by design (fontconfig's caches; GLib's and GStreamer's type system and
// registry), and libsrt, which GStreamer's FFmpeg decoders pull in and which
// allocates once when it is loaded. Include in exactly one source file of the binary.

extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgstreamer-1.0.so\n"
           "leak:libsrt-gnutls.so\n";
}
