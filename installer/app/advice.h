// The advice lines the run closes with: what the player can do about the
// failures the run met.
#pragma once

#include <span>
#include <string_view>

#include "util/error.h"

namespace pw {

/// The yellow closing line after a run in which packages failed, each with
/// the kind of its error. When every failure is of one cause the line names
/// what helps: disk space (DiskFull), the connection (Transient, Busy), the
/// server's admin (BadPackage, Certificate); a file in use, mixed causes and
/// the others keep the line that advises closing the game.
std::string_view packagesFailedAdvice(std::span<const ErrorKind> failures);

/// The red line after the catalogue could not be fetched, for its error's
/// kind: a bad certificate and a catalogue too large are the admin's to
/// mend, a proxy that wants a password the player's (HTTPS_PROXY);
/// everything else advises checking the connection.
std::string_view catalogueFailedAdvice(ErrorKind kind);

}  // namespace pw
