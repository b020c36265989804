// Whether this build is instrumented by a sanitizer, for the few places
// where the host drive must do otherwise under one.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOST_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOST_SANITIZED_BUILD 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define HOST_THREAD_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HOST_THREAD_SANITIZED_BUILD 1
#endif
#endif

#ifdef HOST_SANITIZED_BUILD
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

#ifdef HOST_THREAD_SANITIZED_BUILD
constexpr bool thread_sanitized_build = true;
#else
constexpr bool thread_sanitized_build = false;
#endif
