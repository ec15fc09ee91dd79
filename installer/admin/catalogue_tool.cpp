/*
 * Turns the command line into a ToolCommand, runs the build or the check it asks for and maps the
 * outcome to an exit code. Parsing finishes before any work starts, so a bad line leaves nothing
 * half done. A build sends its messages to Err and the catalogue alone to Out, which keeps
 * redirected output valid. A check is handed to checkCatalogue with the real fetching, downloading
 * and temporary folder plugged in.
 */
#include "admin/catalogue_tool.h"

#include <utility>

#include "admin/catalogue_build.h"
#include "admin/catalogue_check.h"
#include "catalogue/catalogue.h"
#include "install/download.h"
#include "platform/fs.h"
#include "settings/build_settings.h"

namespace pw {
namespace {

constexpr std::string_view kDownloadFolderPrefix = "pakwright-catalogue-";

// Reads the argument at `i` and, for an option with a value, moves `i` onto that value; the
// caller's loop then steps past it. With {"p", "build", "-o", "out.json", "dir"} the call at i = 2
// stores "out.json" and leaves i = 3, so the next call sees "dir" at 4.
Status parseBuildOption(const std::vector<std::string>& args, std::size_t& i,
                        ToolCommand& command) {
  const std::string& arg = args[i];
  if (arg == "--strict") {
    command.Strict = true;
    return {};
  }
  // Picks the field the value will go to, with null meaning that the argument is not an option
  // with a value. A repeated option overwrites the earlier one: "-o a -o b" leaves "b".
  std::string* value = arg == "--base-url"        ? &command.BaseUrl
                       : arg == "-o"              ? &command.OutputPath
                       : arg == "--owner"         ? &command.Owner
                       : arg == "--installer"     ? &command.InstallerPath
                       : arg == "--installer-url" ? &command.InstallerUrl
                                                  : nullptr;
  if (value == nullptr) {
    // The first word without a leading dash is the folder. Once Folder is set, a second such word
    // is refused as unknown rather than replacing it.
    if (!arg.starts_with('-') && command.Folder.empty()) {
      command.Folder = arg;
      return {};
    }
    return fail("nieznany argument: " + arg);
  }
  // The bounds test must come first, since args[i + 1] does not exist after the last argument.
  // Refusing empty values lets the rest of the code read an empty field as "option not given".
  if (i + 1 >= args.size() || args[i + 1].empty()) return fail("brak wartosci po " + arg);
  *value = args[++i];
  return {};
}

// Starts at 2 to skip the program's name and the verb. What is required is tested after the loop,
// because the options may come in any order.
Result<ToolCommand> parseBuild(const std::vector<std::string>& args) {
  ToolCommand command;
  command.Command = ToolCommand::Kind::Build;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (Status parsed = parseBuildOption(args, i, command); !parsed) return fail(parsed.error());
  }
  if (command.Folder.empty()) return fail("podaj folder z archiwami paczek");
  if (command.BaseUrl.empty()) return fail("podaj adres folderu z archiwami (--base-url)");
  // The two sides differ exactly when one of the pair is given without the other; both or neither
  // passes.
  if (command.InstallerPath.empty() != command.InstallerUrl.empty())
    return fail("podaj razem --installer <plik .exe> i --installer-url <adres>");
  return command;
}

void report(const ToolOutput& output, std::string_view text) {
  output.Err(std::string(text) + "\n");
}

// Reports every problem before deciding whether to write, so a strict run that refuses still shows
// the whole list. Until that decision nothing has gone to Out or to the output file.
int runBuild(const ToolCommand& command, const ToolOutput& output) {
  Result<BuiltCatalogue> built = buildCatalogue({command.Folder, command.BaseUrl, command.Owner,
                                                 command.InstallerPath, command.InstallerUrl});
  if (!built) {
    report(output, "[BLAD] " + built.error().text());
    return kToolProblems;
  }
  const char* tag = command.Strict ? "  [BLAD] " : "  [UWAGA] ";
  // Counted independently: a package can be listed and have problems too, so the two numbers need
  // not add up to the number of archives.
  std::size_t listed = 0;
  std::size_t withProblems = 0;
  for (const BuiltPackage& package : built->Packages) {
    listed += package.Listed ? 1 : 0;
    withProblems += package.Found.empty() ? 0 : 1;
    for (const std::string& problem : package.Found)
      report(output, tag + package.FileName + ": " + problem);
  }
  // These problems belong to the catalogue as a whole and are printed without a file name.
  for (const std::string& problem : built->Found) report(output, tag + problem);
  // An empty Version means there is no installer to announce.
  if (const InstallerRelease& installer = built->Installer; !installer.Version.empty()) {
    report(output, "Instalator: wersja " + installer.Version + ", sha256 " + installer.Sha256);
  }
  report(output, "Archiwow: " + std::to_string(built->Packages.size()) +
                     ", paczek na liscie: " + std::to_string(listed) +
                     ", archiwow z problemami: " + std::to_string(withProblems) + ".");
  // Returning here, ahead of both ways of writing, leaves an existing output file as it was and
  // standard output empty.
  if (command.Strict && !built->clean()) {
    report(output, "Nie zapisano listy modow: --strict nie dopuszcza problemow.");
    return kToolProblems;
  }
  // The document goes out as it is, without an added line end, so it matches what -o would store.
  if (command.OutputPath.empty()) {
    output.Out(built->Document);
    return kToolOk;
  }
  // For "catalogue.json" the second path is "catalogue.json.new", in the same folder as the
  // target. If the write fails, the run ends with kToolProblems even when the packages had none.
  if (Status written = writeFileReplacing(nativeFileSystem(), command.OutputPath,
                                          command.OutputPath + ".new", built->Document, 0666);
      !written) {
    report(output, "[BLAD] Nie zapisano listy modow: " + written.error().text());
    return kToolProblems;
  }
  report(output, "Zapisano liste modow: " + command.OutputPath);
  return kToolOk;
}

// `host` and `output` are captured by reference, so the lambdas must not outlive this call;
// checkCatalogue uses them before it returns. The same host serves for the fetch and for the
// address shown in the heading.
int runCheck(const ToolCommand& command, const ToolOutput& output) {
  const std::string host = command.Host.empty() ? std::string(modServerHost()) : command.Host;
  CheckDeps deps;
  deps.FetchModList = [&host] { return fetchModList(host); };
  deps.Download = [](const DownloadJob& job, const std::string& destPath,
                     const DownloadProgress& progress) {
    return downloadWithRetries(job, destPath, progress);
  };
  deps.DownloadsAtOnce = downloadsAtOnce();
  deps.MakeFolder = [] { return makeTempDir(std::string(kDownloadFolderPrefix)); };
  deps.Print = [&output](std::string_view line) { output.Out(std::string(line) + "\n"); };
  return checkCatalogue(deps, catalogueUrl(host));
}

}  // namespace

// Decides by args[1] and checks the number of arguments for each verb, so a surplus word is an
// error and not silently dropped.
Result<ToolCommand> parseToolArgs(const std::vector<std::string>& args) {
  if (args.size() < 2) return fail("podaj polecenie: build albo check");
  const std::string& verb = args[1];
  if (verb == "help" || verb == "-h" || verb == "--help") {
    if (args.size() > 2) return fail("nieznany argument: " + args[2]);
    // A default ToolCommand already has Kind::Help.
    return ToolCommand{};
  }
  if (verb == "build") return parseBuild(args);
  if (verb != "check") return fail("nieznane polecenie: " + verb);
  ToolCommand command;
  command.Command = ToolCommand::Kind::Check;
  if (args.size() > 3) return fail("nieznany argument: " + args[3]);
  if (args.size() == 3) {
    // An empty host is refused because an empty Host later selects the default server. A leading
    // dash is refused so that a mistyped option such as "--verbose" is not contacted as a host.
    if (args[2].empty() || args[2].starts_with('-')) return fail("nieznany argument: " + args[2]);
    command.Host = args[2];
  }
  return command;
}

std::string toolUsage(std::string_view host) {
  return "Uzycie:\n"
         "  pakwright-catalogue build <folder> --base-url <adres> [-o <plik>] [--owner "
         "<wlasciciel>]\n"
         "      [--installer <pakwright.exe> --installer-url <adres>] [--strict]\n"
         "      Buduje liste modow (odpowiedz dla /api/mods) ze wszystkich archiwow *.zip w\n"
         "      folderze i sprawdza je regulami instalatora. Bez -o pisze ja na standardowe\n"
         "      wyjscie. Z --strict kazdy problem konczy prace bez zapisu listy.\n"
         "      Z --installer lista podaje graczom wersje i sume sha256 tego instalatora\n"
         "      i adres, pod ktorym go pobiora.\n"
         "  pakwright-catalogue check [<host>]\n"
         "      Pobiera https://<host>/api/mods i kazde archiwum z listy i sprawdza je tak, jak\n"
         "      zrobi to instalator (domyslny host: " +
         std::string(host) + ").\n";
}

// The usage text goes to Out with kToolOk when it was asked for, but to Err with kToolUsage after
// a bad line.
int runCatalogueTool(const std::vector<std::string>& args, const ToolOutput& output) {
  Result<ToolCommand> command = parseToolArgs(args);
  if (!command) {
    output.Err("[BLAD] " + command.error().text() + "\n\n" + toolUsage(modServerHost()));
    return kToolUsage;
  }
  switch (command->Command) {
    case ToolCommand::Kind::Help:
      output.Out(toolUsage(modServerHost()));
      return kToolOk;
    case ToolCommand::Kind::Build:
      return runBuild(*command, output);
    case ToolCommand::Kind::Check:
      return runCheck(*command, output);
  }
  // Reached by none of the three kinds; it gives the function a result on every path.
  return kToolUsage;
}

}  // namespace pw
