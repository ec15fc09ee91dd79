/*
 * Chooses the closing Polish line the player sees after failures. packagesFailedAdvice gives
 * specific advice only when it fits all the failures, and the general line otherwise;
 * catalogueFailedAdvice answers for a single failure with texts of its own. The returned views
 * point at string literals, so they stay valid for the whole run.
 */
#include "app/advice.h"

#include <optional>

namespace pw {
namespace {

constexpr std::string_view kCloseGame =
    "Nie wszystkie mody sie zainstalowaly - zamknij gre i uruchom instalator ponownie.";

// The closing line for one kind of failure; none where the kind says
// nothing the player can act on.
std::optional<std::string_view> adviceFor(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::DiskFull:
      return "Nie wszystkie mody sie zainstalowaly - zwolnij miejsce na dysku i uruchom "
             "instalator ponownie.";
    case ErrorKind::Transient:
    case ErrorKind::Busy:
      return "Nie wszystkie mody sie zainstalowaly - sprawdz polaczenie z internetem i uruchom "
             "instalator ponownie.";
    case ErrorKind::BadPackage:
    case ErrorKind::Certificate:
      return "Nie wszystkie mody sie zainstalowaly - powiadom admina serwera.";
    // Listed without a default, so that a compiler can warn when a new ErrorKind is not handled.
    case ErrorKind::FileInUse:
    case ErrorKind::ProxyAuth:
    case ErrorKind::TooLarge:
    case ErrorKind::Other:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::string_view packagesFailedAdvice(std::span<const ErrorKind> failures) {
  if (failures.empty()) return kCloseGame;
  const std::optional<std::string_view> first = adviceFor(failures.front());
  for (ErrorKind kind : failures) {
    // Compares the advice, not the kinds: Transient with Busy keeps the shared internet advice,
    // while DiskFull with Busy falls back to the general line.
    if (!first || adviceFor(kind) != first) return kCloseGame;
  }
  return *first;
}

std::string_view catalogueFailedAdvice(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Certificate:
      return "Certyfikat serwera jest nieprawidlowy - powiadom admina serwera.";
    case ErrorKind::ProxyAuth:
      return "Serwer proxy wymaga logowania - sprawdz HTTPS_PROXY (uzytkownik:haslo@).";
    case ErrorKind::TooLarge:
      return "Lista modow jest za duza - powiadom admina serwera.";
    default:
      return "Sprawdz polaczenie z internetem i sprobuj ponownie.";
  }
}

}  // namespace pw
