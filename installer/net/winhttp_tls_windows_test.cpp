// How a failed secure connection is classed: what another try may get
// through, and what stays the certificate's. Runs under Wine here.
#include "net/winhttp_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "net/url.h"

namespace pw::win {
namespace {

TEST(WinHttpTls, AFailedChannelIsTriedAgainAFailedCheckIsTheCertificates) {
  // Nothing listens on the discard port: the second handshake that looks
  // for the certificate's problem finds no certificate, as after a
  // handshake that broke off.
  Result<Url> url = parseUrl("https://127.0.0.1:9/x");
  ASSERT_TRUE(url);
  HopRequest request;
  request.URL = *url;
  request.Deadline = Clock::now() + std::chrono::seconds(10);
  struct Case {
    DWORD code;
    ErrorKind kind;
  };
  const Case cases[] = {
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, ErrorKind::Transient},
      // What Wine passes on from its TLS layer when it runs short under load.
      {static_cast<DWORD>(SEC_E_INTERNAL_ERROR), ErrorKind::Transient},
      {ERROR_WINHTTP_SECURE_FAILURE, ErrorKind::Certificate},
      {ERROR_WINHTTP_SECURE_INVALID_CA, ErrorKind::Certificate},
      {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, ErrorKind::Certificate},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(isSecureFailure(c.code)) << c.code;
    EXPECT_EQ(secureFailure(request, c.code, 0).kind(), c.kind) << c.code;
  }
  EXPECT_FALSE(isSecureFailure(ERROR_WINHTTP_CANNOT_CONNECT));
  EXPECT_FALSE(isSecureFailure(static_cast<DWORD>(E_FAIL)));
}

}  // namespace
}  // namespace pw::win
