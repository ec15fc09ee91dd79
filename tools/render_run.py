#!/usr/bin/env python3
"""Renders a real run of the installer as an SVG picture of its terminal.

Usage: render_run.py PROGRAM PORT OUTPUT.svg

PROGRAM must have been built with MOD_SERVER_HOST=localhost:PORT (as
tools/render-run.sh does). The run is the one tools/demo.py makes: a local
demo mod server with the sample packages and a sample Steam library. The
program runs on a pseudo-terminal of its own, exactly as in a terminal
window; its colour sequences, line ends and backspaces (the download
progress) are played onto a screen of character cells, which is written as
SVG text in the colours of the Windows Terminal's default scheme.
"""

import html
import os
import re
import shutil
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

BACKGROUND = "#0c0c0c"
FOREGROUND = "#cccccc"
# SGR colour numbers as the program writes them, in Windows Terminal's
# "Campbell" scheme (what a player's console shows on Windows 11).
COLOURS = {
    30: "#0c0c0c", 31: "#c50f1f", 32: "#13a10e", 33: "#c19c00",
    34: "#0037da", 35: "#881798", 36: "#3a96dd", 37: "#cccccc",
    90: "#767676", 91: "#e74856", 92: "#16c60c", 93: "#f9f1a5",
    94: "#3b78ff", 95: "#b4009e", 96: "#61d6d6", 97: "#f2f2f2",
}

CELL_WIDTH = 8.4  # pixels per column at a 14 px monospace font
LINE_HEIGHT = 18
PADDING = 16
TITLE_BAR = 28
SEQUENCE = re.compile(rb"\x1b\[([0-9;?]*)([A-Za-z])|\x1b\][^\x07]*\x07")


class Screen:
    """Lines of (character, colour, bold) cells and a cursor, fed with the
    bytes a terminal receives."""

    def __init__(self):
        self.lines = [[]]
        self.column = 0
        self.colour = None
        self.bold = False

    def feed(self, data):
        pos = 0
        for match in SEQUENCE.finditer(data):
            self._text(data[pos:match.start()].decode("utf-8", "replace"))
            if match.group(2) == b"m":
                self._style(match.group(1).decode())
            pos = match.end()
        self._text(data[pos:].decode("utf-8", "replace"))

    def _style(self, params):
        for code in [int(p) if p else 0 for p in params.split(";")]:
            if code == 0:
                self.colour, self.bold = None, False
            elif code == 1:
                self.bold = True
            elif code == 22:
                self.bold = False
            elif code == 39:
                self.colour = None
            elif code in COLOURS:
                self.colour = COLOURS[code]

    def _text(self, text):
        for ch in text:
            if ch == "\n":
                self.lines.append([])
                self.column = 0
            elif ch == "\r":
                self.column = 0
            elif ch == "\b":
                self.column = max(0, self.column - 1)
            elif ch >= " ":
                line = self.lines[-1]
                line.extend([(" ", None, False)] * (self.column + 1 - len(line)))
                line[self.column] = (ch, self.colour, self.bold)
                self.column += 1

    def runs(self):
        """Per line, the runs of cells of one style that hold more than
        blanks: [(column, text, colour, bold)]."""
        result = []
        for line in self.lines:
            while line and line[-1][0] == " ":
                line = line[:-1]
            runs, start = [], 0
            for i in range(1, len(line) + 1):
                if i == len(line) or line[i][1:] != line[start][1:]:
                    text = "".join(c for c, _, _ in line[start:i])
                    if text.strip():
                        runs.append((start, text, line[start][1], line[start][2]))
                    start = i
            result.append(runs)
        while result and not result[-1]:
            result.pop()
        return result


def svg(screen, title):
    """The screen as an SVG terminal window."""
    lines = screen.runs()
    columns = max([c + len(t) for runs in lines for c, t, _, _ in runs] + [60])
    width = round(2 * PADDING + columns * CELL_WIDTH)
    height = TITLE_BAR + 2 * PADDING + len(lines) * LINE_HEIGHT
    out = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
        % (width, height, width, height),
        '<rect width="100%%" height="100%%" rx="8" fill="%s"/>' % BACKGROUND,
        '<rect width="100%%" height="%d" rx="8" fill="#2b2b2b"/>' % TITLE_BAR,
        '<rect y="%d" width="100%%" height="8" fill="%s"/>' % (TITLE_BAR - 8, BACKGROUND),
        '<text x="%d" y="19" fill="#cccccc" font-family="sans-serif" font-size="13">%s</text>'
        % (PADDING, html.escape(title)),
        '<g font-family="Cascadia Mono, Consolas, DejaVu Sans Mono, monospace" font-size="14" '
        'lengthAdjust="spacingAndGlyphs" xml:space="preserve">',
    ]
    for row, runs in enumerate(lines):
        y = TITLE_BAR + PADDING + (row + 1) * LINE_HEIGHT - 4
        for column, text, colour, bold in runs:
            # textLength holds each run to its cells whatever font renders it.
            out.append('<text x="%.1f" y="%d" textLength="%.1f" fill="%s"%s>%s</text>' % (
                PADDING + column * CELL_WIDTH, y, len(text) * CELL_WIDTH, colour or FOREGROUND,
                ' font-weight="bold"' if bold else "", html.escape(text)))
    out += ["</g>", "</svg>", ""]
    return "\n".join(out)


def run(program, port, work):
    """Runs the program against the demo set-up on a terminal, answering the
    closing pause with Enter; the bytes the terminal received."""
    import demo
    from terminal import Terminal

    with demo.demo_setup(port, work) as (env, _):
        terminal = Terminal([program], env, raw=False)
        try:
            terminal.read_until(b"Nacisnij Enter")
            terminal.write(b"\r")
            code = terminal.wait()
        finally:
            terminal.close()
    print("Exit code: %d" % code)
    return terminal.output


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    program, port, target = os.path.abspath(argv[1]), int(argv[2]), argv[3]
    # A short fixed folder: its path appears in the picture.
    work = "/tmp/pakwright-render"
    try:
        output = run(program, port, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    screen = Screen()
    screen.feed(output)
    with open(target, "w", encoding="utf-8") as f:
        f.write(svg(screen, "Pakwright - localhost:%d" % port))
    print("Wrote %s" % target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
