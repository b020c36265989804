// Which sanitizer the suite is built with, for tests whose tools cannot work
// alongside one, and what a traced run of the program needs under one.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitized = true;
#else
constexpr bool address_sanitized = false;
#endif
#else
constexpr bool address_sanitized = false;
#endif

#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool thread_sanitized = true;
#else
constexpr bool thread_sanitized = false;
#endif
#else
constexpr bool thread_sanitized = false;
#endif

// In a child about to run the program under strace: leak checking cannot
// work under ptrace, so it is turned off; everything else of a sanitizer
// still works.
void leak_checks_off_for_tracing();
