/*
 * Decides whether a request goes through a configured proxy or straight to its host. proxyFor
 * picks a setting by the target's scheme, asks bypassProxy whether the host is exempt, and only
 * then parses the proxy address, so a malformed setting raises no error for an exempt host. Hosts
 * and exemption entries are trimmed and lower-cased before they are compared; IP literals of both
 * families become 16 bytes, so that one comparison serves both. No state is kept between calls.
 */
#include "net/proxy.h"

#include <cctype>
#include <vector>

#include "util/ascii.h"

namespace pw {
namespace {

using Ip = std::array<std::uint8_t, 16>;

std::string trimLower(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return asciiLowered(s);
}

// Exactly four decimal parts with nothing left over, so a name such as "1.2.3.4.example" is not
// taken for an address.
std::optional<std::array<std::uint8_t, 4>> parseIp4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    int value = 0, digits = 0;
    // Reading up to four digits lets the check below see a part that is too long, while the value
    // stays at 9999 or less and cannot overflow.
    while (!s.empty() && s.front() >= '0' && s.front() <= '9' && digits < 4) {
      value = value * 10 + (s.front() - '0');
      s.remove_prefix(1);
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(value);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

std::optional<Ip> parseIp6(std::string_view s) {
  // Groups before "::" go to head, those after it to tail; the gap between them is filled with
  // zeros once both lengths are known.
  std::vector<std::uint16_t> head, tail;
  std::vector<std::uint16_t>* part = &head;
  bool compressed = false;
  std::optional<std::array<std::uint8_t, 4>> v4;
  if (s.starts_with("::")) {
    compressed = true;
    part = &tail;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    auto colon = s.find(':');
    std::string_view group = s.substr(0, colon);
    // A dotted IPv4 address may stand only as the last group, where it takes the place of two
    // 16-bit groups.
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      v4 = parseIp4(group);
      if (!v4) return std::nullopt;
      s = {};
      break;
    }
    if (group.empty() || group.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : group) {
      int digit = hexDigitValue(c);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    part->push_back(static_cast<std::uint16_t>(value));
    if (colon == std::string_view::npos) break;
    s.remove_prefix(colon + 1);
    // The group's own colon is already gone, so another one here means "::". It may appear once,
    // since two gaps would have no definite lengths.
    if (s.starts_with(":")) {
      if (compressed) return std::nullopt;
      compressed = true;
      part = &tail;
      s.remove_prefix(1);
    } else if (s.empty()) {
      // A single colon at the end, as in "1:2:", has no group after it.
      return std::nullopt;
    }
  }
  std::size_t groups = head.size() + tail.size() + (v4 ? 2 : 0);
  // Without "::" there must be exactly 8 groups; with it at most 7, so that it stands for at least
  // one zero group. This also keeps the resize below from underflowing or cutting off head.
  if (groups > 8 || (!compressed && groups != 8) || (compressed && groups == 8)) {
    return std::nullopt;
  }
  std::vector<std::uint16_t> all = head;
  all.resize(8 - tail.size() - (v4 ? 2 : 0), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  Ip ip{};
  for (std::size_t i = 0; i < all.size(); ++i) {
    ip[2 * i] = static_cast<std::uint8_t>(all[i] >> 8);
    ip[2 * i + 1] = static_cast<std::uint8_t>(all[i] & 0xff);
  }
  if (v4) std::copy(v4->begin(), v4->end(), ip.begin() + 12);
  return ip;
}

bool isMappedV4(const Ip& ip) {
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xff && ip[11] == 0xff;
}

bool isLoopback(const Ip& ip) {
  if (isMappedV4(ip)) return ip[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

// The entry must contain a slash, which matchesEntry checks first. An unreadable address or bit
// count matches nothing.
bool inRange(const Ip& ip, std::string_view cidr) {
  auto slash = cidr.find('/');
  auto net = parseIp(cidr.substr(0, slash));
  std::string_view bitsText = cidr.substr(slash + 1);
  if (!net || bitsText.empty() || bitsText.size() > 3) return false;
  int bits = 0;
  for (char c : bitsText) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
  }
  bool v4 = isMappedV4(*net) && cidr.substr(0, slash).find(':') == std::string_view::npos;
  if (v4) bits += 96;
  // The families must agree, or "::/0" would also take in every IPv4 host.
  if (bits > 128 || v4 != isMappedV4(ip)) return false;
  for (int i = 0; i < bits; ++i) {
    // Bits count from the top of each byte: bit 31 is mask 0x01 of byte 3, which is where 2001:db8
    // and 2001:db9 differ.
    int mask = 0x80 >> (i % 8);
    if ((ip[i / 8] & mask) != ((*net)[i / 8] & mask)) return false;
  }
  return true;
}

// One NO_PROXY entry split into host and optional port, IPv6 brackets gone.
void splitEntry(std::string_view entry, std::string& host, std::string& port) {
  host = entry;
  port.clear();
  if (entry.starts_with("[")) {
    auto close = entry.find(']');
    if (close == std::string_view::npos) return;
    host = entry.substr(1, close - 1);
    if (entry.substr(close + 1).starts_with(":")) port = entry.substr(close + 2);
    return;
  }
  auto colon = entry.find(':');
  // Only a lone colon separates a port. Two or more mean a bare IPv6 address, which stays whole as
  // the host.
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
}

bool matchesEntry(const std::string& host, std::string_view port, const std::optional<Ip>& ip,
                  std::string_view entry) {
  if (entry == "*") return true;
  if (entry.find('/') != std::string_view::npos) return ip && inRange(*ip, entry);
  std::string phost, pport;
  splitEntry(entry, phost, pport);
  if (phost.empty()) return false;
  if (!pport.empty() && pport != port) return false;
  // An entry that is an address is settled here and never tried as a domain suffix. Comparing
  // bytes makes different spellings of one IPv6 address equal.
  if (auto pip = parseIp(phost)) return ip && *ip == *pip;
  // "example.com" matches itself and its subdomains; ".example.com" and
  // "*.example.com" only the subdomains.
  std::string_view domain = phost;
  // Must be noted before the prefix is stripped, as the bare domain no longer shows it.
  bool subdomainsOnly = domain.starts_with(".") || domain.starts_with("*.");
  if (domain.starts_with("*")) domain.remove_prefix(1);
  if (domain.starts_with(".")) domain.remove_prefix(1);
  if (host == domain) return !subdomainsOnly;
  // The character before the suffix must be a dot: "badexample.com" ends with "example.com" but
  // has a "d" there. The length check comes first to keep that index in range.
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

std::optional<Ip> parseIp(std::string_view text) {
  if (auto v4 = parseIp4(text)) {
    Ip ip{};
    ip[10] = ip[11] = 0xff;
    std::copy(v4->begin(), v4->end(), ip.begin() + 12);
    return ip;
  }
  return parseIp6(text);
}

bool bypassProxy(std::string_view hostIn, std::string_view port, std::string_view noProxy) {
  std::string host = trimLower(hostIn);
  // "example.com." is the fully qualified spelling of the same name; the dot would defeat the
  // comparisons below.
  if (host.ends_with(".")) host.pop_back();
  if (host == "localhost") return true;
  auto ip = parseIp(host);
  if (ip && isLoopback(*ip)) return true;
  while (!noProxy.empty()) {
    auto comma = noProxy.find(',');
    std::string entry = trimLower(noProxy.substr(0, comma));
    // After the last entry the view becomes empty, which ends the loop. Blank entries, as in "a,
    // ,b", are skipped.
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (!entry.empty() && matchesEntry(host, port, ip, entry)) return true;
  }
  return false;
}

Result<std::optional<Url>> proxyFor(const Url& target, const ProxyEnv& env) {
  const std::string& value = target.Scheme == "https" ? env.HttpsProxy : env.HttpProxy;
  // An empty optional is a success that means a direct connection; errors travel separately in the
  // Result.
  if (value.empty()) return std::nullopt;
  if (bypassProxy(target.hostname(), target.portOrDefault(), env.NoProxy)) return std::nullopt;
  auto proxy = parseUrl(value);
  if ((!proxy || proxy->Scheme.empty() || proxy->Host.empty()) &&
      value.find("://") == std::string::npos) {
    // "proxy.local:3128" reads as scheme "proxy.local": retry it as http.
    if (auto retry = parseUrl("http://" + value); retry && !retry->Host.empty()) {
      // Replaced only when the retry gives a host; otherwise the first parse's outcome is what
      // gets reported below.
      proxy = std::move(retry);
    }
  }
  if (!proxy) {
    return fail("invalid proxy address \"" + redactUrl(value) + "\": " + proxy.error().text());
  }
  if (proxy->Host.empty()) return fail("invalid proxy address \"" + redactUrl(value) + "\"");
  // Plain http proxies only: WinHTTP speaks to no other kind, and the
  // client must choose the same way on every platform.
  if (proxy->Scheme != "http") return fail("unsupported proxy scheme \"" + proxy->Scheme + "\"");
  return std::optional<Url>(std::move(*proxy));
}

}  // namespace pw
