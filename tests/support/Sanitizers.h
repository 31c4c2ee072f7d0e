#pragma once

// Which sanitizer the build runs under, told the same way by GCC and Clang
// (Clang sets no __SANITIZE_*__ macros).
#if defined(__SANITIZE_ADDRESS__)
#define TAVELO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVELO_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define TAVELO_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVELO_TEST_TSAN 1
#endif
#endif
