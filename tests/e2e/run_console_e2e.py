#!/usr/bin/env python3
"""Both programs on a console: the Windows builds hand a console wide text,
read from the ANSI code page, through their own WriteConsoleW calls; the
Linux builds give a terminal the bytes a file gets.

Under Wine the screen cannot tell the two ways apart: Wine's C runtime turns
a write of bytes to a console into a WriteConsoleW call of its own, reading
the bytes as the ANSI page, while Windows' runtime hands them to the console
as they are, for it to read in its OEM page. So the Windows cases look at
the calls themselves, traced by Wine (+relay: who calls, +console: the wide
text each call hands over): every WriteConsoleW must come from the program's
own image, no write of bytes may reach the runtime's descriptors 1 and 2,
and the wide text must be the redirected run's bytes read in code page 1252,
the locale's (harness.LOCALE): U+00E9 for the 0xE9 of "café.txt", where the
OEM page 437 would read U+0398.

Usage: run_console_e2e.py --diglist PROGRAM --check PROGRAM [--objdump TOOL]
                          [--emulator RUNNER] [--target linux|windows] [TestCase ...]
"""

import argparse
import fcntl
import hashlib
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "harness"))
import diglist_harness as harness  # noqa: E402
from diglist_harness import TIMEOUT, TZ_FIXED  # noqa: E402

# Names that a console in the OEM code page would show in other letters, and one the checker
# will call new.
CAFE = "caf\u00e9.txt"
NAIVE = "na\u00efve.txt"
FRESH = "fr\u00e9sh.txt"
OMEGA = "\u03a9mega.txt"

# What the runtime would write the bytes with: _write on standard output or
# standard error (the relay shows the descriptor as eight hex digits).
CRT_WRITE = re.compile(rb"Call [\w.-]+\._write\(0000000[12],")
CRT_WRITE_ERROR = re.compile(rb"Call [\w.-]+\._write\(00000002,")
RELAYED_CALL = re.compile(rb"Call KERNEL32\.WriteConsoleW\([^)]*\) ret=([0-9a-f]+)")
# Wine's trace of the call's text: L"..." as debugstr_wn writes it, "..."
# after the quote when it cut the text short, then the length in units.
TRACED_TEXT = re.compile(rb'trace:console:WriteConsoleW \(\w+,L"((?:[^"\\]|\\.)*)"(\.\.\.)?,(\d+),')
# Its trace of a fill of the cursor's rows with blanks, which clears the status line.
TRACED_FILL = re.compile(rb'trace:console:FillConsoleOutputCharacterW \(\w+,L" ",\d+,')
# The thread a trace line comes from.
TRACED_THREAD = re.compile(rb"^([0-9a-f]{4}):trace:console:(WriteConsoleW|FillConsoleOutputCharacterW) ",
                           re.M)


def read_wine_string(escaped):
    """The text of a debugstr_wn string: \\n, \\r, \\t, \\\\ and \\" as in C, \\XXXX for any
    other unit outside printable ASCII."""
    text = escaped.decode("ascii")
    out = []
    at = 0
    while at < len(text):
        c = text[at]
        if c != "\\":
            out.append(c)
            at += 1
            continue
        e = text[at + 1]
        if e in "nrt\\\"":
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(e, e))
            at += 2
        else:
            out.append(chr(int(text[at + 1:at + 5], 16)))
            at += 5
    return "".join(out)


def traced_text(data):
    """The text a Wine trace shows the console handed, in order, and whether all of it is
    known: each WriteConsoleW's text, and each fill with blanks of the cursor's rows as the
    clear a terminal would take."""
    texts = [(m.start(), m.groups()) for m in TRACED_TEXT.finditer(data)]
    fills = [(m.start(), None) for m in TRACED_FILL.finditer(data)]
    text = ""
    for _, piece in sorted(fills + texts, key=lambda item: item[0]):
        if piece is None:
            text += CLEAR_ROW_START + CLEAR
            continue
        escaped, cut, length = piece
        piece = read_wine_string(escaped)
        text += piece
        if cut or len(piece) < int(length):
            return text, False  # the trace shows only the start; nothing after it is known
    return text, True


def image_range(path):
    """The addresses a PE image takes once loaded at its preferred base: [base, base + size)."""
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    base = (struct.unpack_from("<Q", data, optional + 24)[0] if magic == 0x20B
            else struct.unpack_from("<I", data, optional + 28)[0])
    size = struct.unpack_from("<I", data, optional + 56)[0]
    return base, base + size


def on_terminal(args, cwd, env=None, stdout=None):
    """Runs args with all three standard streams on a new pseudo-terminal (raw: no CR added
    to each LF, nothing echoed), or standard output to the file `stdout`; returns the exit
    status and everything written to the terminal. The progress line is off unless env
    says otherwise: a slow run would otherwise show it among the bytes compared."""
    master, slave = os.openpty()
    try:
        tty.setraw(slave)
        env = dict({"DIGLIST_PROGRESS": "0"}, **(env or {}))
        proc = subprocess.Popen(args, cwd=cwd, env=harness.environment(TZ_FIXED, env),
                                stdin=slave, stdout=stdout or slave, stderr=slave,
                                start_new_session=True)
        os.close(slave)
        slave = -1
        data = harness.read_terminal(master, proc, 4 * TIMEOUT)
        proc.wait(timeout=TIMEOUT)
        return harness.exit_status(proc.returncode), data
    finally:
        os.close(master)
        if slave >= 0:
            os.close(slave)


class Fixture(harness.Fixture):
    PREFIX = "diglist-console-"

    def setUp(self):
        super().setUp()
        self.put(CAFE, b"abc")
        self.put(NAIVE, b"naive")

    def program(self, which):
        return {"diglist": harness.OPTIONS.diglist, "check": harness.OPTIONS.check}[which]

    def redirected(self, which, args, env=None):
        """Exit status, standard output and standard error, both to pipes."""
        code, out, err = harness.run(harness.command(self.program(which), args), self.dir,
                                     env=env)
        return harness.exit_status(code), out, err

    def console_text(self, which, args, cwd=None, env=None, stdout=None):
        """The exit status and the wide text a Windows program hands the console, all its
        calls in order (standard output to the file `stdout` when given); fails when any
        call is not the program's own or a byte write reaches the runtime's streams that
        are on the console."""
        trace = dict(DIGLIST_WINEDEBUG="+relay,+console", **(env or {}))
        code, data = on_terminal(harness.command(self.program(which), args), cwd or self.dir,
                                 trace, stdout)
        crt_write = CRT_WRITE_ERROR if stdout else CRT_WRITE
        self.assertIsNone(crt_write.search(data), "the runtime writes bytes to the console")
        low, high = image_range(self.program(which))
        callers = [int(ret, 16) for ret in RELAYED_CALL.findall(data)]
        self.assertTrue(callers, "no WriteConsoleW call: %r" % data[-2000:])
        for ret in callers:
            self.assertTrue(low <= ret < high, "WriteConsoleW called from %#x" % ret)
        self.assertEqual(len(TRACED_TEXT.findall(data)), len(callers))
        text, whole = traced_text(data)
        return code, text, whole

    def redirected_together(self, which, args, cwd=None):
        """Exit status and what standard output and standard error wrote, in the order
        written: both on one pipe."""
        proc = subprocess.run(harness.command(self.program(which), args), cwd=cwd or self.dir,
                              env=harness.environment(TZ_FIXED), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        return harness.exit_status(proc.returncode), proc.stdout



class WindowsConsole(Fixture):
    """The Windows builds on Wine's console (a pseudo-terminal): what each program hands the
    console itself, for the report, the usage screens, the system's messages and the checker's
    verdicts, messages and summary."""

    def setUp(self):
        if harness.TARGET != "windows":
            self.skipTest("the Windows builds' console")
        super().setUp()

    def test_both_programs_import_the_wide_console_calls(self):
        if not harness.OPTIONS.objdump:
            self.skipTest("no objdump given")
        for which in ("diglist", "check"):
            with self.subTest(program=which):
                table = subprocess.run([harness.OPTIONS.objdump, "-p", self.program(which)],
                                       stdout=subprocess.PIPE, check=True).stdout
                imported = set(re.findall(rb"^\s+[0-9a-f]+\s+\d+\s+(\w+)$", table, re.M))
                for name in (b"WriteConsoleW", b"GetConsoleMode", b"MultiByteToWideChar"):
                    self.assertIn(name, imported)

    def assertConsoleShows(self, which, args, first="out"):
        """The console's text is the redirected run's bytes (standard error's and standard
        output's, in the order given) read in code page 1252, CR LF and all."""
        code, out, err = self.redirected(which, args)
        expected = (err + out if first == "err" else out + err).decode("cp1252")
        shown_code, text, whole = self.console_text(which, args)
        self.assertEqual(shown_code, code)
        if whole:
            self.assertEqual(text, expected)
        else:
            self.assertGreater(len(text), 40)
            self.assertEqual(text, expected[:len(text)])
        return text

    def test_the_report_names_reach_the_console_in_their_own_letters(self):
        text = self.assertConsoleShows("diglist", ["*.txt"])
        self.assertIn("  " + CAFE + "\r\n", text)
        self.assertIn("  " + NAIVE + "\r\n", text)
        self.assertNotIn("\u0398", text)  # 0xE9 as the OEM page 437 reads it

    def test_system_messages_reach_the_console_before_the_report(self):
        self.put("empty.txt", b"")
        text = self.assertConsoleShows("diglist", ["*.txt"], first="err")
        # The system's text and its CR LF as text mode sends it, then the runtime's line
        # for errno 0 ("No error" on Windows, Wine's own words under Wine).
        self.assertRegex(text, r"\A[^\r\n]+\r\r\n: [^\r\n]+\r\n {11}3  ")

    def test_usage_screens_and_the_checkers_own_lines(self):
        code, report, _ = self.redirected("diglist", [])
        self.assertEqual(code, 0)
        with open(os.path.join(self.dir, "report.txt"), "wb") as f:
            f.write(report)
        self.put(CAFE, b"changed")
        os.remove(os.path.join(self.dir, NAIVE))
        self.put(FRESH, b"new")
        cases = [
            ("diglist", ["/?"], "out"),
            ("check", ["--help"], "out"),
            ("check", ["--version"], "out"),
            ("check", ["--bogus-\u00e9"], "err"),
            ("check", ["report.txt", "*.txt"], "out"),
            ("check", ["missing-\u00e9.txt"], "err"),
        ]
        for which, args, first in cases:
            with self.subTest(program=which, args=args):
                self.assertConsoleShows(which, args, first)
        verdicts = self.assertConsoleShows("check", ["report.txt", "*.txt"])
        for line in (CAFE + ": CHANGED\r\n", NAIVE + ": MISSING\r\n", FRESH + ": NEW\r\n",
                     "WARNING: 1 changed, 1 missing, 1 new\r\n"):
            self.assertIn(line, verdicts)


    def test_a_sha1_lists_verdicts_and_messages_in_the_order_written(self):
        # Lines in code page 1252, as a list of these names made on this system holds them.
        sums = ("a9993e364706816aba3e25717850c26c9cd0d89d  " + CAFE + "\n" +
                "d8a4ab5cd5ec6a0d6a1a1a0e9a0e9f4c3bd8b3b4  " + NAIVE + "\n").encode("cp1252")
        gone = ("a9993e364706816aba3e25717850c26c9cd0d89d  gone-\u00e9.txt\n").encode("cp1252")
        lists = {
            "sums.txt": sums,
            # a comment, a line of no list, a changed file and a missing one: a message,
            # verdicts and the summary
            "mixed.txt": b"# made by hand\ngarbage\n" + sums + gone,
            # a clear-signed list with a line after its signature
            "signed.txt": b"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + sums +
                          b"-----BEGIN PGP SIGNATURE-----\nabc\n-----END PGP SIGNATURE-----\n" +
                          gone,
            # another digest's list
            "sha256.txt": b"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  " +
                          CAFE.encode("cp1252") + b"\n",
        }
        for name, data in lists.items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)
        empty = os.path.join(self.dir, "empty")
        os.mkdir(empty)
        cases = [
            (["mixed.txt"], None),
            (["--quick", "signed.txt"], None),
            (["sha256.txt"], None),
            # nothing verified: only the message says so
            (["--ignore-missing", os.path.join("..", "sums.txt")], empty),
        ]
        texts = []
        for args, cwd in cases:
            with self.subTest(args=args):
                code, together = self.redirected_together("check", args, cwd)
                shown_code, text, whole = self.console_text("check", args, cwd)
                self.assertTrue(whole)
                self.assertEqual((shown_code, text), (code, together.decode("cp1252")))
                texts.append(text)
        for line in ("mixed.txt: line 2: not a line of a SHA-1 list or a diglist report\r\n",
                     CAFE + ": OK\r\n", NAIVE + ": CHANGED\r\n", "gone-\u00e9.txt: MISSING\r\n",
                     "WARNING: 1 changed, 1 missing, 1 list line not read\r\n",
                     "--quick does not apply to a SHA-1 list",
                     "signed.txt: line 9: after the signature",
                     "sha256.txt: a SHA-256 list: diglist-check checks SHA-1 digests\r\n",
                     "sums.txt: no file was verified\r\n"):
            self.assertIn(line, "".join(texts))


    def test_a_utf8_lists_verdicts_show_its_names(self):
        # sha1sum writes names in UTF-8: the console is handed the verdicts' names as that
        # text (Omega is no character of code page 1252), a pipe gets the list's bytes.
        self.put(OMEGA, b"omega")
        names = [CAFE, NAIVE, OMEGA]
        data = subprocess.run(["sha1sum"] + names, cwd=self.dir, stdout=subprocess.PIPE,
                              check=True).stdout
        with open(os.path.join(self.dir, "SHA1SUMS"), "wb") as f:
            f.write(data)
        code, out, err = self.redirected("check", ["SHA1SUMS"])
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out, "".join(n + ": OK\r\n" for n in names).encode())
        shown_code, text, whole = self.console_text("check", ["SHA1SUMS"])
        self.assertTrue(whole)
        self.assertEqual((shown_code, text), (0, out.decode()))


# The progress line's delay, the test seam: shown at once, before any file.
AT_ONCE = {"DIGLIST_PROGRESS_DELAY": "0", "DIGLIST_PROGRESS": None}
OFF = dict(AT_ONCE, DIGLIST_PROGRESS="0")
FIRST_LINE = "0 files  0 B"


CLEAR = "\x1b[J"  # ESC [ J: the screen cleared from the cursor on
CLEAR_ROW_START = "\x1b[1K"  # ESC [ 1 K: the row cleared from its start to the cursor


class Terminal:
    """A terminal of `width` columns, as far as what the programs write needs one: CR back to
    the row's start, LF down a row and to its start (as a tty's onlcr has it), ESC [ J and
    ESC [ 1 K, and every other character in the cursor's place, a character in the last column
    wrapping only when the next one comes (as VT terminals do). Made narrower, it rewraps each
    line that ran on from row to row onto rows of the new width and keeps the cursor on its
    character, as tmux, VTE and the Windows console do, or (rewraps=False) cuts every row and
    the cursor's column to the new width, as xterm does."""

    def __init__(self, width, rewraps=True):
        self.width = width
        self.rewraps = rewraps
        self.rows = [[]]
        self.runs_on = [False]  # whether a row wrapped onto the next
        self.row = 0
        self.column = 0
        self.wrap_next = False

    def write(self, text):
        at = 0
        while at < len(text):
            if text.startswith(CLEAR, at):
                del self.rows[self.row][self.column:]
                del self.rows[self.row + 1:]
                del self.runs_on[self.row + 1:]
                self.runs_on[self.row] = False
                at += len(CLEAR)
                continue
            if text.startswith(CLEAR_ROW_START, at):
                line = self.rows[self.row]
                line[:self.column + 1] = " " * min(len(line), self.column + 1)
                at += len(CLEAR_ROW_START)
                continue
            c = text[at]
            at += 1
            if c == "\r":
                self.column, self.wrap_next = 0, False
            elif c == "\n":
                # As a terminal's output processing takes it (onlcr): the row's start too,
                # whether or not a CR came first.
                self.down()
                self.column, self.wrap_next = 0, False
            else:
                if self.wrap_next:
                    self.runs_on[self.row] = True
                    self.down()
                    self.column, self.wrap_next = 0, False
                line = self.rows[self.row]
                line.extend(" " * (self.column + 1 - len(line)))
                line[self.column] = c
                if self.column == self.width - 1:
                    self.wrap_next = True
                else:
                    self.column += 1
        return self

    def down(self):
        self.row += 1
        if self.row == len(self.rows):
            self.rows.append([])
            self.runs_on.append(False)

    def resize(self, width):
        if not self.rewraps:
            self.rows = [line[:width] for line in self.rows]
            self.column = min(self.column, width - 1)
        else:
            # The lines as written, each with its rows joined, and the cursor's place in its own.
            lines, cursor = [], None
            for i, line in enumerate(self.rows):
                if i == 0 or not self.runs_on[i - 1]:
                    lines.append([])
                if i == self.row:
                    cursor = (len(lines) - 1, len(lines[-1]) + self.column)
                lines[-1].extend(line + [" "] * (self.width - len(line)) if self.runs_on[i]
                                 else line)
            self.rows, self.runs_on = [], []
            for number, line in enumerate(lines):
                if number == cursor[0]:
                    self.row = len(self.rows) + cursor[1] // width
                    self.column = cursor[1] % width
                pieces = [line[start:start + width] for start in range(0, len(line), width)]
                pieces = pieces or [[]]
                while len(self.rows) + len(pieces) <= self.row:
                    pieces.append([])  # the cursor past the line's end
                self.rows.extend(pieces)
                self.runs_on.extend([True] * (len(pieces) - 1) + [False])
        self.width = width
        self.wrap_next = False

    def screen(self):
        """The rows without their trailing blanks, and without the empty rows at the end."""
        rows = ["".join(line).rstrip(" ") for line in self.rows]
        while rows and not rows[-1]:
            rows.pop()
        return "\n".join(rows)


def screen(text):
    """What a terminal shows once `text` is written, wide enough that nothing wraps."""
    return Terminal(100000).write(text).screen()


class ProgressOnTerminal(Fixture):
    """The progress line on standard error when it is a terminal (Wine's console for the
    Windows builds): drawn, erased before each message and before the report, gone at the
    end, and nowhere when standard error is not a terminal."""

    def setUp(self):
        super().setUp()
        self.put("empty.txt", b"")  # a system message before the report

    def decode(self, data):
        return data.decode("cp1252" if harness.TARGET == "windows" else "latin-1")

    def terminal(self, which, args, env, stdout=None):
        """The exit status and the text the terminal is handed: under Wine the wide text
        of the program's WriteConsoleW calls, on Linux its bytes, a character a byte."""
        if harness.TARGET == "windows":
            code, text, whole = self.console_text(which, args, env=env, stdout=stdout)
            self.assertTrue(whole, "the trace cut the text short")
            return code, text
        code, data = on_terminal(harness.command(self.program(which), args), self.dir, env,
                                 stdout)
        return code, self.decode(data)

    def put_lists(self):
        # Not *.txt: the report stays two lines, which Wine's trace shows whole.
        code, report, _ = self.redirected("diglist", ["*.txt"])
        with open(os.path.join(self.dir, "report.lst"), "wb") as f:
            f.write(report)
        with open(os.path.join(self.dir, "sums.lst"), "wb") as f:
            f.write(b"garbage\n"
                    b"a9993e364706816aba3e25717850c26c9cd0d89d  " + CAFE.encode("utf-8") + b"\n"
                    b"a9993e364706816aba3e25717850c26c9cd0d89d  gone.txt\n")

    def test_drawn_and_erased_before_every_message_and_line(self):
        self.put_lists()
        for which, args in (("diglist", ["*.txt"]), ("check", ["report.lst", "*.txt"]),
                            ("check", ["sums.lst"])):
            with self.subTest(program=which, args=args):
                code, plain = self.terminal(which, args, OFF)
                shown_code, text = self.terminal(which, args, AT_ONCE)
                self.assertEqual(shown_code, code)
                self.assertNotIn(FIRST_LINE, plain)  # DIGLIST_PROGRESS=0
                self.assertIn(FIRST_LINE + "\r", text)
                # Each message and line starts at the start of a blank line, and nothing
                # of the progress line is left on the screen at the end.
                self.assertEqual(screen(text), screen(plain))
                self.assertTrue(screen(plain).strip())

    def test_standard_output_has_the_bytes_it_has_redirected(self):
        code, out, err = self.redirected("diglist", ["*.txt"])
        outside = tempfile.mkdtemp(prefix="diglist-console-out-")
        self.addCleanup(shutil.rmtree, outside, ignore_errors=True)
        saved = os.path.join(outside, "out.txt")
        with open(saved, "wb") as f:
            shown_code, text = self.terminal("diglist", ["*.txt"], AT_ONCE, stdout=f)
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), out)
        self.assertEqual(shown_code, code)
        self.assertIn(FIRST_LINE + "\r", text)
        self.assertEqual(screen(text), screen(self.decode(err)))

    def test_nothing_of_it_where_standard_error_is_no_terminal(self):
        self.put_lists()
        for which, args in (("diglist", ["*.txt"]), ("check", ["sums.lst"])):
            with self.subTest(program=which, args=args):
                plain = self.redirected(which, args, OFF)
                self.assertEqual(self.redirected(which, args, AT_ONCE), plain)
                # Forced on, it is there, and erased as on a terminal.
                code, out, err = self.redirected(which, args, dict(AT_ONCE, DIGLIST_PROGRESS="1"))
                self.assertEqual((code, out), plain[:2])
                self.assertIn(FIRST_LINE + "\r", self.decode(err))
                self.assertEqual(screen(self.decode(err)), screen(self.decode(plain[2])))


JOB_SHELL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "job_shell.py")

# A line drawn: the clear of its rows, its text, the cursor back at the row's start.
DRAWN = re.compile(re.escape(CLEAR) + r"([^\r\x1b]+)\r")
# A line of whole fields, as the list check shows them: none cut short.
FIELD = r"(\d[\d,]* files?|\d+(\.\d)? (B|[KMGTPE]iB)(/s)?|\d+%|\d+(:\d\d)+ left)"
WHOLE_FIELDS = re.compile(r"\A%s(  %s)*\Z" % (FIELD, FIELD))


class JobRun:
    """diglist-check run as a shell runs a job (job_shell.py), on a pseudo-terminal of
    `columns` columns whose other side the test reads as a terminal would: Ctrl-C and Ctrl-Z
    typed there reach the job as signals. Its list is fed to its standard input as the test
    likes, its verdicts go to a file, and its progress line shows at once."""

    def __init__(self, fixture, columns=80, foreground=True, env=None):
        self.master, slave = os.openpty()
        fixture.addCleanup(os.close, self.master)
        try:
            tty.setraw(slave)
            attributes = termios.tcgetattr(slave)
            attributes[3] |= termios.ISIG
            termios.tcsetattr(slave, termios.TCSANOW, attributes)
            self.resize(columns)
            read_end, self.list = os.pipe()
            os.set_blocking(self.list, False)
            output = os.path.join(fixture.dir, "verdicts.out")
            command = harness.command(harness.OPTIONS.check, ["-"])
            self.shell = subprocess.Popen(
                [sys.executable, JOB_SHELL, os.ttyname(slave), str(read_end), output] +
                command, cwd=fixture.dir, env=harness.environment(TZ_FIXED, env or AT_ONCE),
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, pass_fds=(read_end,),
                start_new_session=True, universal_newlines=True)
            fixture.addCleanup(self.close)
            os.close(read_end)
        finally:
            os.close(slave)
        self.data = b""
        # The shell has the terminal and has started the job: until then the terminal has no
        # other side to read.
        started = self.answer("start")
        if started != "started":
            raise AssertionError("the job's shell did not start: %r" % started)
        if foreground:
            self.order("fg")

    def close(self):
        self.shell.kill()
        self.shell.wait()
        self.shell.stdin.close()
        self.shell.stdout.close()
        if self.list >= 0:
            os.close(self.list)

    def handles(self, number):
        """Whether the job has a handler of its own for the signal `number`."""
        with open("/proc/%s/status" % self.order("pid")) as f:
            caught = re.search(r"^SigCgt:\s*([0-9a-f]+)$", f.read(), re.M).group(1)
        return int(caught, 16) >> (number - 1) & 1 == 1

    def resize(self, columns):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))

    def order(self, text):
        """One order to the job's shell, and its answer."""
        self.shell.stdin.write(text + "\n")
        self.shell.stdin.flush()
        return self.answer(text)

    def answer(self, order):
        ready, _, _ = select.select([self.shell.stdout], [], [], 2 * TIMEOUT)
        if not ready:
            raise AssertionError("no answer to %r; the terminal: %r" % (order, self.text()[-500:]))
        return self.shell.stdout.readline().strip()

    def feed(self, data):
        # Never waits: a list the job does not read is a job that has stopped working.
        try:
            os.write(self.list, data)
        except BlockingIOError:
            raise AssertionError("the job reads no more of its list; the terminal: %r"
                                 % self.text()[-500:])

    def type(self, keys):
        os.write(self.master, keys)

    def read_until(self, done, seconds=TIMEOUT):
        """Reads what the terminal is handed until done(text so far); fails after `seconds`."""
        deadline = time.monotonic() + seconds
        while not done(self.text()):
            if time.monotonic() > deadline:
                raise AssertionError("not seen in time: %r" % self.text()[-500:])
            self.read_for(0.05)

    def read_for(self, seconds):
        ready, _, _ = select.select([self.master], [], [], seconds)
        if ready:
            try:
                self.data += os.read(self.master, 65536)
            except OSError:  # no other side open any more: nothing to wait for
                time.sleep(seconds)

    def finish(self, end_list=True):
        """Ends the list (or leaves it open, for a job that a signal ends, which a Ctrl-C
        typed reaches a little later), waits for the job and reads what is left: the shell's
        answer."""
        if end_list and self.list >= 0:
            os.close(self.list)
            self.list = -1
        answer = self.order("wait")
        self.shell.wait(timeout=TIMEOUT)
        self.data += harness.read_terminal(self.master, self.shell, TIMEOUT)
        return answer

    def text(self):
        return self.data.decode("latin-1")


class ProgressManners(Fixture):
    """The progress line as a terminal program's, on a pseudo-terminal with a shell's job
    control: cleared when Ctrl-C or a signal ends the run, which ends by that signal; never
    drawn while the job is in the background, nor erased over the shell's prompt; whole
    fields at 20 columns; nothing of it left where the terminal is made narrower mid-run."""

    def setUp(self):
        if harness.TARGET != "linux":
            self.skipTest("a Linux terminal's job control")
        super().setUp()
        self.data = os.urandom(3000)
        self.put("a.bin", self.data)

    def line(self):
        return ("%s  a.bin\n" % hashlib.sha1(self.data).hexdigest()).encode("ascii")

    def test_ctrl_c_or_a_signal_clears_the_line_and_ends_the_run_by_it(self):
        cases = [
            ("Ctrl-C", lambda run: run.type(b"\x03"), signal.SIGINT),
            ("SIGTERM", lambda run: run.order("kill %d" % signal.SIGTERM), signal.SIGTERM),
            ("SIGHUP", lambda run: run.order("kill %d" % signal.SIGHUP), signal.SIGHUP),
        ]
        for what, interrupt, number in cases:
            with self.subTest(what):
                run = JobRun(self)
                run.feed(self.line())
                run.read_until(DRAWN.search)
                interrupt(run)
                self.assertEqual(run.finish(end_list=False), "signal %d" % number)  # 130 for ^C
                self.assertEqual(Terminal(80).write(run.text()).screen(), "")

    def test_ctrl_c_before_the_line_shows_writes_nothing(self):
        run = JobRun(self, env=dict(AT_ONCE, DIGLIST_PROGRESS_DELAY="600000"))
        run.feed(self.line())
        run.read_until(lambda text: run.handles(signal.SIGINT))  # the line is set up
        run.type(b"\x03")
        self.assertEqual(run.finish(end_list=False), "signal %d" % signal.SIGINT)
        self.assertEqual(run.text(), "")

    def test_nothing_drawn_or_erased_while_in_the_background(self):
        # Ctrl-Z, then bg: the shell writes its prompt, and the job goes on behind it.
        run = JobRun(self)
        run.feed(self.line())
        run.read_until(DRAWN.search)
        run.type(b"\x1a")
        self.assertEqual(run.order("stopped"), "ok")
        run.order("take")
        prompt = "\r\n[1]+  Stopped\r\n$ bg\r\n[1]+ diglist-check - &\r\n$ "
        run.order("write %r" % prompt)
        run.order("cont")
        self.feed_for(run, 0.5)
        text = run.text()
        self.assertEqual(text[text.index(prompt) + len(prompt):], "")
        # fg: the job has the terminal again, and the line with it.
        run.order("write %r" % "fg\r\n")
        run.order("fg")
        shown = len(run.text())
        run.read_until(lambda text: DRAWN.search(text, shown))
        self.assertEqual(run.finish(), "exit 0")
        rows = Terminal(80).write(run.text()).screen().split("\n")
        # The first row keeps what the stop left of the line; the prompt is as the shell wrote
        # it, and the line drawn below it is gone.
        self.assertEqual(rows[1:], ["[1]+  Stopped", "$ bg", "[1]+ diglist-check - &", "$ fg"])

        # diglist-check - &: never drawn at all.
        run = JobRun(self, foreground=False)
        self.feed_for(run, 0.5)
        self.assertEqual(run.finish(), "exit 0")
        self.assertEqual(run.text(), "")

    def feed_for(self, run, seconds):
        """A line every 50 ms for `seconds`: the rate is known by the end."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            run.feed(self.line())
            run.read_for(0.05)

    def feed_until(self, run, done):
        deadline = time.monotonic() + TIMEOUT
        while not done(run.text()):
            self.assertLess(time.monotonic(), deadline, "not seen in time: %r" % run.text()[-500:])
            self.feed_for(run, 0.1)

    def test_20_columns_take_whole_fields(self):
        run = JobRun(self, columns=20)
        self.feed_for(run, 1.2)
        self.assertEqual(run.finish(), "exit 0")
        drawn = DRAWN.findall(run.text())
        self.assertTrue(drawn)
        for line in drawn:
            self.assertLessEqual(len(line), 19, line)
            self.assertRegex(line, WHOLE_FIELDS)
        self.assertEqual(Terminal(20).write(run.text()).screen(), "")

    def test_a_terminal_made_narrower_mid_run_keeps_nothing_of_the_line(self):
        run = JobRun(self, columns=80)
        run.feed(self.line())
        # Long enough that 20 columns cannot hold it: the rate is shown.
        self.feed_until(run, lambda text: any(len(line) > 20 for line in DRAWN.findall(text)))
        before = run.text()
        run.resize(20)
        # Drawn for the new width, once the line has seen it.
        self.feed_until(run, lambda text: any(len(line) <= 19
                                              for line in DRAWN.findall(text, len(before))))
        self.assertEqual(run.finish(), "exit 0")
        after = run.text()[len(before):]
        for rewraps in (True, False):
            with self.subTest(rewraps=rewraps):
                terminal = Terminal(80, rewraps).write(before)
                terminal.resize(20)
                self.assertEqual(terminal.write(after).screen(), "")


class WindowsControlHandler(Fixture):
    """The Windows builds on Wine's console: Ctrl-C while the line is shown (Wine hands a
    SIGINT to the console's control handlers, on a thread of their own) blanks the line's row
    from the program's handler, and the run then ends although its list has not."""

    def setUp(self):
        if harness.TARGET != "windows":
            self.skipTest("the Windows builds' console control handler")
        super().setUp()

    def test_ctrl_c_blanks_the_line_from_a_thread_of_its_own(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        tty.setraw(slave)
        read_end, list_end = os.pipe()
        self.addCleanup(os.close, list_end)
        env = dict(AT_ONCE, DIGLIST_WINEDEBUG="+console")
        with open(os.path.join(self.dir, "verdicts.out"), "wb") as out:
            proc = subprocess.Popen(harness.command(self.program("check"), ["-"]), cwd=self.dir,
                                    env=harness.environment(TZ_FIXED, env), stdin=read_end,
                                    stdout=out, stderr=slave, start_new_session=True)
        os.close(read_end)
        os.close(slave)
        self.addCleanup(proc.kill)
        os.write(list_end, b"a9993e364706816aba3e25717850c26c9cd0d89d  " +
                 CAFE.encode("cp1252") + b"\n")
        data = b""
        deadline = time.monotonic() + 4 * TIMEOUT
        while b'L"\\r1 file' not in data and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            data += os.read(master, 65536) if ready else b""
        self.assertIn(b'L"\\r1 file', data)
        os.kill(proc.pid, signal.SIGINT)
        proc.wait(timeout=TIMEOUT)  # with the list still open: ended by Ctrl-C
        data += harness.read_terminal(master, proc, TIMEOUT)
        text, whole = traced_text(data)
        self.assertTrue(whole)
        self.assertEqual(Terminal(80).write(text).screen(), "")
        # The last call is the fill, from a thread that made no other.
        calls = TRACED_THREAD.findall(data)
        self.assertEqual(calls[-1][1], b"FillConsoleOutputCharacterW")
        self.assertNotIn(calls[-1][0], [thread for thread, _ in calls[:-1]])


class LinuxTerminal(Fixture):
    """The Linux builds on a terminal: the bytes a pipe gets, messages and report alike."""

    def setUp(self):
        if harness.TARGET != "linux":
            self.skipTest("the Linux builds' terminal")
        super().setUp()

    def test_a_terminal_takes_the_bytes_a_pipe_gets(self):
        self.put("empty.txt", b"")
        for which, args in (("diglist", ["*.txt"]), ("check", ["--bogus-\u00e9"]),
                            ("check", ["--help"])):
            with self.subTest(program=which, args=args):
                code, out, err = self.redirected(which, args)
                shown_code, data = on_terminal(harness.command(self.program(which), args),
                                               self.dir)
                self.assertEqual((shown_code, data), (code, err + out))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--diglist", required=True, type=harness.program)
    parser.add_argument("--check", required=True, type=harness.program)
    parser.add_argument("--objdump", default="")
    harness.main(parser)


if __name__ == "__main__":
    main()
