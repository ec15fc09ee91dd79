/*
 * Builds error values from errno codes, joining the caller's context to the system's message.
 */
#include <cerrno>
#include <cstring>

#include "platform/posix_error.h"

namespace pw {

std::string errnoMessage(int code) { return std::strerror(code); }

Error posixError(std::string_view context, int code) {
  Error error(std::string(context) + ": " + errnoMessage(code));
  if (code == ETXTBSY) error.setKind(ErrorKind::FileInUse);
  // EDQUOT is a used-up quota: the user can write no more, even if the disk has room.
  if (code == ENOSPC || code == EDQUOT) error.setKind(ErrorKind::DiskFull);
  return error;
}

}  // namespace pw
