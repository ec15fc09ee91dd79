// Private to the *_posix.cpp files: the one mapper from errno values to
// error values. Never include this from a portable header.
#pragma once
#ifdef _WIN32
#error "posix_error.h is for POSIX sources only"
#endif

#include <string>
#include <string_view>

#include "util/error.h"

namespace pw {

/// The system's message for an errno value.
std::string errnoMessage(int code);

/// An error reading "<context>: <system's message>". ETXTBSY (a running
/// program's file) marks it as a file in use.
Error posixError(std::string_view context, int code);

}  // namespace pw
