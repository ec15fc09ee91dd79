#include "net/url.h"

#include <cctype>

#include "util/ascii.h"

namespace pw {
namespace {

bool isSchemeStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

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
    case '%':
    case '?':
      return true;
    default:
      return false;
  }
}

// Characters that may stand in one path segment as they are: those of a
// request line less the ones that end or escape a segment.
bool segmentSafe(unsigned char c) { return wireSafe(c) && c != '/' && c != '?' && c != '%'; }

void escapeInto(std::string& out, std::string_view s, bool (*safe)(unsigned char) = wireSafe) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (safe(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

Status parseAuthority(std::string_view auth, Url& url) {
  if (auto at = auth.rfind('@'); at != std::string_view::npos) {
    std::string_view info = auth.substr(0, at);
    auth = auth.substr(at + 1);
    url.HasUser = true;
    if (auto colon = info.find(':'); colon != std::string_view::npos) {
      url.User = info.substr(0, colon);
      url.HasPassword = true;
      url.Password = info.substr(colon + 1);
    } else {
      url.User = info;
    }
  }
  std::string_view host = auth;
  std::string_view portPart;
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
  if (!portPart.empty()) {
    if (!allDigits(portPart.substr(1))) {
      return fail("invalid port \"" + std::string(portPart) + "\" after host");
    }
    url.Port = portPart.substr(1);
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
  url.Host = host;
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
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      auto next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out += in.substr(0, next);
      in.remove_prefix(next);
    }
  }
  return out;
}

}  // namespace

std::string Url::hostname() const {
  if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']') {
    return Host.substr(1, Host.size() - 2);
  }
  return Host;
}

std::string Url::portOrDefault() const {
  if (!Port.empty()) return Port;
  if (Scheme == "https") return "443";
  if (Scheme == "http") return "80";
  return "";
}

Result<Url> parseUrl(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return fail("invalid control character in URL");
  }
  Url url;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.HasFragment = true;
    url.Fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (!rest.empty() && rest.front() == ':') return fail("missing protocol scheme");
  if (!rest.empty() && isSchemeStart(rest.front())) {
    std::size_t i = 1;
    while (i < rest.size() && isSchemeChar(rest[i])) ++i;
    if (i < rest.size() && rest[i] == ':') {
      url.Scheme = asciiLowered(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.HasQuery = true;
    url.Query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = rest.find('/');
    if (end == std::string_view::npos) end = rest.size();
    url.HasAuthority = true;
    if (auto st = parseAuthority(rest.substr(0, end), url); !st) return fail(st.error());
    rest.remove_prefix(end);
  } else if (url.Scheme.empty()) {
    auto colon = rest.find(':');
    if (colon != std::string_view::npos && colon < rest.find('/')) {
      return fail("first path segment in URL cannot contain colon");
    }
  }
  url.Path = rest;
  return url;
}

Result<Url> resolveUrl(const Url& base, std::string_view refText) {
  auto parsed = parseUrl(refText);
  if (!parsed) return parsed;
  const Url& ref = *parsed;
  Url out;
  if (!ref.Scheme.empty()) {
    out = ref;
    out.Path = removeDots(ref.Path);
    return out;
  }
  out.Scheme = base.Scheme;
  if (ref.HasAuthority) {
    Url tail = ref;
    tail.Scheme = base.Scheme;
    tail.Path = removeDots(ref.Path);
    return tail;
  }
  out.HasAuthority = base.HasAuthority;
  out.HasUser = base.HasUser;
  out.User = base.User;
  out.HasPassword = base.HasPassword;
  out.Password = base.Password;
  out.Host = base.Host;
  out.Port = base.Port;
  if (ref.Path.empty()) {
    out.Path = base.Path;
    out.HasQuery = ref.HasQuery || base.HasQuery;
    out.Query = ref.HasQuery ? ref.Query : base.Query;
  } else {
    if (ref.Path.front() == '/') {
      out.Path = removeDots(ref.Path);
    } else if (base.HasAuthority && base.Path.empty()) {
      out.Path = removeDots("/" + ref.Path);
    } else {
      auto slash = base.Path.rfind('/');
      std::string merged =
          (slash == std::string::npos ? std::string() : base.Path.substr(0, slash + 1)) + ref.Path;
      out.Path = removeDots(merged);
    }
    out.HasQuery = ref.HasQuery;
    out.Query = ref.Query;
  }
  out.HasFragment = ref.HasFragment;
  out.Fragment = ref.Fragment;
  return out;
}

std::string formatUrl(const Url& url, UserInfo userInfo) {
  std::string out;
  if (!url.Scheme.empty()) out += url.Scheme + ":";
  if (url.HasAuthority) {
    out += "//";
    if (url.HasUser && userInfo != UserInfo::Remove) {
      out += url.User;
      if (url.HasPassword) out += ":" + (userInfo == UserInfo::Redact ? "***" : url.Password);
      out += "@";
    }
    out += url.Host;
    if (!url.Port.empty()) out += ":" + url.Port;
  }
  out += url.Path;
  if (url.HasQuery) out += "?" + url.Query;
  if (url.HasFragment) out += "#" + url.Fragment;
  return out;
}

std::string wireTarget(const Url& url) {
  std::string out;
  escapeInto(out, url.Path.empty() ? std::string_view("/") : std::string_view(url.Path));
  if (url.HasQuery) {
    out += '?';
    escapeInto(out, url.Query);
  }
  return out;
}

std::string wireUrl(const Url& url) {
  std::string out = url.Scheme + "://" + url.Host;
  if (!url.Port.empty()) out += ":" + url.Port;
  return out + wireTarget(url);
}

namespace {

// The address with its user information shown as `userInfo` says, also
// when it does not parse: then whatever stands between "://" and the last
// "@" of the authority is treated as the user information.
std::string hideUserInfo(std::string_view text, UserInfo userInfo) {
  if (auto url = parseUrl(text)) return formatUrl(*url, userInfo);
  auto start = text.find("://");
  if (start == std::string_view::npos) return std::string(text);
  start += 3;
  auto end = text.find_first_of("/?#", start);
  std::string_view auth =
      text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
  auto at = auth.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  if (userInfo == UserInfo::Remove) {
    return std::string(text.substr(0, start)) + std::string(text.substr(start + at + 1));
  }
  auto colon = auth.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start + colon + 1));
  out += "***";
  out += text.substr(start + at);
  return out;
}

}  // namespace

std::string redactUrl(std::string_view text) { return hideUserInfo(text, UserInfo::Redact); }

std::string removeUserInfo(std::string_view text) { return hideUserInfo(text, UserInfo::Remove); }

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexDigitValue(text[i + 1]), lo = hexDigitValue(text[i + 2]);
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

std::string escapePathSegment(std::string_view text) {
  std::string out;
  escapeInto(out, text, segmentSafe);
  return out;
}

}  // namespace pw
