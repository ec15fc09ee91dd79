#include "app/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install/archive_check.h"
#include "install/download_queue.h"
#include "testing/test_console.h"
#include "testing/test_faulty_fs.h"
#include "testing/test_log_lines.h"
#include "testing/test_mod.h"
#include "testing/test_temp_dir.h"

namespace pw {
namespace {

Mod mod(std::string fullName, std::string version = "1.0.0") {
  return testing::testMod({.FullName = std::move(fullName), .Version = std::move(version)},
                          "https://cdn.example.com/");
}

// What the download stand-in says every archive's SHA-256 is.
const std::string kDigest(64, 'c');

// What the stand-ins give the run, and what the run asked of them.
struct WorldState {
  Result<ModList> catalogue = ModList{};
  std::string found;                              // the game folder findGame gives
  std::deque<std::string> typed;                  // lines readLine gives, then the end
  std::set<std::string> dirs;                     // folders dirExists knows
  std::set<std::string> files;                    // files fileExists knows
  std::map<std::string, std::string> failures;    // FullName -> error text
  std::map<std::string, ErrorKind> failureKinds;  // FullName -> that error's kind
  std::optional<ProtonSetup> proton;              // what preferLoaderInProton gives; unset: none
  bool lockBusy = false;                          // another run holds the game folder
  std::vector<bool> gameRunning;                  // what gameRunning gives, call by call
  std::vector<bool> enters;                       // what waitForEnter gives, call by call
  std::string recoveryFailure;                    // recoverEarlierRuns' error text
  std::set<std::string> unchanged;                // FullNames of packages already in place
  std::vector<std::string> recorded;              // what recordedMods gives
  std::map<std::string, std::string> removeFailures;  // FullName -> removeMod's error text
  bool showProgress = false;                          // what showProgress gives
  DownloadQueue::Download download;  // the download step; unset: the stand-in below
  std::mutex downloadsMutex;
  std::multiset<std::string> downloaded;  // the addresses the download step was given
  int downloadFolders = 0;                // how often the download folder was asked for
  std::vector<std::string> calls;
  testing::TempDir tmp;

  static bool next(std::vector<bool>& answers) {
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};

class FakeConsole : public PlayerConsole {
 public:
  explicit FakeConsole(WorldState& world) : world_(world) {}

  std::optional<std::string> readLine() override {
    world_.calls.push_back("readLine");
    if (world_.typed.empty()) return std::nullopt;
    std::string line = world_.typed.front();
    world_.typed.pop_front();
    return line;
  }
  bool waitForEnter() override {
    world_.calls.push_back("waitForEnter");
    return WorldState::next(world_.enters);
  }
  bool showProgress() override { return world_.showProgress; }

 private:
  WorldState& world_;
};

// Every archive is "archive from <url>", its digest beside it.
class FakeModServer : public ModServer {
 public:
  explicit FakeModServer(WorldState& world) : world_(world) {}

  Result<ModList> fetchModList() override {
    world_.calls.push_back("fetchModList");
    return world_.catalogue;
  }
  Status download(const DownloadJob& job, const std::string& destPath,
                  const DownloadProgress& progress) override {
    if (world_.download) return world_.download(job, destPath, progress);
    const std::string& url = job.Url;
    {
      std::lock_guard<std::mutex> lock(world_.downloadsMutex);
      world_.downloaded.insert(url);
    }
    const std::string archive = "archive from " + url;
    testing::writeTestFile(destPath, archive);
    testing::writeTestFile(archiveDigestPath(destPath),
                           encodeArchiveDigest({archive.size(), kDigest}));
    return {};
  }
  std::size_t downloadsAtOnce() override { return 3; }
  std::string host() override { return "mods.test:8443"; }

 private:
  WorldState& world_;
};

class FakeGameFolders : public GameFolders {
 public:
  explicit FakeGameFolders(WorldState& world) : world_(world) {}

  FoundGame findGame() override {
    world_.calls.push_back("findGame");
    return FoundGame{world_.found, world_.found.empty() ? "Steam: /s" : "rejestr /s"};
  }
  bool dirExists(const std::string& path) override {
    world_.calls.push_back("dirExists " + path);
    return world_.dirs.contains(path);
  }
  bool fileExists(const std::string& path) override {
    world_.calls.push_back("fileExists " + path);
    return world_.files.contains(path);
  }
  bool lockGameFolder(const std::string& path) override {
    world_.calls.push_back("lockGameFolder " + path);
    return !world_.lockBusy;
  }
  bool gameRunning(const std::string&) override {
    world_.calls.push_back("gameRunning");
    return WorldState::next(world_.gameRunning);
  }
  Status recoverEarlierRuns(const std::string& path) override {
    world_.calls.push_back("recoverEarlierRuns " + path);
    if (!world_.recoveryFailure.empty()) return fail(world_.recoveryFailure);
    return {};
  }
  // Without a set answer, the call is not recorded: nothing to set up.
  ProtonSetup preferLoaderInProton(const std::string& path) override {
    if (!world_.proton) return ProtonSetup::NotApplicable;
    world_.calls.push_back("preferLoaderInProton " + path);
    return *world_.proton;
  }

 private:
  WorldState& world_;
};

// Each package gets the archive downloaded from its own address.
class FakeInstaller : public PackageInstaller {
 public:
  explicit FakeInstaller(WorldState& world) : world_(world) {}

  Status installBepInEx(const std::string& path, const Mod& m, const FetchArchive& fetch) override {
    return install("installBepInEx", path, m, fetch);
  }
  Status installMod(const std::string& path, const Mod& m, const FetchArchive& fetch) override {
    return install("installMod", path, m, fetch);
  }
  bool isUnchanged(const std::string&, const Mod& m, bool loader) override {
    EXPECT_EQ(loader, isLoaderPackage(m));
    return world_.unchanged.contains(m.FullName);
  }
  std::vector<std::string> recordedMods(const std::string&) override { return world_.recorded; }
  Status removeMod(const std::string&, const std::string& name) override {
    world_.calls.push_back("removeMod " + name);
    auto failure = world_.removeFailures.find(name);
    if (failure != world_.removeFailures.end()) return fail(failure->second);
    return {};
  }
  std::vector<KeptSettings> keptSettings() override { return {}; }
  Result<std::string> downloadFolder(const std::string&) override {
    ++world_.downloadFolders;
    return world_.tmp.path();
  }
  // No free space known: downloads never wait for it.
  Result<std::uint64_t> freeSpace(const std::string&) override { return fail("statvfs: -"); }
  void checkInterrupt() override {}

 private:
  Status install(const std::string& op, const std::string& path, const Mod& m,
                 const FetchArchive& fetch) {
    world_.calls.push_back(op + " " + path + " " + m.FullName + " " + m.DownloadURL);
    const std::string archive = world_.tmp / "archive.zip";
    if (Status fetched = fetch(m.DownloadURL, archive); !fetched) return fetched;
    EXPECT_EQ(testing::readTestFile(archive), "archive from " + m.DownloadURL);
    auto failure = world_.failures.find(m.FullName);
    if (failure != world_.failures.end())
      return fail(Error(failure->second, world_.failureKinds[m.FullName]));
    return {};
  }

  WorldState& world_;
};

// Stand-ins for the run's parts, recording what the run asked of them.
struct World : WorldState {
  FakeConsole console{*this};
  FakeModServer server{*this};
  FakeGameFolders game{*this};
  FakeInstaller installer{*this};

  explicit World(std::vector<Mod> mods = {}) { catalogue->Mods = std::move(mods); }

  RunDeps deps() { return {console, server, game, installer}; }
};

struct Outcome {
  int code;
  std::string output;
};

Outcome run(World& world) {
  testing::CapturedOutput out;
  int code = runInstaller(world.deps());
  return {code, out.take()};
}

const std::string kStep1 = "\033[96m\033[1m  [1/4] Pobieram liste modow...\033[0m\n";
const std::string kStep2 = "\033[96m\033[1m  [2/4] Szukam folderu gry R.E.P.O....\033[0m\n";
const std::string kStep3 = "\033[96m\033[1m  [3/4] Instaluje mody...\033[0m\n\n";
const std::string kStep4 = "\n\033[96m\033[1m  [4/4] Gotowe!\033[0m\n\n";

std::string line(std::string_view label, std::string_view name, std::string_view version,
                 std::string_view error = {}) {
  std::string s = "\033[90m  [" + std::string(label) + "]\033[0m " + std::string(name) +
                  " \033[90mv" + std::string(version) + "\033[0m";
  if (error.empty()) return s + "\033[92m OK\033[0m\n";
  return s + "\033[91m BLAD: " + std::string(error) + "\033[0m\n";
}

TEST(RunTest, CompleteRunWithAFailedPackage) {
  World world(
      {mod("BepInEx-BepInExPack", "5.4.2100"), mod("Owner-A", "1.0"), mod("Owner-B", "2.0")});
  world.found = "C:\\Gry\\REPO";
  world.failures["Owner-B"] = "pobieranie: Get \"https://x\": EOF";
  Outcome got = run(world);
  EXPECT_EQ(got.code, 2);
  EXPECT_EQ(got.output,
            kStep1 + "\033[92m  [OK] Znaleziono 3 modow do zainstalowania\033[0m\n\n" + kStep2 +
                "\033[92m  [OK] Folder gry: C:\\Gry\\REPO\033[0m\n\n" + kStep3 +
                line("BepInEx", "BepInEx-BepInExPack", "5.4.2100") + line("1/2", "Owner-A", "1.0") +
                line("2/2", "Owner-B", "2.0", "pobieranie: Get \"https://x\": EOF") + kStep4 +
                "\033[93m  [!] Zainstalowano 2/3 modow (1 bledow)\033[0m\n"
                "\033[90m  Folder: C:\\Gry\\REPO\033[0m\n\n"
                "\033[93m  [!] Nie wszystkie mody sie zainstalowaly - zamknij gre i uruchom "
                "instalator ponownie.\033[0m\n");
  EXPECT_EQ(world.calls,
            (std::vector<std::string>{
                "fetchModList", "findGame", "lockGameFolder C:\\Gry\\REPO", "gameRunning",
                "recoverEarlierRuns C:\\Gry\\REPO",
                "installBepInEx C:\\Gry\\REPO BepInEx-BepInExPack "
                "https://cdn.example.com/BepInEx-BepInExPack.zip",
                "installMod C:\\Gry\\REPO Owner-A https://cdn.example.com/Owner-A.zip",
                "installMod C:\\Gry\\REPO Owner-B https://cdn.example.com/Owner-B.zip"}));
}

std::string unchangedLine(std::string_view label, std::string_view name, std::string_view version) {
  return "\033[90m  [" + std::string(label) + "]\033[0m " + std::string(name) + " \033[90mv" +
         std::string(version) + "\033[0m\033[92m OK\033[0m\033[90m (bez zmian)\033[0m\n";
}

TEST(RunTest, UnchangedPackagesAreNeitherDownloadedNorInstalled) {
  World world({mod("BepInEx-BepInExPack", "5.4"), mod("Owner-A", "1.0"), mod("Owner-B", "2.0")});
  world.found = "/gry/REPO";
  world.unchanged = {"BepInEx-BepInExPack", "Owner-B"};
  Outcome got = run(world);
  EXPECT_EQ(got.code, 0);
  EXPECT_NE(got.output.find(unchangedLine("BepInEx", "BepInEx-BepInExPack", "5.4") +
                            line("1/2", "Owner-A", "1.0") + unchangedLine("2/2", "Owner-B", "2.0") +
                            kStep4),
            std::string::npos)
      << got.output;
  EXPECT_EQ(world.downloaded, std::multiset<std::string>{"https://cdn.example.com/Owner-A.zip"});
  EXPECT_EQ(std::count_if(world.calls.begin(), world.calls.end(),
                          [](const std::string& c) { return c.starts_with("install"); }),
            1);
  EXPECT_NE(got.output.find("Zainstalowano 3 modow pomyslnie!"), std::string::npos);
  EXPECT_EQ(world.downloadFolders, 1);
}

TEST(RunTest, ARunWithNothingToDownloadMakesNoDownloadFolder) {
  World world({mod("BepInEx-BepInExPack", "5.4"), mod("Owner-A", "1.0")});
  world.found = "/gry/REPO";
  world.unchanged = {"BepInEx-BepInExPack", "Owner-A"};
  Outcome got = run(world);
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(world.downloadFolders, 0);
  EXPECT_TRUE(world.downloaded.empty());
  EXPECT_NE(got.output.find(unchangedLine("1/1", "Owner-A", "1.0")), std::string::npos)
      << got.output;
}

TEST(RunTest, RecordedPackagesTheCatalogueDroppedAreRemovedAfterTheInstalls) {
  World world({mod("BepInEx-BepInExPack", "5.4"), mod("Owner-A", "1.0"), mod("Owner-B", "2.0")});
  world.found = "/gry/REPO";
  // "owner-b" is Owner-B in another letter case: the same folder on Windows.
  world.recorded = {"Owner-Gone", "Owner-A", "owner-b", "Owner-Stuck"};
  world.removeFailures["Owner-Stuck"] = "rename x: odmowa dostepu";
  Outcome got = run(world);
  EXPECT_EQ(got.code, 0);
  EXPECT_NE(got.output.find(line("2/2", "Owner-B", "2.0") +
                            "\033[93m  [-] Owner-Gone usuniety (nie ma go juz na serwerze)"
                            "\033[0m\n"
                            "\033[93m  [!] Nie mozna usunac paczki, ktorej nie ma juz na "
                            "serwerze: rename x: odmowa dostepu\033[0m\n" +
                            kStep4),
            std::string::npos)
      << got.output;
  std::vector<std::string> removals;
  for (const std::string& call : world.calls) {
    if (call.starts_with("removeMod")) removals.push_back(call);
  }
  EXPECT_EQ(removals, (std::vector<std::string>{"removeMod Owner-Gone", "removeMod Owner-Stuck"}));

  // Without a catalogue to compare with, nothing is removed.
  World empty;
  empty.found = "/gry/REPO";
  empty.recorded = {"Owner-Gone"};
  World failed;
  failed.catalogue = std::unexpected(Error("EOF"));
  failed.recorded = {"Owner-Gone"};
  for (World* w : {&empty, &failed}) {
    (void)run(*w);
    for (const std::string& call : w->calls) EXPECT_FALSE(call.starts_with("removeMod")) << call;
  }
}

TEST(RunTest, APackageListedTwiceFailsItsLaterLineOnly) {
  World world({mod("Zorro-MoreUpgrades", "1.0.0"), mod("Owner-A", "1.0"),
               mod("zorro-moreupgrades", "2.0.0")});
  world.found = "/gry/REPO";
  Outcome got = run(world);
  EXPECT_EQ(got.code, 2);
  EXPECT_NE(
      got.output.find(line("1/3", "Zorro-MoreUpgrades", "1.0.0") + line("2/3", "Owner-A", "1.0") +
                      line("3/3", "zorro-moreupgrades", "2.0.0",
                           "paczka jest na liscie dwa razy: zorro-moreupgrades")),
      std::string::npos)
      << got.output;
  EXPECT_EQ(world.downloaded,
            (std::multiset<std::string>{"https://cdn.example.com/Zorro-MoreUpgrades.zip",
                                        "https://cdn.example.com/Owner-A.zip"}));
  // The server's list is the admin's to mend.
  EXPECT_NE(got.output.find("Nie wszystkie mody sie zainstalowaly - powiadom admina serwera."),
            std::string::npos);

  // On the next run the first is in place: nothing is installed again.
  World again({mod("Zorro-MoreUpgrades", "1.0.0"), mod("zorro-moreupgrades", "2.0.0")});
  again.found = "/gry/REPO";
  again.unchanged = {"Zorro-MoreUpgrades", "zorro-moreupgrades"};
  again.recorded = {"Zorro-MoreUpgrades"};
  got = run(again);
  EXPECT_EQ(got.code, 2);
  EXPECT_TRUE(again.downloaded.empty());
  for (const std::string& call : again.calls) EXPECT_FALSE(call.starts_with("removeMod")) << call;
}

TEST(RunTest, ARefusedNameIsNeverDownloaded) {
  World world({mod("Owner-A", "1.0"), mod("CON", "1.0"), mod("Owner/B", "1.0")});
  world.found = "/gry/REPO";
  Outcome got = run(world);
  EXPECT_EQ(got.code, 2);
  EXPECT_NE(got.output.find(line("2/3", "CON", "1.0", "nieprawidlowa nazwa paczki: \"CON\"")),
            std::string::npos)
      << got.output;
  EXPECT_EQ(world.downloaded, std::multiset<std::string>{"https://cdn.example.com/Owner-A.zip"});
  EXPECT_EQ(std::count_if(world.calls.begin(), world.calls.end(),
                          [](const std::string& c) { return c.starts_with("installMod"); }),
            1);
}

TEST(RunTest, TheClosingLineFitsTheFailuresCause) {
  const struct {
    std::vector<ErrorKind> kinds;
    std::string line;
  } cases[] = {
      {{ErrorKind::DiskFull, ErrorKind::DiskFull},
       "zwolnij miejsce na dysku i uruchom instalator ponownie."},
      {{ErrorKind::Transient}, "sprawdz polaczenie z internetem i uruchom instalator ponownie."},
      {{ErrorKind::BadPackage, ErrorKind::BadPackage}, "powiadom admina serwera."},
      {{ErrorKind::DiskFull, ErrorKind::Transient}, "zamknij gre i uruchom instalator ponownie."},
      {{ErrorKind::FileInUse}, "zamknij gre i uruchom instalator ponownie."},
  };
  for (const auto& c : cases) {
    World world({mod("Owner-A"), mod("Owner-B"), mod("Owner-C")});
    world.found = "/gry/REPO";
    const char* names[] = {"Owner-A", "Owner-B"};
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      world.failures.emplace(names[i], "x");
      world.failureKinds.emplace(names[i], c.kinds[i]);
    }
    Outcome got = run(world);
    EXPECT_EQ(got.code, 2);
    EXPECT_TRUE(got.output.ends_with("\033[93m  [!] Nie wszystkie mody sie zainstalowaly - " +
                                     c.line + "\033[0m\n"))
        << got.output;
  }
}

TEST(RunTest, ProtonLaunchOptionOnlyWhenThePrefixCouldNotBeSet) {
  const std::string kLaunchOption =
      "\033[90m  Proton: wpisz w opcjach uruchamiania gry w Steam: "
      "WINEDLLOVERRIDES=\"winhttp=n,b\" %command%\033[0m\n";
  for (ProtonSetup setup :
       {ProtonSetup::NotApplicable, ProtonSetup::Done, ProtonSetup::LaunchOptionNeeded}) {
    World world({mod("BepInEx-BepInExPack", "5.4")});
    world.found = "/gry/steamapps/common/REPO";
    world.proton = setup;
    Outcome got = run(world);
    EXPECT_EQ(got.code, 0);
    // After the last package line, before the summary.
    std::string expected = line("BepInEx", "BepInEx-BepInExPack", "5.4") +
                           (setup == ProtonSetup::LaunchOptionNeeded ? kLaunchOption : "") + kStep4;
    EXPECT_NE(got.output.find(expected), std::string::npos) << got.output;
    EXPECT_EQ(world.calls.back(), "preferLoaderInProton /gry/steamapps/common/REPO");
  }
}

TEST(RunTest, CatalogueFailureEndsWithOne) {
  // The second line: advice on the connection, or for a certificate that
  // fails the check (whatever its text) a word for the server's admin, or
  // for a proxy that wants a password where the proxy is set.
  const std::string kConnection = "Sprawdz polaczenie z internetem i sprobuj ponownie.";
  const std::string kCertificate =
      "Certyfikat serwera jest nieprawidlowy - powiadom admina serwera.";
  struct Case {
    Error error;
    std::string advice;
  } cases[] = {
      {Error("EOF"), kConnection},
      {Error("tls: secure connection failed"), kConnection},
      {Error("tls: certificate signed by an unknown authority", ErrorKind::Certificate),
       kCertificate},
      {Error::wrap("x: ", Error("y", ErrorKind::Certificate)), kCertificate},
      {Error("serwer zwrocil kod 407", ErrorKind::ProxyAuth),
       "Serwer proxy wymaga logowania - sprawdz HTTPS_PROXY (uzytkownik:haslo@)."},
      {Error("serwer zwrocil kod 503", ErrorKind::Busy), kConnection},
      // A catalogue past its caps, or memory run out on it, is the admin's.
      {Error("lista modow ma za duzo paczek (ponad 10000)", ErrorKind::TooLarge),
       "Lista modow jest za duza - powiadom admina serwera."},
      {Error("za malo pamieci", ErrorKind::TooLarge),
       "Lista modow jest za duza - powiadom admina serwera."},
  };
  for (const Case& c : cases) {
    World world;
    world.catalogue =
        std::unexpected(Error::wrap("Get \"https://mods.test:8443/api/mods\": ", c.error));
    Outcome got = run(world);
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.output, kStep1 +
                              "\033[91m  [BLAD] Nie mozna pobrac listy modow: "
                              "Get \"https://mods.test:8443/api/mods\": " +
                              c.error.text() + "\033[0m\n\033[91m  [BLAD] " + c.advice +
                              "\033[0m\n");
    EXPECT_EQ(world.calls, (std::vector<std::string>{"fetchModList"}));
  }
}

TEST(RunTest, EmptyCatalogueEndsWithZeroAndNamesTheHost) {
  World world;
  Outcome got = run(world);
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.output, kStep1 +
                            "\033[93m  [!] Lista modow jest pusta! Admin musi dodac mody na "
                            "mods.test:8443\033[0m\n");
  EXPECT_EQ(world.calls, (std::vector<std::string>{"fetchModList"}));
}

TEST(RunTest, ANewerInstallerIsNamedAfterTheCataloguesOkLineAndTheRunGoesOn) {
  const std::string kFound = "\033[92m  [OK] Znaleziono 1 modow do zainstalowania\033[0m\n";
  const std::string kUrl = "https://mods.test/pakwright.exe";
  struct Case {
    InstallerRelease offered;
    bool named;
  } cases[] = {
      {{"1.2.0", kUrl, ""}, true},
      {{"1.10", kUrl, std::string(64, 'a')}, true},
      {{"1.1.0", kUrl, ""}, false},  // the same as the running one
      {{"1.1", kUrl, ""}, false},    // the same, one group shorter
      {{"1.0.9", kUrl, ""}, false},
      {{"2.0-beta", kUrl, ""}, false},  // not a version of numbers
      {{"2.0", "", ""}, false},         // nowhere to get it from
      {{}, false},
  };
  for (const Case& c : cases) {
    World world({mod("BepInEx-BepInExPack", "5.4")});
    world.found = "/gry/REPO";
    world.catalogue->Installer = c.offered;
    RunDeps deps = world.deps();
    deps.ProgramVersion = "1.1.0";
    testing::CapturedOutput out;
    const int code = runInstaller(deps);
    const std::string output = out.take();
    const std::string newer = "\033[93m  [!] Jest nowsza wersja instalatora (" + c.offered.Version +
                              ") - pobierz ja: " + kUrl + "\033[0m\n";
    EXPECT_EQ(code, 0) << c.offered.Version;
    EXPECT_TRUE(output.starts_with(kStep1 + kFound + (c.named ? newer : "") + "\n" + kStep2))
        << c.offered.Version << ": " << output;
    EXPECT_NE(output.find("Mozesz teraz uruchomic gre przez Steam!"), std::string::npos);
  }
}

// The lines of stage 3, from its header to the summary's header.
std::string stage3(const std::string& output) {
  std::size_t start = output.find(kStep3);
  std::size_t end = output.find(kStep4);
  if (start == std::string::npos || end == std::string::npos) return "<no stage 3>";
  return output.substr(start + kStep3.size(), end - start - kStep3.size());
}

std::string summary(const std::string& output) {
  std::size_t start = output.find(kStep4);
  std::size_t end = output.find("\033[90m  Folder: ");
  if (start == std::string::npos || end == std::string::npos) return "<no summary>";
  return output.substr(start + kStep4.size(), end - start - kStep4.size());
}

TEST(RunTest, LoaderPackagesFirstAndLabelsCountModPackagesOnly) {
  // Catalogue order is kept within each kind; "bepinex" counts in any case,
  // anywhere, after Unicode lower-casing (U+0130 lowers to "i").
  World world({mod("Owner-A"), mod("bepinex-Pack", "5"), mod("Owner-B"),
               mod("Someone-BEP\u0130NEX_Configurator", "2"), mod("Bep-Inex")});
  world.found = "D:\\REPO";
  Outcome got = run(world);
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(stage3(got.output), line("BepInEx", "bepinex-Pack", "5") +
                                    line("BepInEx", "Someone-BEP\u0130NEX_Configurator", "2") +
                                    line("1/3", "Owner-A", "1.0.0") +
                                    line("2/3", "Owner-B", "1.0.0") +
                                    line("3/3", "Bep-Inex", "1.0.0"));
  EXPECT_NE(got.output.find("Znaleziono 5 modow do zainstalowania"), std::string::npos);
  EXPECT_EQ(summary(got.output), "\033[92m  [OK] Zainstalowano 5 modow pomyslnie!\033[0m\n");
}

TEST(RunTest, CataloguesOfOneKind) {
  World loadersOnly({mod("BepInEx-Pack"), mod("X-BepInEx-Tools")});
  loadersOnly.found = "G";
  Outcome got = run(loadersOnly);
  EXPECT_EQ(stage3(got.output),
            line("BepInEx", "BepInEx-Pack", "1.0.0") + line("BepInEx", "X-BepInEx-Tools", "1.0.0"));
  EXPECT_EQ(summary(got.output), "\033[92m  [OK] Zainstalowano 2 modow pomyslnie!\033[0m\n");

  // No loader: the warning stands where the loader lines would be.
  World modsOnly({mod("Owner-A"), mod("Owner-B")});
  modsOnly.found = "G";
  got = run(modsOnly);
  EXPECT_EQ(stage3(got.output),
            "\033[93m  [!]   BepInEx nie jest na liscie - upewnij sie ze admin go dodal!\033[0m\n" +
                line("1/2", "Owner-A", "1.0.0") + line("2/2", "Owner-B", "1.0.0"));
  EXPECT_EQ(summary(got.output), "\033[92m  [OK] Zainstalowano 2 modow pomyslnie!\033[0m\n");
  EXPECT_EQ(got.code, 0);
}

TEST(RunTest, FailuresAreCountedAndTheRunGoesOn) {
  struct Case {
    std::set<std::string> failing;
    std::string want;
  } cases[] = {
      {{"BepInEx-Pack"}, "\033[93m  [!] Zainstalowano 3/4 modow (1 bledow)\033[0m\n"},
      {{"BepInEx-Pack", "A", "B", "C"},
       "\033[93m  [!] Zainstalowano 0/4 modow (4 bledow)\033[0m\n"},
      {{"C"}, "\033[93m  [!] Zainstalowano 3/4 modow (1 bledow)\033[0m\n"},
  };
  for (const Case& c : cases) {
    World world({mod("BepInEx-Pack"), mod("A"), mod("B"), mod("C")});
    world.found = "G";
    for (const std::string& name : c.failing) world.failures[name] = "rozpakowywanie: zip: bad";
    Outcome got = run(world);
    EXPECT_EQ(got.code, 2);
    EXPECT_EQ(summary(got.output), c.want);
    EXPECT_EQ(world.calls.size(), 5u + 4u);  // every package was tried
    EXPECT_TRUE(got.output.ends_with(
        "\033[90m  Folder: G\033[0m\n\n"
        "\033[93m  [!] Nie wszystkie mody sie zainstalowaly - zamknij gre i uruchom instalator "
        "ponownie.\033[0m\n"));
  }
}

TEST(RunTest, ASlowDownloadShowsItsProgressOnlyWhenAsked) {
  for (bool shown : {false, true}) {
    World world({mod("Owner-A")});
    world.found = "G";
    world.showProgress = shown;
    world.download = [](const DownloadJob& job, const std::string& destPath,
                        const DownloadProgress& progress) -> Status {
      const std::string& url = job.Url;
      (void)progress(50, 100);
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      testing::writeTestFile(destPath, "archive from " + url);
      return {};
    };
    testing::CapturedOutput out;
    ASSERT_EQ(runInstaller(world.deps()), 0);
    const std::string progress = shown ? " 50%\b\b\b\b    \b\b\b\b" : "";
    EXPECT_EQ(stage3(out.take()),
              "\033[93m  [!]   BepInEx nie jest na liscie - upewnij sie ze admin go dodal!\033[0m\n"
              "\033[90m  [1/1]\033[0m Owner-A \033[90mv1.0.0\033[0m" +
                  progress + "\033[92m OK\033[0m\n");
  }
}

const std::string kPromptRoute =
    "\033[93m  [!] Nie znaleziono automatycznie folderu gry.\033[0m\n\n"
    "\033[96m  Podaj sciezke do folderu gry\033[0m"
    "\033[90m (np. D:\\Steam\\steamapps\\common\\R.E.P.O.)\033[0m\n  > ";

const std::string kPrompt =
    "\033[96m  Podaj sciezke do folderu gry\033[0m"
    "\033[90m (np. D:\\Steam\\steamapps\\common\\R.E.P.O.)\033[0m\n  > ";
const std::string kNoSuchPath = "\033[91m  [BLAD] Podana sciezka nie istnieje!\033[0m\n";

TEST(RunTest, TypedGameFolder) {
  struct Case {
    std::string typed;
    std::string folder;  // the folder used, or empty when rejected
  } cases[] = {
      {"D:\\Gry\\R.E.P.O", "D:\\Gry\\R.E.P.O"},
      {"\"D:\\Gry\\R E P O\"", "D:\\Gry\\R E P O"},
      {"\"\" \t D:\\Gry\\R E P O \u00A0\"", "D:\\Gry\\R E P O"},  // blanks inside quotes go
      {"\u3000D:\\Gry\\R.E.P.O\r", "D:\\Gry\\R.E.P.O"},
      {"gry\\repo", "gry\\repo"},                      // relative, used as typed
      {" \"D:\\Gry\\R E P O\" ", "D:\\Gry\\R E P O"},  // pasted with a blank after the quote
      {"\" \"\u00A0D:\\Gry\\R.E.P.O\"\t\" ", "D:\\Gry\\R.E.P.O"},
      {"\"D:\\Gry\\R.E.P.O\\REPO.exe\" ", "D:\\Gry\\R.E.P.O"},  // a dragged file: its folder
      {"D:/Gry/R.E.P.O/REPO.exe", "D:/Gry/R.E.P.O"},
      {"C:\\REPO.exe", "C:\\"},
      {"REPO.exe", "."},
      {"D:\\Gry\\Zgubiony\\REPO.exe", ""},  // a file whose folder is gone
      {"", ""},
      {"\"\"\"", ""},
      {"D:\\Nie\\Ma", ""},
      {"D:\\Gry\\R \"E\" P O", ""},  // quotes inside stay
  };
  for (const Case& c : cases) {
    World world({mod("A")});
    world.typed = {c.typed};
    world.dirs = {
        "D:\\Gry\\R.E.P.O", "D:\\Gry\\R E P O", "gry\\repo", "D:/Gry/R.E.P.O", "C:\\", "."};
    world.files = {"D:\\Gry\\R.E.P.O\\REPO.exe", "D:/Gry/R.E.P.O/REPO.exe", "C:\\REPO.exe",
                   "REPO.exe", "D:\\Gry\\Zgubiony\\REPO.exe"};
    Outcome got = run(world);
    std::size_t prompt = got.output.find(kStep2 + kPromptRoute);
    ASSERT_NE(prompt, std::string::npos) << c.typed;
    std::string after = got.output.substr(prompt + kStep2.size() + kPromptRoute.size());
    if (c.folder.empty()) {
      // The only line given is rejected; the next try finds the input ended.
      EXPECT_EQ(got.code, 1) << c.typed;
      EXPECT_EQ(after, kNoSuchPath + kPrompt + kNoSuchPath) << c.typed;
    } else {
      EXPECT_EQ(got.code, 0) << c.typed;
      EXPECT_TRUE(after.starts_with("\033[92m  [OK] Folder gry: " + c.folder + "\033[0m\n\n"))
          << c.typed;
      EXPECT_EQ(world.calls.back(), "installMod " + c.folder + " A https://cdn.example.com/A.zip");
    }
  }
}

TEST(RunTest, ThreeTriesAtThePrompt) {
  struct Case {
    std::deque<std::string> typed;  // then the end of input
    std::string after;              // what follows the first prompt
    int code;
  } cases[] = {
      // Three wrong answers, an empty one among them: no fourth prompt.
      {{"D:\\Nie\\Ma", "", "E:\\Tez\\Nie", "D:\\Gry\\REPO"},
       kNoSuchPath + kPrompt + kNoSuchPath + kPrompt + kNoSuchPath,
       1},
      // The third try names the folder.
      {{"", "D:\\Nie\\Ma", "D:\\Gry\\REPO"},
       kNoSuchPath + kPrompt + kNoSuchPath + kPrompt +
           "\033[92m  [OK] Folder gry: D:\\Gry\\REPO\033[0m\n\n",
       0},
      // The input ends at once: one red line, no second prompt.
      {{}, kNoSuchPath, 1},
  };
  for (const Case& c : cases) {
    World world({mod("A")});
    world.typed = c.typed;
    world.dirs = {"D:\\Gry\\REPO"};
    Outcome got = run(world);
    EXPECT_EQ(got.code, c.code);
    std::size_t prompt = got.output.find(kStep2 + kPromptRoute);
    ASSERT_NE(prompt, std::string::npos);
    std::string after = got.output.substr(prompt + kStep2.size() + kPromptRoute.size());
    if (c.code == 1) {
      EXPECT_EQ(after, c.after);
    } else {
      EXPECT_TRUE(after.starts_with(c.after)) << after;
    }
  }
}

const std::string kFolderFound = "\033[92m  [OK] Folder gry: G\033[0m\n\n";

TEST(RunTest, SecondCopyOnTheSameGameFolderEndsWithOne) {
  World world({mod("A")});
  world.found = "G";
  world.lockBusy = true;
  Outcome got = run(world);
  EXPECT_EQ(got.code, 1);
  EXPECT_TRUE(got.output.ends_with(kFolderFound +
                                   "\033[91m  [BLAD] Instalator juz dziala dla tego folderu gry - "
                                   "poczekaj, az skonczy.\033[0m\n"))
      << got.output;
  EXPECT_EQ(world.calls.back(), "lockGameFolder G");
}

TEST(RunTest, RunningGameIsAskedToCloseUntilItIsOrInputEnds) {
  const std::string ask =
      "\033[93m  [!] Gra jest uruchomiona - zamknij ja i nacisnij Enter.\033[0m\n";
  struct Case {
    std::vector<bool> running;
    std::vector<bool> enters;
    int asked;
  } cases[] = {
      {{false}, {}, 0},
      {{true, false}, {true}, 1},              // closed after the first Enter
      {{true, true, false}, {true, true}, 2},  // still running after one Enter
      {{true, true}, {false}, 1},              // input ended: go on all the same
  };
  for (const Case& c : cases) {
    World world({mod("A")});
    world.found = "G";
    world.gameRunning = c.running;
    world.enters = c.enters;
    Outcome got = run(world);
    std::string asks;
    for (int i = 0; i < c.asked; ++i) asks += ask;
    EXPECT_NE(got.output.find(kFolderFound + asks + kStep3), std::string::npos) << got.output;
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(world.calls.back(), "installMod G A https://cdn.example.com/A.zip");
  }
}

TEST(RunTest, EarlierRunThatCannotBePutBackEndsWithOne) {
  World world({mod("A")});
  world.found = "G";
  world.recoveryFailure = "rename G\\x: Access is denied";
  Outcome got = run(world);
  EXPECT_EQ(got.code, 1);
  EXPECT_TRUE(got.output.ends_with(kFolderFound +
                                   "\033[91m  [BLAD] Nie mozna przywrocic przerwanej instalacji: "
                                   "rename G\\x: Access is denied\033[0m\n"));
  EXPECT_EQ(world.calls.back(), "recoverEarlierRuns G");
}

TEST(RunTest, TrimTypedPath) {
  EXPECT_EQ(trimTypedPath("\"\"x\"\"\""), "x");
  EXPECT_EQ(trimTypedPath("\" x \""), "x");
  EXPECT_EQ(trimTypedPath(" \"x\" "), "x");
  EXPECT_EQ(trimTypedPath("\u00A0\"\u3000\"x y\r\n"), "x y");
  EXPECT_EQ(trimTypedPath("a\"b"), "a\"b");
  EXPECT_EQ(trimTypedPath("\""), "");
  EXPECT_EQ(trimTypedPath("\xC5"), "\xC5");  // invalid UTF-8 stays
}

struct LoggedRun {
  Outcome Run;
  std::string Path;
  std::vector<std::string> Log;  // without time stamps, times taken as "T"
};

// Runs with a log in the world's temporary folder, written through `fs`.
LoggedRun runLogged(World& world, FileSystem& fs) {
  const std::string path = world.tmp / "stan/pakwright.log";
  SupportLog log;
  (void)log.open(fs, path);
  RunDeps deps = world.deps();
  deps.Log = &log;
  testing::CapturedOutput out;
  const int code = runInstaller(deps);
  log.close();
  LoggedRun logged{{code, out.take()}, path, {}};
  if (!entryType(path)) return logged;  // no log file was made
  static const std::regex kTook(R"(, \d+\.\d{3} s: )");
  for (const std::string& line : testing::readLogLines(path)) {
    logged.Log.push_back(std::regex_replace(line, kTook, ", T s: "));
  }
  return logged;
}

LoggedRun runLogged(World& world) { return runLogged(world, nativeFileSystem()); }

std::string archiveSize(const std::string& url) {
  return std::to_string(("archive from " + url).size());
}

TEST(RunLogTest, EveryPackageIsLoggedAndAFailureNamesTheLog) {
  World world({mod("BepInEx-BepInExPack", "5.4"), mod("Owner-A", "1.0"), mod("Owner-B", "2.0")});
  world.catalogue->UpdatedAt = "2026-12-01T10:00:00Z";
  world.catalogue->Mods[2].DownloadURL = "https://jan:tajne@cdn.example.com/Owner-B.zip";
  world.found = "C:\\Gry\\REPO";
  world.unchanged = {"Owner-A"};
  world.failures["Owner-B"] =
      "pobieranie: Get \"https://jan:***@cdn.example.com/Owner-B.zip\": EOF";
  world.recorded = {"Owner-Gone"};
  LoggedRun got = runLogged(world);
  EXPECT_EQ(got.Run.code, 2);
  const std::string loader = "https://cdn.example.com/BepInEx-BepInExPack.zip";
  const std::string failing = world.catalogue->Mods[2].DownloadURL;
  EXPECT_EQ(got.Log,
            (std::vector<std::string>{
                "Lista modow: HTTP 200, updatedAt \"2026-12-01T10:00:00Z\", paczek: 3",
                "Folder gry: C:\\Gry\\REPO (rejestr /s)",
                "Paczka BepInEx-BepInExPack v5.4: " + loader + ", " + archiveSize(loader) +
                    " B, SHA-256 " + kDigest + ", T s: OK",
                "Paczka Owner-A v1.0: https://cdn.example.com/Owner-A.zip: bez zmian",
                "Paczka Owner-B v2.0: https://cdn.example.com/Owner-B.zip, " +
                    archiveSize(failing) + " B, SHA-256 " + kDigest +
                    ", T s: BLAD: pobieranie: Get \"https://cdn.example.com/Owner-B.zip\": EOF",
                "Paczka Owner-Gone: usunieta (nie ma jej juz na serwerze)",
                "Wynik: zainstalowano 2/3, bledow: 1",
            }));
  EXPECT_NE(got.Run.output.find("\033[90m  Folder: C:\\Gry\\REPO\033[0m\n"
                                "\033[90m  Dziennik: " +
                                got.Path + "\033[0m\n\n\033[93m  [!] Nie wszystkie"),
            std::string::npos)
      << got.Run.output;

  // Without a failure the log is written, and not named.
  World clean({mod("BepInEx-BepInExPack", "5.4")});
  clean.found = "G";
  got = runLogged(clean);
  EXPECT_EQ(got.Run.code, 0);
  EXPECT_EQ(got.Log.back(), "Wynik: zainstalowano 1/1, bledow: 0");
  EXPECT_EQ(got.Run.output.find("Dziennik"), std::string::npos) << got.Run.output;
}

TEST(RunLogTest, ALogThatCannotBeWrittenChangesNothing) {
  auto failingWorld = [] {
    auto world = std::make_unique<World>(
        std::vector<Mod>{mod("BepInEx-BepInExPack", "5.4"), mod("Owner-A"), mod("Owner-B")});
    world->found = "G";
    world->failures["Owner-A"] = "rozpakowywanie: zip: bad";
    return world;
  };
  auto unlogged = failingWorld();
  const Outcome want = run(*unlogged);
  ASSERT_EQ(want.code, 2);
  // The folder cannot be made; the file cannot be made; the disk fills up
  // after two lines.
  for (long failAt : {1L, 2L, 5L}) {
    auto world = failingWorld();
    testing::FaultyFileSystem fs(failAt, testing::FaultyFileSystem::Mode::FromThenOn);
    LoggedRun got = runLogged(*world, fs);
    EXPECT_TRUE(fs.fired()) << failAt;
    EXPECT_EQ(got.Run.code, want.code) << failAt;
    EXPECT_EQ(got.Run.output, want.output) << failAt;
    EXPECT_EQ(world->calls, unlogged->calls) << failAt;
  }
}

TEST(RunLogTest, RunsThatEndEarlySayWhy) {
  World offline;
  offline.catalogue = std::unexpected(Error("Get \"https://mods.test:8443/api/mods\": EOF"));
  EXPECT_EQ(
      runLogged(offline).Log,
      std::vector<std::string>{
          "BLAD: Nie mozna pobrac listy modow: Get \"https://mods.test:8443/api/mods\": EOF"});

  World lost({mod("Owner-A")});
  lost.typed = {"  \"/nie/ma\" "};
  EXPECT_EQ(runLogged(lost).Log, (std::vector<std::string>{
                                     "Lista modow: HTTP 200, updatedAt \"\", paczek: 1",
                                     "UWAGA: Nie znaleziono automatycznie folderu gry.",
                                     "Szukano: Steam: /s",
                                     "Wpisano: \"  \"/nie/ma\" \"",
                                     "BLAD: Podana sciezka nie istnieje!",
                                     "Wejscie sie skonczylo.",
                                     "BLAD: Podana sciezka nie istnieje!",
                                 }));

  World typed({mod("Owner-A")});
  typed.typed = {"/gry/REPO"};
  typed.dirs = {"/gry/REPO"};
  typed.lockBusy = true;
  EXPECT_EQ(runLogged(typed).Log,
            (std::vector<std::string>{
                "Lista modow: HTTP 200, updatedAt \"\", paczek: 1",
                "UWAGA: Nie znaleziono automatycznie folderu gry.",
                "Szukano: Steam: /s",
                "Wpisano: \"/gry/REPO\"",
                "Folder gry: /gry/REPO (wpisany)",
                "BLAD: Instalator juz dziala dla tego folderu gry - poczekaj, az skonczy.",
            }));
}

}  // namespace
}  // namespace pw
