#include "install.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "copy.h"
#include "download.h"
#include "fs.h"
#include "path.h"
#include "unzip.h"

namespace pw {
namespace {

const std::set<std::string> kMetadataFiles = {"icon.png", "manifest.json", "README.md",
                                              "CHANGELOG.md"};

// Removes the installation's temporary folder on every way out, after the
// result has been settled. A failure to remove is of no use to anyone.
class TempDirGuard {
 public:
  explicit TempDirGuard(std::string path) : path_(std::move(path)) {}
  ~TempDirGuard() { (void)removeTree(path_); }
  TempDirGuard(const TempDirGuard&) = delete;
  TempDirGuard& operator=(const TempDirGuard&) = delete;

 private:
  std::string path_;
};

// Fetches the archive and unpacks it into `extractPath`.
Status fetchAndUnpack(const FetchArchive& fetch, const std::string& url,
                      const std::string& archivePath, const std::string& extractPath) {
  if (Status fetched = fetch(url, archivePath); !fetched)
    return fail(Error::wrap("pobieranie: ", std::move(fetched.error())));
  if (Status unpacked = unzip(archivePath, extractPath); !unpacked)
    return fail(Error::wrap("rozpakowywanie: ", std::move(unpacked.error())));
  return {};
}

Status download(const std::string& url, const std::string& destPath) {
  return downloadFile(url, destPath);
}

// The name as it may be shown: quoted, with quotes, backslashes and control
// characters escaped, so that no byte of it can steer the console.
std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (unsigned char c : name) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens the device for these names, whatever the extension and
// spaces before it: "nul.txt" and "CON .json" are devices too.
bool isDeviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upperStem;
  for (char c : stem) upperStem += upper(c);
  if (upperStem == "CON" || upperStem == "PRN" || upperStem == "AUX" || upperStem == "NUL")
    return true;
  if (upperStem.size() < 4) return false;
  const std::string_view kind = std::string_view(upperStem).substr(0, 3);
  if (kind != "COM" && kind != "LPT") return false;
  const std::string_view number = std::string_view(upperStem).substr(3);
  // COM1-COM9 and LPT1-LPT9, and the superscript digits ¹ ² ³ that Windows
  // also takes for them.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

Status checkPackageName(std::string_view fullName) {
  bool ok = !fullName.empty() && fullName.back() != '.' && fullName.back() != ' ' &&
            !isDeviceName(fullName);
  for (unsigned char c : fullName) {
    if (c < 0x20 || c == 0x7f ||
        std::string_view("/\\:<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      ok = false;
  }
  // ".", ".." and any other name of dots only end in a dot, so they are out.
  if (ok) return {};
  return fail("nieprawidlowa nazwa paczki: " + quoted(fullName));
}

std::string findPackageRoot(const std::string& extractPath) {
  std::vector<std::string> names;
  (void)listDir(extractPath, names);  // whatever was listed before a failure still counts
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string candidate = joinPath({extractPath, name});
    Result<EntryType> type = entryType(candidate);
    if (type && *type == EntryType::Directory && dirExists(joinPath({candidate, "BepInEx"})))
      return candidate;
  }
  return extractPath;
}

Status installBepInExWith(const std::string& gamePath, const Mod& mod, const FetchArchive& fetch) {
  Result<std::string> tmp = makeTempDir("pakwright-bepinex-");
  if (!tmp) return fail(std::move(tmp.error()));
  TempDirGuard guard(*tmp);

  const std::string archivePath = joinPath({*tmp, "bepinex.zip"});
  const std::string extractPath = joinPath({*tmp, "extract"});
  if (Status ready = fetchAndUnpack(fetch, mod.DownloadURL, archivePath, extractPath); !ready)
    return ready;
  return copyDir(findPackageRoot(extractPath), gamePath, kMetadataFiles);
}

Status installModWith(const std::string& gamePath, const Mod& mod, const FetchArchive& fetch) {
  if (Status named = checkPackageName(mod.FullName); !named) return named;
  Result<std::string> tmp = makeTempDir("pakwright-");
  if (!tmp) return fail(std::move(tmp.error()));
  TempDirGuard guard(*tmp);

  const std::string archivePath = joinPath({*tmp, "mod.zip"});
  const std::string extractPath = joinPath({*tmp, "extract"});
  if (Status ready = fetchAndUnpack(fetch, mod.DownloadURL, archivePath, extractPath); !ready)
    return ready;

  // Only now, with the new content at hand, does the old content go. What
  // cannot be removed or made shows up as the copy's error.
  const std::string pluginPath = joinPath({gamePath, "BepInEx", "plugins", mod.FullName});
  (void)removeTree(pluginPath);
  (void)makeDirs(pluginPath);
  return copyDir(extractPath, pluginPath, kMetadataFiles);
}

Status installBepInEx(const std::string& gamePath, Mod mod) {
  return installBepInExWith(gamePath, mod, download);
}

Status installMod(const std::string& gamePath, Mod mod) {
  return installModWith(gamePath, mod, download);
}

}  // namespace pw
