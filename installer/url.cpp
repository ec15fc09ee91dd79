/*
 * Splits URL text into the parts of a Url, resolves references against a base and writes the parts
 * back as text. parseUrl peels off fragment, scheme, query and authority in that order, and what
 * is left is the path. Parts stay percent-encoded as written; only the scheme is changed, to lower
 * case. The has... flags tell an empty part from an absent one, so "/a?" keeps its "?" through
 * formatUrl. formatUrl serves display and storage, while wireTarget and wireUrl build the escaped
 * form without user info or fragment.
 */
#include "url.h"

#include <cctype>

namespace pw {
namespace {

// The cast matters: std::isalpha is undefined for negative values, which a plain char above 0x7f
// can have.
bool isSchemeStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// True for an empty string too, which lets "host:" pass with an empty port.
bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Characters that may stand in a request line's path or query as they are.
bool wireSafe(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
    // An existing "%20" passes through as it is instead of becoming "%2520"; a lone "%" is
    // therefore not escaped either.
    case '%':
    case '?':
      return true;
    default:
      return false;
  }
}

void escapeInto(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    // Unsigned, so that the shift below gives an index from 0 to 15: byte 0xC5 becomes "%C5".
    auto c = static_cast<unsigned char>(ch);
    if (wireSafe(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

Status parseAuthority(std::string_view auth, Url& url) {
  // The last "@" ends the user info and the first ":" inside it ends the user name: "a@b:p:q@h"
  // gives user "a@b", password "p:q" and host "h".
  if (auto at = auth.rfind('@'); at != std::string_view::npos) {
    std::string_view info = auth.substr(0, at);
    auth = auth.substr(at + 1);
    url.hasUser = true;
    if (auto colon = info.find(':'); colon != std::string_view::npos) {
      url.user = info.substr(0, colon);
      url.hasPassword = true;
      url.password = info.substr(colon + 1);
    } else {
      url.user = info;
    }
  }
  std::string_view host = auth;
  std::string_view portPart;
  // The colons inside an IPv6 literal are not port separators, so the port is looked for only
  // after "]": "[::1]:8080" gives host "[::1]" and portPart ":8080".
  if (!auth.empty() && auth.front() == '[') {
    auto close = auth.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    host = auth.substr(0, close + 1);
    portPart = auth.substr(close + 1);
    if (!portPart.empty() && portPart.front() != ':') {
      return fail("invalid port \"" + std::string(portPart) + "\" after host");
    }
  } else if (auto colon = auth.rfind(':'); colon != std::string_view::npos) {
    host = auth.substr(0, colon);
    portPart = auth.substr(colon);
  }
  // portPart still starts with its colon here, hence substr(1).
  if (!portPart.empty()) {
    if (!allDigits(portPart.substr(1))) {
      return fail("invalid port \"" + std::string(portPart) + "\" after host");
    }
    url.port = portPart.substr(1);
  }
  // Only a bracketed IPv6 literal may hold a colon: "user:p:" would give
  // the host "user:p", which formats back as user "user" and port "p".
  const bool bracketed = !host.empty() && host.front() == '[';
  for (char c : host) {
    if ((c == ':' && !bracketed) || c == ' ' || c == '<' || c == '>' || c == '"' || c == '`' ||
        c == '{' || c == '}' || c == '|' || c == '\\' || c == '^' || c == '/' || c == '?' ||
        c == '#') {
      return fail("invalid character \"" + std::string(1, c) + "\" in host name");
    }
  }
  url.host = host;
  return {};
}

// Removes "." and ".." segments the way relative references are resolved.
std::string removeDots(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      // Drops only "/." and leaves the second slash to open the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Takes back the last segment written. "/a/b/../c" has "/a/b" in out at this point, which
      // shrinks to "/a" and ends as "/a/c". With nothing left to take back, out stays empty, so
      // "/../x" gives "/x".
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Searching from 1 keeps a leading slash with its segment and makes each round consume at
      // least one character, so the loop ends.
      auto next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out += in.substr(0, next);
      in.remove_prefix(next);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// host keeps the brackets so that formatUrl can write it back; this gives the bare address, "::1"
// for "[::1]".
std::string Url::hostname() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// The plain comparison relies on parseUrl having lowered the scheme. For other schemes without a
// port the result is empty.
std::string Url::portOrDefault() const {
  if (!port.empty()) return port;
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return "";
}

Result<Url> parseUrl(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return fail("invalid control character in URL");
  }
  Url url;
  std::string_view rest = text;
  // The fragment goes first because it may hold "?", ":" or "/" that must not be taken for
  // separators.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.hasFragment = true;
    url.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (!rest.empty() && rest.front() == ':') return fail("missing protocol scheme");
  if (!rest.empty() && isSchemeStart(rest.front())) {
    std::size_t i = 1;
    while (i < rest.size() && isSchemeChar(rest[i])) ++i;
    // Without a colon the scanned characters belong to the path and rest is left alone.
    // "host:80/x" has one, so it parses as scheme "host" and path "80/x".
    if (i < rest.size() && rest[i] == ':') {
      url.scheme = lower(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.hasQuery = true;
    url.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // "?" and "#" are already cut off, so only "/" can end the authority.
    auto end = rest.find('/');
    if (end == std::string_view::npos) end = rest.size();
    url.hasAuthority = true;
    if (auto st = parseAuthority(rest.substr(0, end), url); !st) return fail(st.error());
    rest.remove_prefix(end);
  } else if (url.scheme.empty()) {
    auto colon = rest.find(':');
    // npos is the largest value, so a colon with no slash after it is caught as well. "1a:b" fails
    // here, while "./1a:b" is a valid path.
    if (colon != std::string_view::npos && colon < rest.find('/')) {
      return fail("first path segment in URL cannot contain colon");
    }
  }
  url.path = rest;
  return url;
}

Result<Url> resolveUrl(const Url& base, std::string_view refText) {
  auto parsed = parseUrl(refText);
  if (!parsed) return parsed;
  const Url& ref = *parsed;
  Url out;
  if (!ref.scheme.empty()) {
    out = ref;
    out.path = removeDots(ref.path);
    return out;
  }
  out.scheme = base.scheme;
  // A reference such as "//h/x" brings its own authority, so the base lends its scheme but not its
  // user, password or port.
  if (ref.hasAuthority) {
    Url tail = ref;
    tail.scheme = base.scheme;
    tail.path = removeDots(ref.path);
    return tail;
  }
  out.hasAuthority = base.hasAuthority;
  out.hasUser = base.hasUser;
  out.user = base.user;
  out.hasPassword = base.hasPassword;
  out.password = base.password;
  out.host = base.host;
  out.port = base.port;
  // References such as "?q=1" or "#top" stay on the base's path. The test is hasQuery and not the
  // text, so a bare "?" replaces the base's query with an empty one.
  if (ref.path.empty()) {
    out.path = base.path;
    out.hasQuery = ref.hasQuery || base.hasQuery;
    out.query = ref.hasQuery ? ref.query : base.query;
  } else {
    if (ref.path.front() == '/') {
      out.path = removeDots(ref.path);
    } else if (base.hasAuthority && base.path.empty()) {
      out.path = removeDots("/" + ref.path);
    } else {
      // Replaces what follows the base path's last slash: base "/a/b" with "../c" merges to
      // "/a/../c" and resolves to "/c".
      auto slash = base.path.rfind('/');
      std::string merged =
          (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + ref.path;
      out.path = removeDots(merged);
    }
    out.hasQuery = ref.hasQuery;
    out.query = ref.query;
  }
  // The base's fragment is never inherited.
  out.hasFragment = ref.hasFragment;
  out.fragment = ref.fragment;
  return out;
}

std::string formatUrl(const Url& url, UserInfo userInfo) {
  std::string out;
  if (!url.scheme.empty()) out += url.scheme + ":";
  if (url.hasAuthority) {
    out += "//";
    if (url.hasUser && userInfo != UserInfo::Remove) {
      out += url.user;
      // Redact keeps the user name, and shows "***" for an empty password too.
      if (url.hasPassword) out += ":" + (userInfo == UserInfo::Redact ? "***" : url.password);
      out += "@";
    }
    out += url.host;
    if (!url.port.empty()) out += ":" + url.port;
  }
  out += url.path;
  if (url.hasQuery) out += "?" + url.query;
  if (url.hasFragment) out += "#" + url.fragment;
  return out;
}

std::string wireTarget(const Url& url) {
  std::string out;
  // A request line needs a target, so an empty path becomes "/".
  escapeInto(out, url.path.empty() ? std::string_view("/") : std::string_view(url.path));
  if (url.hasQuery) {
    out += '?';
    escapeInto(out, url.query);
  }
  return out;
}

std::string wireUrl(const Url& url) {
  // Writes "://" unconditionally, so the URL needs a scheme and a host.
  std::string out = url.scheme + "://" + url.host;
  if (!url.port.empty()) out += ":" + url.port;
  return out + wireTarget(url);
}

std::string redactUrl(std::string_view text) {
  if (auto url = parseUrl(text)) return formatUrl(*url, UserInfo::Redact);
  // Unparseable: still hide whatever stands between "user:" and "@".
  auto start = text.find("://");
  if (start == std::string_view::npos) return std::string(text);
  start += 3;
  auto end = text.find_first_of("/?#", start);
  std::string_view auth =
      text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
  auto at = auth.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  auto colon = auth.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start + colon + 1));
  out += "***";
  out += text.substr(start + at);
  return out;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is copied as it is. Decoded text is not scanned again,
    // so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace pw
