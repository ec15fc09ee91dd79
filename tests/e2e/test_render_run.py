"""tools/render_run.py: the installer's colour sequences and progress
backspaces become the right cells of the picture."""

import unittest

import expected
import render_run

GREY, RED, GREEN = "#767676", "#e74856", "#16c60c"
YELLOW, MAGENTA, CYAN = "#f9f1a5", "#b4009e", "#61d6d6"


def screen_of(text):
    screen = render_run.Screen()
    screen.feed(text.encode("utf-8"))
    return screen.runs()


class ScreenTest(unittest.TestCase):
    def test_line_kinds(self):
        # Leading blanks keep their line's style: they belong to its run.
        cases = [
            (expected.step(1, 4, "Pobieram liste modow..."),
             [(0, "  [1/4] Pobieram liste modow...", CYAN, True)]),
            (expected.success("Folder gry: C:\\Gry\\R.E.P.O."),
             [(0, "  [OK] Folder gry: C:\\Gry\\R.E.P.O.", GREEN, False)]),
            (expected.error("brak polaczenia"), [(0, "  [BLAD] brak polaczenia", RED, False)]),
            (expected.warning("Gra jest uruchomiona"),
             [(0, "  [!] Gra jest uruchomiona", YELLOW, False)]),
            (expected.progress("Zorro-Mod", "1.4", "1/3") + expected.mod_fail("HTTP 404"),
             [(0, "  [1/3]", GREY, False), (7, " Zorro-Mod ", None, False),
              (18, "v1.4", GREY, False), (22, " BLAD: HTTP 404", RED, False)]),
            (expected.progress("Żółw", "2", "1/1") + expected.mod_unchanged(),
             [(0, "  [1/1]", GREY, False), (7, " Żółw ", None, False), (13, "v2", GREY, False),
              (15, " OK", GREEN, False), (18, " (bez zmian)", GREY, False)]),
        ]
        for text, runs in cases:
            with self.subTest(text=text):
                self.assertEqual(screen_of(text), [runs])

    def test_banner_is_bold_magenta_and_style_ends_at_reset(self):
        lines = screen_of(expected.banner("mods.example.com") + "plain\n")
        self.assertEqual(lines[0], [])
        self.assertEqual({(c, b) for line in lines[1:5] for _, _, c, b in line}, {(MAGENTA, True)})
        self.assertEqual(lines[3], [(0, "  |              mods.example.com" + " " * 18 + "|",
                                     MAGENTA, True)])
        self.assertEqual(lines[5], [(0, "  wersja 1.1 | windows/amd64", GREY, False)])
        self.assertEqual(lines[6], [(0, "plain", None, False)])

    def test_progress_erased_by_backspaces(self):
        # What LineProgress writes on a terminal: a percentage, a longer
        # size, then the clearing before the line's end.
        text = (expected.progress("Mod", "1", "1/1") + " 7%" + "\b\b\b 3.1 MB"
                + "\b" * 7 + " " * 7 + "\b" * 7 + expected.mod_ok())
        self.assertEqual(screen_of(text), [[(0, "  [1/1]", GREY, False), (7, " Mod ", None, False),
                                            (12, "v1", GREY, False), (14, " OK", GREEN, False)]])


if __name__ == "__main__":
    unittest.main()
