"""The installer's console output, composed line by line for exact checks."""

RESET = "\033[0m"
GREY = "\033[90m"


def step(index, total, text):
    return "\033[96m\033[1m  [%d/%d] %s\033[0m\n" % (index, total, text)


def success(text):
    return "\033[92m  [OK] " + text + RESET + "\n"


def error(text):
    return "\033[91m  [BLAD] " + text + RESET + "\n"


def warning(text):
    return "\033[93m  [!] " + text + RESET + "\n"


def progress(name, version, label):
    return GREY + "  [" + label + "]" + RESET + " " + name + " " + GREY + "v" + version + RESET


def mod_ok():
    return "\033[92m OK\033[0m\n"


UNCHANGED = object()  # a package line's outcome: already in place


def mod_unchanged():
    return "\033[92m OK\033[0m" + GREY + " (bez zmian)" + RESET + "\n"


def mod_removed(name):
    return "\033[93m  [-] " + name + " usuniety (nie ma go juz na serwerze)" + RESET + "\n"


def mod_fail(text):
    return "\033[91m BLAD: " + text + RESET + "\n"


def banner(host):
    border = "  +" + "=" * 48 + "+"
    title = "  |" + " " * 10 + "PAKWRIGHT"
    host_line = "  |" + " " * 14 + host
    return ("\033[95m\033[1m\n" + border + "\n" + title.ljust(51) + "|\n" + host_line.ljust(51)
            + "|\n" + border + RESET + "\n" + GREY + "  wersja 1.1 | windows/amd64" + RESET + "\n")


def wait_exit():
    return "\n" + GREY + "  Nacisnij Enter aby zamknac..." + RESET


def run_start(host, count):
    """Everything up to the game folder stage's header, for a catalogue of
    `count` entries."""
    return (banner(host) + "\n" + step(1, 4, "Pobieram liste modow...")
            + success("Znaleziono %d modow do zainstalowania" % count) + "\n"
            + step(2, 4, "Szukam folderu gry R.E.P.O...."))


def proton_launch_option():
    """The grey line of the Linux build when the game's Proton prefix could
    not be set (it does not exist before the game's first start)."""
    return (GREY + '  Proton: wpisz w opcjach uruchamiania gry w Steam: '
            'WINEDLLOVERRIDES="winhttp=n,b" %command%' + RESET + "\n")


def dziennik(log):
    """The grey line naming the support log after a failed package."""
    return GREY + "  Dziennik: " + log + RESET + "\n"


CLOSE_GAME = "zamknij gre i uruchom instalator ponownie."
FREE_SPACE = "zwolnij miejsce na dysku i uruchom instalator ponownie."
CHECK_CONNECTION = "sprawdz polaczenie z internetem i uruchom instalator ponownie."
TELL_ADMIN = "powiadom admina serwera."


def package_lines(pkgs, outcomes=None):
    """The package lines of a run over `pkgs` in their order: the loaders
    labelled "BepInEx", the mods counted "k/n"; `outcomes` maps a package's
    name to its line's ending (see installation()), None (OK) otherwise."""
    outcomes = outcomes or {}
    mods = [p for p in pkgs if not p.is_loader]
    lines = [(p.full_name, p.version, "BepInEx", outcomes.get(p.full_name))
             for p in pkgs if p.is_loader]
    lines += [(p.full_name, p.version, "%d/%d" % (k, len(mods)), outcomes.get(p.full_name))
              for k, p in enumerate(mods, 1)]
    return lines


def installation(game, package_lines, proton_launch_option_line=False, removed=(), log=None,
                 advice=CLOSE_GAME):
    """From the folder line of stage 2 to the closing pause. package_lines:
    [(name, version, label, None, UNCHANGED or error text)]; `removed`: the
    names of the packages removed after them; with
    proton_launch_option_line, the Proton line follows. `log`: the support
    log's path as the program names it, shown when a package failed;
    `advice`: what the closing line after failures advises."""
    out = success("Folder gry: " + game) + "\n" + step(3, 4, "Instaluje mody...") + "\n"
    failed = 0
    has_loader = any(label == "BepInEx" for _, _, label, _ in package_lines)
    if not has_loader:
        out += warning("  BepInEx nie jest na liscie - upewnij sie ze admin go dodal!")
    for name, version, label, err in package_lines:
        out += progress(name, version, label)
        if err is None:
            out += mod_ok()
        elif err is UNCHANGED:
            out += mod_unchanged()
        else:
            out += mod_fail(err)
            failed += 1
    for name in removed:
        out += mod_removed(name)
    if proton_launch_option_line:
        out += proton_launch_option()
    total = len(package_lines)
    out += "\n" + step(4, 4, "Gotowe!") + "\n"
    if failed == 0:
        out += success("Zainstalowano %d modow pomyslnie!" % total)
    else:
        out += warning("Zainstalowano %d/%d modow (%d bledow)" % (total - failed, total, failed))
    out += GREY + "  Folder: " + game + RESET + "\n"
    if failed and log is not None:
        out += dziennik(log)
    if failed:
        out += "\n" + warning("Nie wszystkie mody sie zainstalowaly - " + advice) + wait_exit()
    else:
        out += "\n" + success("Mozesz teraz uruchomic gre przez Steam!") + wait_exit()
    return out
