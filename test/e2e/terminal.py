"""Runs a command in a real terminal (tmux, 80x25) and reads back its screen
cell by cell: character, PC foreground and background colour."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time

# ANSI colour number to PC colour number (ANSI is red-green-blue, the PC
# blue-green-red).
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]


class Terminal:
    def __init__(self, width=80, height=25):
        self.width, self.height = width, height
        self.socket = "vlogo-test-%d-%d" % (os.getpid(), id(self))
        self.folder = tempfile.mkdtemp(prefix="vlogo-tmux-")
        self.status_file = os.path.join(self.folder, "status")

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              check=check, capture_output=True, text=True)

    def start(self, command, env=None, setup=""):
        """Starts `command` (a shell command line) after the shell commands
        `setup`. The pane stays after it ends, so its screen can be read; a
        break key reaches the command, not the shell that waits for it."""
        assignments = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in (env or {}).items())
        line = "trap : INT; %s %s %s; echo $? > %s; exec sleep 600" % (
            setup, ("env " + assignments) if assignments else "", command, shlex.quote(self.status_file))
        self.tmux("new-session", "-d", "-x", str(self.width), "-y", str(self.height), "-s", "run",
                  "sh -c " + shlex.quote(line))

    def wait(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.status_file):
                with open(self.status_file) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            time.sleep(0.02)
        raise TimeoutError("the command did not end:\n" + self.text())

    def pane_pid(self):
        """The PID of the pane's shell, the parent of what `start` runs."""
        return int(self.tmux("display-message", "-p", "-t", "run", "#{pane_pid}").stdout.strip())

    def send_keys(self, *keys):
        self.tmux("send-keys", "-t", "run", *keys)

    def cursor(self):
        out = self.tmux("display-message", "-p", "-t", "run", "#{cursor_x} #{cursor_y}").stdout.split()
        return int(out[0]), int(out[1])

    def text(self):
        return self.tmux("capture-pane", "-p", "-t", "run").stdout

    def cells(self):
        """Every cell as (character, foreground, background); colours are PC
        colour numbers, None where the terminal keeps its default."""
        raw = self.tmux("capture-pane", "-p", "-e", "-N", "-t", "run").stdout
        grid = [[(" ", None, None) for _ in range(self.width)] for _ in range(self.height)]
        foreground = background = None
        for line_number, line in enumerate(raw.split("\n")[: self.height]):
            column = 0
            for token in re.findall(r"\x1b\[[0-9;]*m|.", line):
                if token.startswith("\x1b["):
                    codes = [int(c) if c else 0 for c in token[2:-1].split(";")]
                    for code in codes:
                        if code == 0:
                            foreground = background = None
                        elif 30 <= code <= 37:
                            foreground = ANSI_TO_PC[code - 30]
                        elif 90 <= code <= 97:
                            foreground = ANSI_TO_PC[code - 90] + 8
                        elif code == 39:
                            foreground = None
                        elif 40 <= code <= 47:
                            background = ANSI_TO_PC[code - 40]
                        elif code == 49:
                            background = None
                elif column < self.width:
                    grid[line_number][column] = (token, foreground, background)
                    column += 1
        return grid

    def close(self):
        self.tmux("kill-server", check=False)
        shutil.rmtree(self.folder, ignore_errors=True)
