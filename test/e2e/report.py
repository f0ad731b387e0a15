"""The report VLOGO must leave on an 80x25 text screen, worked out here from
the rows of the report and the console's rules, never taken from the program.
Both the host (tmux) and the DOS (DOSBox) end-to-end tests compare against it.
"""

SIGNATURE = "Vemo"
NOTICE = " - the start logo is in place."
EMAIL = "vemo@voran.example"
WEB = "http://www.voran.example/"
CRLF = "\r\n"


def report_rows(logo_path, copied=True):
    """The report's rows as (text, colour): rows 1 to 6, and 7 to 12 when
    the copy succeeded. `logo_path` is the full path of the chosen logo."""
    rows = [
        (CRLF + " " + SIGNATURE + " VORAN Start Logo for Windows" + CRLF + CRLF, 1),
        ("Windows Boot Drive: ", 4),
        ("C:" + CRLF, 7),
        ("        Logos Path: ", 2),
        (logo_path[: max(len(logo_path) - 9, 0)] + CRLF, 7),
        (CRLF + " Wait for copy " + logo_path[-9:] + " ..." + CRLF + CRLF, 7),
    ]
    if copied:
        rows += [
            (SIGNATURE + NOTICE + CRLF + CRLF, 3),
            ("E-Mail: ", 5),
            (EMAIL + CRLF, 6),
            ("   WWW: ", 5),
            (WEB + CRLF, 6),
            (CRLF + "Done." + CRLF, 7),
        ]
    return rows


class Screen:
    """A PC text screen: cells of (character, attribute), one write position."""

    def __init__(self, width=80, height=25):
        self.width, self.height = width, height
        self.cells = [[(" ", 0x07) for _ in range(width)] for _ in range(height)]
        self.column = self.line = 0

    def _next_line(self, attribute):
        if self.line + 1 < self.height:
            self.line += 1
        else:
            self.cells = self.cells[1:] + [[(" ", attribute)] * self.width]

    def put(self, character, attribute):
        if character == "\r":
            self.column = 0
        elif character == "\n":
            self._next_line(attribute)
        elif character == "\b":
            self.column = max(self.column - 1, 0)
        elif character != "\a":
            self.cells[self.line][self.column] = (character, attribute)
            self.column += 1
            if self.column == self.width:
                self.column = 0
                self._next_line(attribute)

    def write_colored(self, text, colour):
        for character in text:
            dim = "a" <= character <= "z"
            self.put(character, (colour & 7) + (0 if dim else 8))

    def text_line(self, line):
        return "".join(c for c, _ in self.cells[line]).rstrip()


def expected_screen(logo_path, copied=True, stop_message=None, width=80, height=25):
    screen = Screen(width, height)
    for text, colour in report_rows(logo_path, copied):
        screen.write_colored(text, colour)
    if stop_message:
        for character in stop_message:
            screen.put(character, 0x07)
    return screen
