// Whether this build runs under AddressSanitizer, whose allocator serves
// every allocation and whose checks make work cost several times as much.
// GCC tells of it by a macro, Clang by a feature.
#pragma once

namespace ostrel {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace ostrel
