/*
 * Checks the closing advice as the player reads it, by comparing whole Polish sentences, so any
 * change of wording has to be made here too. One test feeds lists of package failures through a
 * table, the other passes single error kinds for a failed catalogue fetch. The two share no state
 * and can run in either order.
 */
#include "app/advice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw {
namespace {

// Doubles as the fallback: the table expects it for mixed causes, for kinds without a line of
// their own and for an empty list.
constexpr std::string_view kCloseGame =
    "Nie wszystkie mody sie zainstalowaly - zamknij gre i uruchom instalator ponownie.";
constexpr std::string_view kDisk =
    "Nie wszystkie mody sie zainstalowaly - zwolnij miejsce na dysku i uruchom instalator "
    "ponownie.";
constexpr std::string_view kNetwork =
    "Nie wszystkie mody sie zainstalowaly - sprawdz polaczenie z internetem i uruchom "
    "instalator ponownie.";
constexpr std::string_view kAdmin =
    "Nie wszystkie mody sie zainstalowaly - powiadom admina serwera.";

TEST(AdviceTest, ClosingLineFitsTheOneCause) {
  using K = ErrorKind;
  // Repeated kinds must count as one cause, and mixed pairs appear in both orders so that judging
  // by the first or last failure alone would not pass.
  const struct {
    std::vector<K> failures;
    std::string_view line;
  } cases[] = {
      {{K::FileInUse}, kCloseGame},
      {{K::DiskFull}, kDisk},
      {{K::DiskFull, K::DiskFull, K::DiskFull}, kDisk},
      {{K::Transient}, kNetwork},
      // A server that stayed busy is the connection's matter too.
      {{K::Busy, K::Transient}, kNetwork},
      {{K::ProxyAuth}, kCloseGame},
      {{K::BadPackage}, kAdmin},
      // A bad certificate and a 4xx or a wrong hash are all the admin's.
      {{K::BadPackage, K::Certificate}, kAdmin},
      {{K::Other}, kCloseGame},
      {{K::Other, K::Other}, kCloseGame},
      {{K::TooLarge}, kCloseGame},
      // Mixed causes keep today's line, whatever the order.
      {{K::DiskFull, K::Transient}, kCloseGame},
      {{K::Transient, K::DiskFull}, kCloseGame},
      {{K::BadPackage, K::FileInUse}, kCloseGame},
      {{K::DiskFull, K::Other}, kCloseGame},
      {{K::Other, K::DiskFull}, kCloseGame},
      {{}, kCloseGame},
  };
  int row = 0;
  for (const auto& c : cases) {
    // Rows count from 0, so "row 4" is Busy with Transient; EXPECT_EQ lets the later rows run
    // after a mismatch.
    EXPECT_EQ(packagesFailedAdvice(c.failures), c.line) << "row " << row;
    ++row;
  }
}

TEST(AdviceTest, CatalogueLine) {
  // Running out of memory during the fetch also arrives as TooLarge, so it ends with this line.
  EXPECT_EQ(catalogueFailedAdvice(ErrorKind::TooLarge),
            "Lista modow jest za duza - powiadom admina serwera.");
  EXPECT_EQ(catalogueFailedAdvice(ErrorKind::Certificate),
            "Certyfikat serwera jest nieprawidlowy - powiadom admina serwera.");
  EXPECT_EQ(catalogueFailedAdvice(ErrorKind::ProxyAuth),
            "Serwer proxy wymaga logowania - sprawdz HTTPS_PROXY (uzytkownik:haslo@).");
  // BadPackage gets the connection line here, although among package failures it points to the
  // admin.
  for (ErrorKind kind :
       {ErrorKind::Other, ErrorKind::Transient, ErrorKind::Busy, ErrorKind::BadPackage}) {
    EXPECT_EQ(catalogueFailedAdvice(kind), "Sprawdz polaczenie z internetem i sprobuj ponownie.");
  }
}

}  // namespace
}  // namespace pw
