// Naming what is wrong with a server's certificate. Real Windows reports it
// through the secure-failure status callback; Wine reports nothing but a
// failed secure channel, so the certificate is fetched by a second
// handshake and checked here the way the system checks it.
#include "net/winhttp_windows.h"

#include <wincrypt.h>

#include <cstddef>
#include <utility>

namespace pw::win {
namespace {

// A failure status of the TLS layer (SSPI): an HRESULT of the security
// facility, such as SEC_E_INTERNAL_ERROR (0x80090304).
bool isTlsLayerStatus(DWORD code) {
  return (code & 0x80000000u) != 0 && HRESULT_FACILITY(code) == FACILITY_SECURITY;
}

// The error of the first row of `order` whose bits `bits` has any of; 0
// when none.
template <std::size_t N>
DWORD firstError(DWORD bits, const std::pair<DWORD, DWORD> (&order)[N]) {
  for (auto [mask, error] : order) {
    if (bits & mask) return error;
  }
  return 0;
}

// The first certificate problem among the callback's flags, as the WinHTTP
// error code of that problem; 0 when the flags name none.
DWORD errorFromFlags(DWORD flags) {
  static constexpr std::pair<DWORD, DWORD> kOrder[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, ERROR_WINHTTP_SECURE_CERT_REVOKED},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, ERROR_WINHTTP_SECURE_INVALID_CA},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, ERROR_WINHTTP_SECURE_CERT_CN_INVALID},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, ERROR_WINHTTP_SECURE_CERT_DATE_INVALID},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, ERROR_WINHTTP_SECURE_INVALID_CERT},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, ERROR_WINHTTP_SECURE_CERT_REV_FAILED},
  };
  return firstError(flags, kOrder);
}

// The WinHTTP error code for the first problem of a certificate chain as
// it was built: Wine's SSL policy passes a chain that stops short of a
// trusted root, so the chain's own status is read first.
DWORD errorFromTrust(DWORD trust) {
  static constexpr std::pair<DWORD, DWORD> kOrder[] = {
      {CERT_TRUST_IS_REVOKED, ERROR_WINHTTP_SECURE_CERT_REVOKED},
      {CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_CYCLIC |
           CERT_TRUST_IS_NOT_SIGNATURE_VALID,
       ERROR_WINHTTP_SECURE_INVALID_CA},
      {CERT_TRUST_IS_NOT_TIME_VALID, ERROR_WINHTTP_SECURE_CERT_DATE_INVALID},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE},
  };
  return firstError(trust, kOrder);
}

// The WinHTTP error code for what the SSL chain policy found.
DWORD errorFromPolicy(DWORD status) {
  switch (status) {
    case 0:
      return 0;
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):  // a partial chain: the issuer is unknown
    case static_cast<DWORD>(CERT_E_UNTRUSTEDCA):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDTESTROOT):
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
      return ERROR_WINHTTP_SECURE_INVALID_CA;
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
    case static_cast<DWORD>(CERT_E_EXPIRED):
    case static_cast<DWORD>(CERT_E_VALIDITYPERIODNESTING):
      return ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return ERROR_WINHTTP_SECURE_CERT_REVOKED;
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE;
    default:
      return ERROR_WINHTTP_SECURE_INVALID_CERT;
  }
}

// Checks `cert` (with the intermediates the server sent beside it) for use
// by a server named `host`, as a TLS client of the system would.
DWORD checkCertificate(const CERT_CONTEXT* cert, const std::wstring& host) {
  LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA chainPara = {};
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
  const CERT_CHAIN_CONTEXT* chain = nullptr;
  if (!CertGetCertificateChain(/*hChainEngine=*/nullptr, cert, /*pTime=*/nullptr, cert->hCertStore,
                               &chainPara, /*dwFlags=*/0, /*pvReserved=*/nullptr, &chain)) {
    return 0;
  }
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy = {};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status = {};
  status.cbSize = sizeof status;
  BOOL checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
  DWORD problem = errorFromTrust(chain->TrustStatus.dwErrorStatus);
  CertFreeCertificateChain(chain);
  if (problem == 0 && checked) problem = errorFromPolicy(status.dwError);
  return problem;
}

// Shakes hands with the server once more, certificate errors ignored, only
// to take its certificate, then checks that. The request sent is
// "HEAD /" with no header of the program's own (no credentials, no
// Referer, not even the path), its answer is never read, and the
// connection goes with its own session, so nothing of it can serve a
// later request. 0 when the certificate cannot be had or passes.
DWORD certificateProblem(const HopRequest& request) {
  InternetHandle session(openSession(proxyName(request)));
  if (!session) return 0;
  auto opened = openRequest(session.get(), request, L"HEAD", L"/");
  if (!opened) return 0;
  DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                 SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  if (!WinHttpSetOption(opened->Request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &ignore,
                        sizeof ignore)) {
    return 0;
  }
  // Whether the request itself went out does not matter: the certificate
  // is there once the handshake is done.
  (void)opened->Request.send(L"", msLeft(request.Deadline));
  const CERT_CONTEXT* cert = nullptr;
  DWORD size = sizeof cert;
  bool got =
      WinHttpQueryOption(opened->Request.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) &&
      cert != nullptr;
  opened->Request.close();
  opened->Connect.reset();
  session.reset();
  if (!got) return 0;
  DWORD problem = checkCertificate(cert, widen(request.URL.hostname()));
  CertFreeCertificateContext(cert);
  return problem;
}

}  // namespace

bool isSecureFailure(DWORD code) {
  if (isTlsLayerStatus(code)) return true;
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return true;
    default:
      return false;
  }
}

Error secureFailure(const HopRequest& request, DWORD code, DWORD flags) {
  DWORD problem = 0;
  const bool failedCheck = code == ERROR_WINHTTP_SECURE_FAILURE;
  const bool failedChannel = code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR || isTlsLayerStatus(code);
  if (!failedCheck && !failedChannel) {
    problem = code;  // the code names the problem itself
  } else if ((problem = errorFromFlags(flags)) == 0) {
    problem = certificateProblem(request);
  }
  if (problem != 0) return Error(describe(problem), ErrorKind::Certificate);
  // A failed check whose cause stays unknown is still the certificate's; a
  // failed channel with a good certificate is the connection's (a
  // handshake cut off, or a TLS layer short of resources under load).
  return Error(describe(code), failedCheck ? ErrorKind::Certificate : ErrorKind::Transient);
}

}  // namespace pw::win
