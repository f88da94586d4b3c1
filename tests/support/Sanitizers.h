// Which sanitizer the tests run under, and repetition counts that shrink
// under the thread sanitizer, whose runs are many times slower.
#pragma once

#include <cstddef>

namespace qeltest {

#if defined(__SANITIZE_THREAD__)
#define QELTEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QELTEST_THREAD_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QELTEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QELTEST_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(QELTEST_THREAD_SANITIZER)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

#if defined(QELTEST_ADDRESS_SANITIZER) || defined(QELTEST_THREAD_SANITIZER)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// `normal` repetitions, `underThreadSanitizer` in a thread-sanitizer build.
constexpr int repetitions(int normal, int underThreadSanitizer) {
    return kThreadSanitizer ? underThreadSanitizer : normal;
}

// How many leading cases of a table run: all of them, or at most
// `underThreadSanitizer` in a thread-sanitizer build.
template <class T, std::size_t N>
constexpr std::size_t casesToRun(const T (&)[N], std::size_t underThreadSanitizer) {
    return kThreadSanitizer && underThreadSanitizer < N ? underThreadSanitizer : N;
}

}  // namespace qeltest
