#pragma once
// Leak-check exceptions for a binary that draws text: fontconfig keeps its
// caches until exit by design. Include in exactly one source file of the binary.

extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
    return "leak:libfontconfig.so\n";
}
