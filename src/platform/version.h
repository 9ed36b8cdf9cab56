// The program's version text, as the build defines it once (CMakeLists.txt):
// the banner, the signature line and every command's --version show it.
#pragma once

#ifndef VARO_VERSION_TEXT
#error "VARO_VERSION_TEXT is defined by the build (CMakeLists.txt)"
#endif

namespace platform {

inline constexpr const char* kVersionText = VARO_VERSION_TEXT;

}  // namespace platform
