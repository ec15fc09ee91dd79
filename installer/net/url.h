// Web addresses as the HTTP client reads, resolves and shows them.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace pw {

/// The parts of an address, each kept as written (percent escapes are not
/// decoded) except the scheme, which is lower-cased.
struct Url {
  std::string Scheme;  // empty for a relative reference
  bool HasAuthority = false;
  bool HasUser = false;
  std::string User;
  bool HasPassword = false;
  std::string Password;
  std::string Host;  // an IPv6 literal keeps its brackets
  std::string Port;  // digits only; empty when not given
  std::string Path;
  bool HasQuery = false;
  std::string Query;
  bool HasFragment = false;
  std::string Fragment;

  /// The host without IPv6 brackets.
  std::string hostname() const;
  /// The port as given, else 443 for https and 80 for http.
  std::string portOrDefault() const;
};

enum class UserInfo { Keep, Remove, Redact };

/// Parses an absolute address or a relative reference. Fails with a cause
/// such as `invalid port ":x" after host` or "invalid control character in URL".
[[nodiscard]] Result<Url> parseUrl(std::string_view text);

/// Resolves `ref` (as found in a "Location" header) against `base`, the
/// address of the request that received it, by the rules for relative
/// references: missing parts come from `base`, "." and ".." segments go.
[[nodiscard]] Result<Url> resolveUrl(const Url& base, std::string_view ref);

/// The address as text. Redact shows a password as "***"; Remove drops
/// the user information with its "@".
std::string formatUrl(const Url& url, UserInfo userInfo = UserInfo::Keep);

/// The address as it goes to a transport: no user information and no
/// fragment, an empty path sent as "/", and bytes that may not appear in a
/// request line (space, controls, non-ASCII, quotes, ...) percent-escaped.
std::string wireUrl(const Url& url);

/// The path and query of wireUrl(), as sent in the request line.
std::string wireTarget(const Url& url);

/// Shows a password in `text` as "***", also when `text` does not parse.
std::string redactUrl(std::string_view text);

/// Leaves the user information and its "@" out of the address in `text`,
/// also when `text` does not parse.
std::string removeUserInfo(std::string_view text);

/// `text` as one path segment of an address: every byte but letters,
/// digits and -._~!$&'()*+,;=:@ percent-escaped ("a b%.zip" gives
/// "a%20b%25.zip").
std::string escapePathSegment(std::string_view text);

/// Decodes percent escapes; a malformed escape is kept as it is.
std::string percentDecode(std::string_view text);

}  // namespace pw
