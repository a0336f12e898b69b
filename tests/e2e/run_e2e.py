#!/usr/bin/env python3
"""End-to-end tests: run the built program on fixture directories made at
test time and check its standard output, standard error and exit code byte
for byte. Digests come from hashlib, never from the program's own engine.

Usage: run_e2e.py --exe PROGRAM [--emulator RUNNER] [--target linux|windows] [TestCase ...]
"""

import argparse
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "harness"))
import diglist_harness as harness  # noqa: E402
from diglist_harness import (INVALID_NAME_MESSAGE, ONE_MESSAGE, TIMEOUT, TZ_FIXED,  # noqa: E402
                             exit_status, line, local_fields, shown_name, tree_state)

# A zone with summer time, in POSIX form.
TZ_DST = "EST5EDT,M3.2.0,M11.1.0"

# The usage screen as the programs hold it (--usage-screen prints it), with
# CR LF line ends as text mode writes them.
USAGE_SCREEN = None


def diglist(args):
    """The command line that runs the built diglist with args."""
    return harness.command(harness.OPTIONS.exe, args)


def run_program(args, cwd, tz=TZ_FIXED, **options):
    return harness.run(diglist(args), cwd, tz, **options)


class Fixture(harness.Fixture):
    """A fresh directory for each test."""

    def run_checked(self, args, cwd=None, tz=TZ_FIXED, **options):
        """Runs the program in the fixture (or in cwd) and requires the
        fixture to hold exactly what it held before."""
        before = tree_state(self.dir)
        result = run_program(args, cwd or self.dir, tz, **options)
        self.assertEqual(tree_state(self.dir), before, "the run changed the fixture")
        return result

    def assertReport(self, args, expected_lines, cwd=None, tz=TZ_FIXED):
        code, out, err = self.run_checked(args, cwd, tz)
        self.assertEqual(err, b"")
        self.assertEqual(out, b"".join(expected_lines))
        self.assertEqual(code, 0)


class Report(Fixture):
    def test_sorted_by_name_with_only_ascii_letters_folded(self):
        names = ["b.txt", "A.txt", "_x.txt", "Zeta.txt", "a_b.txt", "ab.txt"]
        paths = {n: self.put(n, n.encode() * 3, mtime=1_700_000_000_123_456_789) for n in names}
        os.mkdir(os.path.join(self.dir, "old.txt"))
        order = ["_x.txt", "A.txt", "a_b.txt", "ab.txt", "b.txt", "Zeta.txt"]
        self.assertReport(["*.txt"], [line(paths[n]) for n in order])

    def test_size_column_and_line_ends(self):
        one = self.put("one", b"x", mtime=946_684_800_000_000_000)
        big = self.put("big", b"\0" * 123_456, mtime=946_684_800_000_000_000)
        code, out, err = self.run_checked(["*"], self.dir)
        self.assertEqual(out, line(big) + line(one))
        self.assertTrue(out.endswith(b"           1  2000-01-01  03:00:00  "
                                     b"11F6AD8EC52A2984ABAAFD7C3B516503785C2072  one\r\n"))
        self.assertEqual((code, err), (0, b""))

    def test_no_argument_lists_every_file_and_skips_dot_entries(self):
        paths = [self.put(n, n.encode()) for n in ("plain", "x.y", ".hidden", "two.dots.z")]
        os.mkdir(os.path.join(self.dir, "subdir"))
        ordered = sorted(paths, key=lambda p: os.path.basename(p).lower())
        self.assertReport([], [line(p) for p in ordered])

    def test_read_only_and_hidden_files_are_listed(self):
        ro = self.put("ro.dat", b"read only")
        os.chmod(ro, 0o444)
        hidden = self.put(".h.dat", b"hidden")
        self.assertReport(["*.dat"], [line(hidden), line(ro)])

    def test_time_uses_the_bias_in_force_now(self):
        # One date in summer and one in winter: both shift by today's bias.
        summer = self.put("summer", b"s", mtime=1_688_000_000 * 10**9)
        winter = self.put("winter", b"w", mtime=1_673_000_000 * 10**9)
        self.assertReport(["*"], [line(summer, TZ_DST), line(winter, TZ_DST)], tz=TZ_DST)

    def test_names_differing_only_in_case_list_the_first_found(self):
        self.skipUnlessLinux()
        self.put("README", b"upper")
        self.put("readme", b"lower")
        code, out, err = self.run_checked(["*"], self.dir)
        self.assertEqual((code, err), (0, b""))
        first = [n for n in os.listdir(self.dir)][0]
        self.assertEqual(out, line(os.path.join(self.dir, first)))

    def test_names_with_unusual_bytes(self):
        self.skipUnlessLinux()
        names = ["sp ace", "quo\"te", "st*r", "qu?s", "-dash", "x" * 255, "\u00e9t\u00e9"]
        paths = [self.put(n, n.encode()) for n in names]
        code, out, err = self.run_checked(["*"], self.dir)
        self.assertEqual((code, err), (0, b""))
        ordered = sorted(paths, key=lambda p: os.path.basename(p).encode().lower())
        self.assertEqual(out, b"".join(line(p) for p in ordered))


class EveryByte(Fixture):
    def test_names_with_every_byte_but_the_slash(self):
        self.skipUnlessLinux()
        # A-Z left out: with a-z they would be names equal but for case.
        raw = [bytes([b]) + b"-x" for b in range(1, 256)
               if b != ord("/") and not ord("A") <= b <= ord("Z")]
        for name in raw:
            with open(os.path.join(os.fsencode(self.dir), name), "wb") as f:
                f.write(name * 3)
        code, out, err = self.run_checked(["*"], self.dir)
        self.assertEqual(code, 0)
        expected = b""
        # Each control byte shows as '?' (C0, DEL and the lone C1 bytes), so 64 names print
        # as "?-x" beside the real one: all listed, where "?-x" sorts, in the order the
        # directory gives them (os.listdir reads it as the search does).
        in_directory = [n for n in os.listdir(os.fsencode(self.dir)) if n in raw]
        for name in sorted(in_directory, key=lambda n: shown_name(n).lower()):
            path = os.path.join(os.fsencode(self.dir), name)
            st = os.stat(path)
            expected += b"%12d  %s  %s  %s\r\n" % (
                len(name) * 3, local_fields(st.st_mtime_ns, TZ_FIXED).encode(),
                hashlib.sha1(name * 3).hexdigest().upper().encode(), shown_name(name))
        self.assertEqual(out, expected)
        controls = sum(1 for name in raw if name != shown_name(name))
        self.assertEqual(controls, 64)
        self.assertEqual(err, INVALID_NAME_MESSAGE * controls)


class OutputKinds(Fixture):
    """The same report, byte for byte, to a file, a pipe and a terminal, and
    the same run to the null device (character devices, which the Windows
    runtime does not buffer), whatever the size of the blocks it goes out
    in."""

    def setUp(self):
        super().setUp()
        # Some 70 KB of report: several blocks, and lines across their ends.
        for i in range(700):
            self.put("file-%04d-%s.txt" % (i, "x" * (i % 37)), b"%d" % i)

    def read_terminal(self, args):
        master, slave = os.openpty()
        try:
            tty.setraw(slave)  # no CR added to each LF, nothing echoed
            proc = harness.start(diglist(args), self.dir, stdout=slave)
            os.close(slave)
            slave = -1
            data = harness.read_terminal(master, proc, TIMEOUT)
            err = proc.communicate(timeout=TIMEOUT)[1]
            return proc.returncode, data, err
        finally:
            os.close(master)
            if slave >= 0:
                os.close(slave)

    def test_the_same_bytes_on_every_kind_of_output(self):
        for args in (["*.txt"], ["-h"]):
            with self.subTest(args=args):
                code, to_pipe, err = self.run_checked(args, self.dir)
                self.assertEqual((code, err), (0, b""))
                outside = tempfile.mkdtemp(prefix="diglist-e2e-out-")
                self.addCleanup(shutil.rmtree, outside, ignore_errors=True)
                saved = os.path.join(outside, "out.txt")
                with open(saved, "wb") as f:
                    code, _, err = self.run_checked(args, self.dir, stdout=f)
                self.assertEqual((code, err), (0, b""))
                with open(saved, "rb") as f:
                    self.assertEqual(f.read(), to_pipe)
                with open(os.devnull, "wb") as null:
                    code, _, err = self.run_checked(args, self.dir, stdout=null)
                self.assertEqual((code, err), (0, b""))
                # Wine shows a terminal as a console of its own, which wraps
                # lines and adds escapes; the null device is its character
                # device there.
                if harness.TARGET == "linux":
                    code, on_terminal, err = self.read_terminal(args)
                    self.assertEqual((code, err), (0, b""))
                    self.assertEqual(on_terminal, to_pipe)
                if args == ["-h"]:
                    self.assertEqual(to_pipe, USAGE_SCREEN)
                else:
                    self.assertEqual(to_pipe.count(b"\r\n"), 700)


def shown_name_of(name):
    """A name as the report shows it: its bytes on Linux; in the Windows program's code page
    (1252, pinned by the locale), '?' for what that lacks."""
    if harness.TARGET == "linux":
        return name.encode()
    return name.encode("cp1252", errors="replace")


class CodePageNames(Fixture):
    """Names beyond the Windows program's ANSI code page (1252, pinned by the
    locale): each still digested and listed, with '?' for what the code page
    lacks (never a best-fit look-alike) and a message; the Linux program
    lists the names' bytes."""

    NAMES = ["b.txt", "\u00e9.txt", "\u20ac.txt", "\u4e2d.txt", "\uff41.txt", "\U0001f600.txt"]

    def check(self, names):
        paths = {n: self.put(n, n.encode() * 2) for n in names}
        code, out, err = self.run_checked(["*.txt"])
        self.assertEqual(code, 0)
        expected = sorted((line(paths[n], name=shown_name_of(n)) for n in names),
                          key=lambda l: l[78:].lower())
        # Lines that print alike come in the order found: either way round.
        self.assertEqual(sorted(out.splitlines(True)), sorted(expected))
        self.assertEqual([l[78:].lower() for l in out.splitlines(True)],
                         [l[78:].lower() for l in expected])
        inexact = [n for n in names if b"?" in shown_name_of(n)]
        self.assertRegex(err, rb"\A(?:[^\r\n]+\r\r\n: [^\r\n]+\r\n){%d}\Z" % len(inexact))
        # The same system text for each (ERROR_NO_UNICODE_TRANSLATION's).
        self.assertLessEqual(len(set(re.findall(rb"([^\r\n]+)\r\r\n", err))), 1)

    def test_names_in_and_beyond_the_code_page(self):
        self.check(self.NAMES)

    def test_look_alike_beside_its_best_fit(self):
        # Best fit turns the fullwidth a into "a.txt", the other file's name.
        self.check(["a.txt", "\uff41.txt"])


class Usage(Fixture):
    def test_help_switches_and_surplus_arguments(self):
        self.put("a.txt", b"a")
        cases = [["?"], ["/?"], ["-?"], ["/h"], ["-h"], ["/H"], ["-H"], ["--help"],
                 ["*.txt", "extra"], ["a", "b", "c"]]
        for args in cases:
            with self.subTest(args=args):
                code, out, err = self.run_checked(args, self.dir)
                self.assertEqual((code, err), (0, b""))
                self.assertTrue(out.startswith(b"\r\n\r\n-*-   DIGLIST 1.0   *   "), out)
                self.assertEqual(out, USAGE_SCREEN)
                self.assertTrue(out.endswith(b"\r\n\r\n"))
                self.assertEqual(out.count(b"\n"), 10)
                self.assertNotIn(b"\n", out.replace(b"\r\n", b""))

    def test_near_switches_are_patterns(self):
        self.put("a.txt", b"a")
        for args in (["??"], ["/?x"], ["-help"], ["h"], ["--h"], ["--HELP"], ["--versions"],
                     ["-version"]):
            with self.subTest(args=args):
                self.assertReport(args, [])

    def test_version(self):
        code, out, err = self.run_checked(["--version"], self.dir)
        self.assertEqual((code, err), (0, b""))
        self.assertRegex(out, rb"\Adiglist \d+\.\d+\.\d+\r\n[^\r\n]+\r\n\Z")

    def test_files_named_as_the_long_switches_are_listed_by_a_path(self):
        paths = [self.put(name, name.encode()) for name in ("--help", "--version")]
        for path in paths:
            name = os.path.basename(path)
            with self.subTest(name=name):
                self.assertReport(["./" + name], [line(path)])


class NothingToList(Fixture):
    def test_empty_outcomes(self):
        os.mkdir(os.path.join(self.dir, "sub"))
        self.put("sub/inner.txt", b"i")
        for args in (["*.none"], ["missing/*"], ["sub"], ["sub/"], ["*.txt/x"], [""]):
            with self.subTest(args=args):
                self.assertReport(args, [])
        self.assertEqual(self.listing(), ["sub", os.path.join("sub", "inner.txt")])

    def test_empty_directory(self):
        self.assertReport([], [])

    def test_zero_length_file_gives_a_message_and_no_line(self):
        self.put("empty.bin")
        full = self.put("full.bin", b"data")
        code, out, err = self.run_checked(["*.bin"], self.dir)
        self.assertEqual(code, 0)
        self.assertEqual(out, line(full))
        # The system's text (ending in CR LF, which text mode sends as
        # CR CR LF), then ": " and the C library's message for errno.
        self.assertRegex(err, ONE_MESSAGE)


class DirectoryPart(Fixture):
    def test_pattern_with_directory_digests_the_listed_files(self):
        a = self.put("sub/a.txt", b"inner a")
        b = self.put("sub/b.txt", b"inner b")
        self.put("a.txt", b"outer a")
        self.assertReport(["sub/*.txt"], [line(a), line(b)])
        self.assertReport(["../sub/*.txt"], [line(a), line(b)],
                          cwd=os.path.join(self.dir, "sub"))
        self.assertEqual(self.listing(), ["a.txt", "sub", os.path.join("sub", "a.txt"),
                                          os.path.join("sub", "b.txt")])

    def test_nothing_is_created_in_the_current_directory(self):
        self.put("elsewhere/only.txt", b"only")
        work = os.path.join(self.dir, "work")
        os.mkdir(work)
        code, out, err = self.run_checked(["../elsewhere/*"], work)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(os.listdir(work), [])


# Each run of the names Win32 reads otherwise has this long: one that opens a device instead
# of the file may wait on it for ever.
NAME_TIMEOUT = 30


class Win32Names(Fixture):
    """Names Win32 takes for a device or strips of their trailing dots and spaces: each file
    is listed with its own size and digest, in a folder of its own beside z.txt and reached
    through patterns with a folder part, as the Linux program lists them. Standard input is
    closed, and every run has a time limit, so that a device opened waits on nothing."""

    # The look-alike a name's folder also holds, which Win32 would open in its place: the
    # larger of the two first.
    BESIDE = {"dot.": ("dot", b"abcdefghi", b"XYZ"), "sp ": ("sp", b"s", b"space!")}

    def make(self, folder, names):
        """The names' files (and their look-alikes) and z.txt in the folder; their paths."""
        paths = [self.put(os.path.join(folder, "z.txt"), b"z")]
        for name in names:
            other, its, mine = self.BESIDE.get(name, (None, None, name.encode() * 3))
            if other is not None:
                paths.append(self.put(os.path.join(folder, other), its))
            paths.append(self.put(os.path.join(folder, name), mine))
        return paths

    def expected(self, paths):
        return sorted((line(p, name=shown_name_of(os.path.basename(p))) for p in paths),
                      key=lambda l: l[78:].lower())

    def assertListed(self, args, paths, cwd):
        code, out, err = self.run_checked(args, cwd, timeout=NAME_TIMEOUT)
        self.assertEqual((code, err), (0, b""), args)
        self.assertEqual(out.splitlines(True), self.expected(paths), args)

    def test_each_name_in_a_folder_of_its_own(self):
        for number, name in enumerate(harness.WIN32_DEVICE_NAMES + harness.WIN32_TRAILING_NAMES):
            with self.subTest(name=name):
                folder = os.path.join(self.dir, "n%d" % number)
                self.assertListed(["*"], self.make(folder, [name]), folder)

    def test_patterns_with_a_folder_part(self):
        names = harness.WIN32_DEVICE_NAMES + harness.WIN32_TRAILING_NAMES
        paths = self.make(os.path.join(self.dir, "w", "sub"), names)
        sub = os.path.join(self.dir, "w", "sub")
        patterns = [(["sub/*"], "w"), (["../sub/*"], os.path.join("w", "sub"))]
        if harness.TARGET == "windows":
            full = harness.windows_path(sub)
            patterns += [([r"..\sub\*"], os.path.join("w", "sub")),
                         ([full[:2] + r"sub\*"], "w"),  # drive-relative
                         ([r"\\?\%s\*" % full], "w"), ([r"\\.\%s\*" % full], "w"),
                         # Win32 strips the dot of a folder part: "sub." is the folder "sub".
                         (["sub./*"], "w")]
        for args, cwd in patterns:
            with self.subTest(pattern=args[0]):
                self.assertListed(args, paths, os.path.join(self.dir, cwd))


# The longest path Linux takes is PATH_MAX bytes with the terminator; the Windows
# programs take paths in the long form, far past any command line's length.
LINUX_PATH_MAX = 4096


def dotted_pattern(length, last="*.txt"):
    """A pattern of exactly length characters that names the current directory's last:
    "./" repeated, and "*" to make up an odd length."""
    repeats, odd = divmod(length - len(last), 2)
    return "./" * repeats + "*" * odd + last


class Refusals(Fixture):
    def test_pattern_lengths_around_the_systems_limit(self):
        # The directory part counts: "./" again and again still names the
        # folder the program runs in, through the long form on Windows too.
        a = self.put("a.txt", b"a")
        self.put("b.dat", b"b")
        lists = [1, 259, 260, 300, LINUX_PATH_MAX - 1]
        refused = [LINUX_PATH_MAX, LINUX_PATH_MAX + 1, 5000]
        if harness.TARGET == "windows":
            lists, refused = lists + refused, []
        for length in lists:
            with self.subTest(length=length, outcome="lists"):
                pattern = dotted_pattern(length) if length > 5 else "a.txt"
                self.assertEqual(len(pattern), length if length > 5 else 5)
                self.assertReport([pattern], [line(a)])
        self.assertReport(["*" * 300], [line(a), line(os.path.join(self.dir, "b.dat"))])
        for length in refused:
            with self.subTest(length=length, outcome="refused"):
                code, out, err = self.run_checked([dotted_pattern(length)], self.dir)
                self.assertEqual(out, b"")
                self.assertRegex(err, ONE_MESSAGE)
                self.assertEqual(exit_status(code), exit_status(-7))

    def test_special_entries_never_block_and_are_left_out(self):
        self.skipUnlessLinux()
        plain = self.put("plain", b"plain")
        os.mkfifo(os.path.join(self.dir, "fifo"))
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(sock.close)
        sock.bind(os.path.join(self.dir, "sock"))
        os.symlink("/dev/null", os.path.join(self.dir, "devnull"))
        os.symlink("loop", os.path.join(self.dir, "loop"))
        code, out, err = self.run_checked(["*"], self.dir, timeout=20)
        self.assertEqual((code, out, err), (0, line(plain), b""))

    def test_dangling_symlink_creates_nothing(self):
        self.skipUnlessLinux()
        target = os.path.join(self.dir, "outside", "planted")
        os.mkdir(os.path.dirname(target))
        os.mkdir(os.path.join(self.dir, "work"))
        os.symlink(target, os.path.join(self.dir, "work", "bait"))
        self.assertReport(["*"], [], cwd=os.path.join(self.dir, "work"))
        self.assertFalse(os.path.lexists(target))

    def test_symlink_to_a_file_is_digested_as_the_file(self):
        self.skipUnlessLinux()
        real = self.put("real.txt", b"real")
        os.symlink("real.txt", os.path.join(self.dir, "link.txt"))
        os.mkdir(os.path.join(self.dir, "d"))
        os.symlink("d", os.path.join(self.dir, "dirlink.txt"))
        self.assertReport(["*.txt"], [line(real, name="link.txt"), line(real)])


class LongPaths(Fixture):
    """Folders deeper than MAX_PATH (260) characters."""

    # Several components, together past 300 characters.
    DEEP = os.path.join(*["component-%02d-of-forty-characters-xxxxx" % i for i in range(8)])

    def deep_files(self, folder):
        return [self.put(os.path.join(folder, "a.txt"), b"in the deep folder"),
                self.put(os.path.join(folder, "b.bin"), bytes(range(256)) * 40)]

    def test_deep_folder_lists_by_a_pattern_with_its_directory_part(self):
        self.assertGreater(len(self.DEEP), 300)
        files = self.deep_files(self.DEEP)
        self.put("outside.txt", b"not in it")
        expected = [line(f) for f in files]
        patterns = [os.path.join(self.DEEP, "*"), os.path.join(self.dir, self.DEEP, "*"),
                    os.path.join(self.DEEP, "..", os.path.basename(self.DEEP), "*")]
        if harness.TARGET == "windows":
            # Backslashes, and a drive (Wine's Z: is the Linux root).
            patterns.append(os.path.join(self.DEEP, "*").replace("/", "\\"))
            patterns.append("Z:" + patterns[1].replace("/", "\\"))
        for pattern in patterns:
            with self.subTest(pattern=pattern[-40:]):
                self.assertReport([pattern], expected)
        # From a folder above, into the deep folder's sibling and down again.
        self.assertReport([os.path.join("..", os.path.basename(self.dir), self.DEEP, "a.txt")],
                          expected[:1])

    def test_one_component_past_max_path(self):
        # A single name of 255 bytes, the longest the file system takes, and one more.
        folder = os.path.join("n" * 255, "m" * 20)
        try:
            files = self.deep_files(folder)
        except OSError as e:
            self.skipTest("the file system refuses a 255-byte name: %s" % e)
        self.assertReport([os.path.join(folder, "*")], [line(f) for f in files])

    def test_from_inside_the_deep_folder(self):
        if harness.TARGET == "windows":
            # Wine starts no program in a folder deeper than MAX_PATH (it starts it in the
            # Windows folder instead); the in-process driver test lists from inside one.
            self.skipTest("Wine cannot start a program in a folder this deep")
        files = self.deep_files(self.DEEP)
        self.assertReport(["*"], [line(f) for f in files], cwd=os.path.join(self.dir, self.DEEP))


class UnwritableOutput(Fixture):
    """A report, usage screen or version that cannot be written ends the run with
    the message for the failure and -8, never with 0."""

    def setUp(self):
        super().setUp()
        self.put("a.txt", b"a")

    def check_failure(self, how, linux_text, **options):
        for args in (["*.txt"], ["-h"], ["--version"]):
            with self.subTest(how=how, args=args):
                code, out, err = self.run_checked(args, **options)
                self.assertEqual(exit_status(code), exit_status(-8))
                self.assertRegex(err, ONE_MESSAGE)
                if harness.TARGET == "linux":
                    self.assertTrue(err.startswith(linux_text), err)

    def test_disk_full(self):
        with open("/dev/full", "wb") as full:
            self.check_failure("disk full", b"There is no space left on the device.\r\r\n",
                               stdout=full)

    def test_closed_standard_output(self):
        self.check_failure("closed", b"The handle is not open",
                           stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(1))

    def test_reader_gone_before_the_report(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            if harness.TARGET == "linux":
                # SIGPIPE's usual ending, without a word; ignored, the write
                # fails and says so.
                code, out, err = self.run_checked(["*.txt"], stdout=write_end)
                self.assertEqual((code, err), (-signal.SIGPIPE, b""))
            self.check_failure("pipe", b"The pipe has been ended", stdout=write_end,
                               preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        finally:
            os.close(write_end)


class Hostile(Fixture):
    def test_file_truncated_while_mapped_is_left_out_with_a_message(self):
        # On the caller's thread and on a worker's: each has its guard.
        for threads in ("1", "8"):
            with self.subTest(threads=threads):
                self.check_truncated_while_mapped(threads)

    def check_truncated_while_mapped(self, threads):
        self.skipUnlessLinux()
        a = self.put("a.txt", b"first")
        z = self.put("z.txt", b"last")
        big = os.path.join(self.dir, "big.bin")
        with open(big, "wb") as f:
            f.truncate(4 * 1024**3)
        before = tree_state(self.dir)
        proc = harness.start(diglist(["*"]), self.dir, env={"DIGLIST_THREADS": threads})
        # Cut the file short once its view is in place, while it is read.
        deadline = time.monotonic() + 60
        maps = "/proc/%d/maps" % proc.pid
        while time.monotonic() < deadline:
            try:
                with open(maps) as f:
                    if big in f.read():
                        break
            except OSError:
                break
        os.truncate(big, 0)
        out, err = proc.communicate(timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(out, line(a) + line(z))
        self.assertRegex(err, ONE_MESSAGE)
        # The read fault's own text, not the one for a file already empty at open.
        self.assertIn(b"could not be read", err)
        # Only the cut file changed, and nothing was made.
        after = tree_state(self.dir)
        self.assertEqual(sorted(after), sorted(before))
        self.assertEqual({k: v for k, v in after.items() if k not in (".", "big.bin")},
                         {k: v for k, v in before.items() if k not in (".", "big.bin")})


    def test_file_growing_while_read_is_digested_to_the_size_its_line_shows(self):
        # Bytes are added to the file all the while it is listed, small enough to be read
        # whole, then large enough to be mapped: each run's line is the digest of as many of
        # its first bytes as the line's size says, never of any added past it.
        pattern = bytes(range(251)) * 16384
        for start, end in ((100_000, 900_000), ((1 << 20) + 100_000, 3_000_000)):
            with self.subTest(start=start):
                self.check_growing(pattern, start, end)

    def check_growing(self, pattern, start, end):
        path = self.put("grows.bin", pattern[:start])
        stop = threading.Event()

        def grow():
            # Over some seconds, so that even an emulator's runs meet it growing.
            written, step = start, 4096
            with open(path, "ab") as f:
                while not stop.is_set() and written + step <= end:
                    f.write(pattern[written:written + step])
                    f.flush()
                    written += step
                    time.sleep(3.0 * step / (end - start))

        writer = threading.Thread(target=grow)
        writer.start()
        try:
            for run in range(30):
                code, out, err = run_program(["grows.bin"], self.dir,
                                             env={"DIGLIST_THREADS": "1" if run % 2 else "8"})
                self.assertEqual((code, err), (0, b""))
                size = int(out[:12])
                self.assertTrue(start <= size <= end, size)
                self.assertEqual(out[36:76], hashlib.sha1(pattern[:size]).hexdigest().upper().encode(),
                                 size)
                if not writer.is_alive():
                    break
        finally:
            stop.set()
            writer.join()


class Threads(Fixture):
    """The digests on several threads change nothing a user sees: each fixture gives the same
    report, the same messages in the same order and the same exit code with one thread and
    with eight."""

    def same_with_one_and_eight(self, args):
        runs = {n: self.run_checked(args, env={"DIGLIST_THREADS": n}) for n in ("1", "8")}
        self.assertEqual(runs["8"], runs["1"])
        return runs["1"]

    def same_at_every_count(self, args):
        """The run at 1, 2 and 8 threads and at the default count, all alike."""
        runs = {n: self.run_checked(args, env={"DIGLIST_THREADS": n})
                for n in ("1", "2", "8", None)}
        for threads, run in runs.items():
            self.assertEqual(run, runs["1"], "%s threads" % (threads or "the default"))
        return runs["1"]

    def test_mixed_folder(self):
        expected = {}
        for i in range(400):
            # Empty files among the others give a message each, in their turn; each file a
            # time of its own, so that a line given another's shows.
            size = 0 if i % 37 == 0 else (i * 7919) % 70000
            name = "f%03d.dat" % i
            path = self.put(name, bytes([i % 251]) * size, mtime=(1_600_000_000 + i * 3607) * 10**9)
            if size:
                expected[name.lower()] = line(path)
        # Twins: the first the directory gives is listed, the other refused.
        self.put("Same.dat", b"first")
        self.put("SAME.dat", b"second")
        first = next(n for n in os.listdir(self.dir) if n.lower() == "same.dat")
        expected["same.dat"] = line(os.path.join(self.dir, first))
        if harness.TARGET == "windows":
            # Beyond the code page: both print as "?.dat" and both are listed.
            self.put("\u4e2d.dat", b"zhong")
            self.put("\u6587.dat", b"wen")
        else:
            os.mkfifo(os.path.join(self.dir, "fifo.dat"))
            os.symlink("nowhere", os.path.join(self.dir, "dangling.dat"))
            os.symlink("f001.dat", os.path.join(self.dir, "link-to-file.dat"))
            os.symlink("dir.dat", os.path.join(self.dir, "link-to-folder.dat"))
            listener = socket.socket(socket.AF_UNIX)
            self.addCleanup(listener.close)
            listener.bind(os.path.join(self.dir, "socket.dat"))
            # Names that print alike: both "a?b.dat", both listed, beside a real one.
            for raw in (b"a\x01b.dat", b"a\x02b.dat", b"a?b.dat"):
                with open(os.path.join(os.fsencode(self.dir), raw), "wb") as f:
                    f.write(raw)
        os.mkdir(os.path.join(self.dir, "dir.dat"))
        code, out, err = self.same_at_every_count(["*.dat"])
        self.assertEqual(code, 0)
        lines = out.splitlines(keepends=True)
        got = {ln[78:-2].decode("utf-8", "replace").lower(): ln for ln in lines}
        for name, expected_line in expected.items():
            self.assertEqual(got.get(name), expected_line, name)
        if harness.TARGET != "windows":
            self.assertEqual(got["link-to-file.dat"][:78], expected["f001.dat"][:78])
            self.assertEqual(sum(1 for ln in lines if ln.endswith(b"  a?b.dat\r\n")), 3)
            self.assertNotIn("fifo.dat", got)
            self.assertNotIn("socket.dat", got)
            self.assertNotIn("link-to-folder.dat", got)
        self.assertGreaterEqual(err.count(b"\r\n"), 2 * 11)

    def test_name_message_before_the_files_own(self):
        # An empty file whose name holds a control byte: its name's message, then the
        # mapping's, on every count of threads.
        self.skipUnlessLinux()
        for i in range(40):
            self.put("f%02d.dat" % i, b"x" * (i + 1))
        self.put("\x01e.dat")
        code, out, err = self.run_checked(["*.dat"], env={"DIGLIST_THREADS": "1"})
        for threads in ("2", "4", "8"):
            self.assertEqual(self.run_checked(["*.dat"], env={"DIGLIST_THREADS": threads}),
                             (code, out, err), threads)
        self.assertEqual(code, 0)
        self.assertTrue(err.startswith(INVALID_NAME_MESSAGE), err)
        self.assertRegex(err[len(INVALID_NAME_MESSAGE):], ONE_MESSAGE)
        self.assertIn(b"cannot be mapped", err[len(INVALID_NAME_MESSAGE):])

    def test_many_small_files_past_the_window(self):
        for i in range(3000):
            self.put("s%04d.txt" % i, b"%d" % i * (1 + i % 50))
        code, out, err = self.same_with_one_and_eight(["*.txt"])
        self.assertEqual((code, err, out.count(b"\r\n")), (0, b"", 3000))

    def test_views_that_fit_only_one_at_a_time(self):
        # Three views at once do not fit: the 32-bit program's address space under Wine, a
        # lowered one natively. A view refused beside the others is tried again alone.
        limits = None
        if harness.TARGET == "windows":
            if "x86" not in os.environ.get("DIGLIST_WINDOWS_ARCH", ""):
                self.skipTest("a 64-bit process has room for all three")
            size = 500 << 20
        else:
            if "ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ:
                self.skipTest("a sanitizer's shadow memory does not fit a lowered address space")
            if harness.EMULATOR:
                self.skipTest("an emulator's own reservations do not fit a lowered address space")
            import resource
            size = 200 << 20
            limits = [(resource.RLIMIT_AS, 420 << 20)]
        for i in range(3):
            with open(os.path.join(self.dir, "v%d.bin" % i), "wb") as f:
                f.truncate(size + i)
        runs = {}
        for threads in ("1", "8"):
            runs[threads] = self.run_checked(
                ["*.bin"], env={"DIGLIST_THREADS": threads}, timeout=600, limits=limits)
        self.assertEqual(runs["8"], runs["1"])
        code, out, err = runs["1"]
        self.assertEqual((code, err, out.count(b"\r\n")), (0, b"", 3))

    def test_large_files_spread_over_the_workers(self):
        for i in range(6):
            with open(os.path.join(self.dir, "big%d.bin" % i), "wb") as f:
                f.truncate((8 << 20) + i)
                f.write(b"head%d" % i)
        code, out, err = self.same_with_one_and_eight(["*.bin"])
        self.assertEqual((code, err, out.count(b"\r\n")), (0, b"", 6))


class Collisions(Fixture):
    """Files built for a SHA-1 collision are listed with their true SHA-1 and named on standard
    error, in the report's order, whatever the threads; honest files, the collision of
    reduced-step SHA-1 among them, are not."""

    MESSAGE = b"%s: this file carries a SHA-1 collision attack; its SHA-1 does not identify it.\r\n"

    def test_attack_files_are_named_and_listed_and_honest_files_are_not(self):
        files = {name: harness.collision_file(name)
                 for name in harness.ATTACK_FILES + [harness.REDUCED_STEP_COLLISION]}
        block = bytes(range(64))
        files.update({
            "abc.txt": b"abc",
            "nist-448.txt": b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "million-a.txt": b"a" * 1000000,
            # Past the read limit, so mapped: zeros and 0xFF a block at a time, one block over
            # and over.
            "zeros.bin": bytes(3 << 20),
            "ones.bin": b"\xff" * ((2 << 20) + 5),
            "blocks.bin": block * 40000,
            # The attack's bytes inside a larger file (a name the report sorts first): named too.
            "AAA-embedded.bin": harness.collision_file("shattered-2.pdf") +
                                bytes(1 << 20),
        })
        for name, data in files.items():
            self.put(name, data)
        order = sorted(files, key=str.lower)
        named = [n for n in order if n in harness.ATTACK_FILES or n == "AAA-embedded.bin"]
        for threads in ("1", "8"):
            with self.subTest(threads=threads):
                code, out, err = self.run_checked(["*"], env={"DIGLIST_THREADS": threads})
                self.assertEqual(code, 0)
                self.assertEqual(out, b"".join(line(os.path.join(self.dir, n)) for n in order))
                self.assertEqual(err, b"".join(self.MESSAGE % n.encode() for n in named))
        # The twins of each pair keep one digest: the report says so, the message says why.
        digests = {n: hashlib.sha1(d).hexdigest() for n, d in files.items()}
        self.assertEqual(digests["shattered-1.pdf"], digests["shattered-2.pdf"])
        self.assertEqual(digests["sha-mbles-1.bin"], digests["sha-mbles-2.bin"])

    def test_a_name_with_controls_is_named_as_the_report_shows_it(self):
        self.skipUnlessLinux()
        self.put("bad\nname.pdf", harness.collision_file("shattered-1.pdf"))
        code, out, err = self.run_checked(["*"])
        self.assertEqual(code, 0)
        self.assertTrue(out.endswith(b"  bad?name.pdf\r\n"), out)
        self.assertEqual(err, INVALID_NAME_MESSAGE + self.MESSAGE % b"bad?name.pdf")


class ViewSizes(Fixture):
    """Files on both sides of the size up to which a file is read rather than mapped, and of a
    mapped window's edges: each digest is the file's, with one thread and with eight."""

    READ_LIMIT = 1 << 20

    @staticmethod
    def window_bytes():
        if harness.TARGET == "windows" and "x86" in os.environ.get("DIGLIST_WINDOWS_ARCH", ""):
            return 64 << 20
        return 256 << 20

    @staticmethod
    def expected_line(path):
        digest = hashlib.sha1()
        with open(path, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 24), b""):
                digest.update(chunk)
        st = os.stat(path)
        return b"%12d  %s  %s  %s\r\n" % (
            st.st_size, local_fields(st.st_mtime_ns, TZ_FIXED).encode(),
            digest.hexdigest().upper().encode(), os.path.basename(path).encode())

    @staticmethod
    def pattern(seed, size):
        return bytes((i * 7 + i // 4096 + seed * 13) & 0xFF for i in range(size))

    def check(self, paths):
        expected = [self.expected_line(p) for p in sorted(paths, key=lambda p: p.lower())]
        runs = {n: self.run_checked(["*.bin"], env={"DIGLIST_THREADS": n}, timeout=600)
                for n in ("1", "8")}
        for threads, (code, out, err) in runs.items():
            self.assertEqual((code, err), (0, b""), threads)
            self.assertEqual(out.splitlines(keepends=True), expected, threads)

    def test_sizes_around_the_read_limit(self):
        # In name order the sizes go down, so that a file read after a larger one shows any
        # of the larger one's bytes it were given.
        limit = self.READ_LIMIT
        sizes = [limit + 4097, limit + 1, limit, limit - 1, limit // 2, 4097, 4096, 100, 1]
        self.check([self.put("r%02d.bin" % i, self.pattern(i, size))
                    for i, size in enumerate(sizes)])

    def test_sizes_around_a_window_edge(self):
        # Sparse, but for bytes of their own around each window's edge and at the end, where a
        # window off by a page would read others.
        window = self.window_bytes()
        paths = []
        for i, size in enumerate([window - 1, window, window + 1, 2 * window + 4097]):
            path = os.path.join(self.dir, "w%d.bin" % i)
            with open(path, "wb") as f:
                f.truncate(size)
                for edge in list(range(window, size, window)) + [size]:
                    start = max(0, edge - 12288)
                    f.seek(start)
                    f.write(self.pattern(i * 16 + edge // window, min(size, edge + 12288) - start))
            paths.append(path)
        self.check(paths)


class LargeFiles(Fixture):
    def test_files_of_3_and_over_4_gib_are_digested_whole(self):
        # Beyond what a 32-bit process's address space could map whole: it maps them a window
        # at a time. Sparse, with bytes of their own at the end.
        sizes = {"huge.bin": 5 * 1024**3 + 17, "large.bin": 3 * 1024**3 + 5}
        expected = []
        for name in sorted(sizes):
            path = os.path.join(self.dir, name)
            size = sizes[name]
            with open(path, "wb") as f:
                f.truncate(size - 4)
                f.seek(size - 4)
                f.write(b"tail")
            os.utime(path, ns=(10**18, 10**18))
            digest = hashlib.sha1()
            with open(path, "rb") as f:
                for chunk in iter(lambda: f.read(1 << 24), b""):
                    digest.update(chunk)
            expected.append(b"%12d  %s  %s  %s\r\n" % (
                size, local_fields(10**18, TZ_FIXED).encode(),
                digest.hexdigest().upper().encode(), name.encode()))
        code, out, err = self.run_checked(["*.bin"], self.dir, timeout=600)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out, b"".join(expected))


class ManyFiles(Fixture):
    """More files than the record list's first 2,048 slots, also under lowered limits, so that
    a list that stops growing, or a handle, a view or a search that is never let go of, loses
    files that these runs expect."""

    def make(self, count, big_every=0, big_size=0):
        paths = []
        for i in range(count):
            size = big_size + i if big_every and i % big_every == 0 else 1 + i * 37 % 9000
            data = (b"%06d" % i) * (size // 6 + 1)
            paths.append(self.put("f%05d.dat" % i, data[:size]))
        return paths

    def expect_all(self, paths, limits=None, timeout=TIMEOUT, env=None):
        code, out, err = run_program(["*.dat"], self.dir, timeout=timeout, limits=limits, env=env)
        self.assertEqual(err, b"")
        expected = [line(p) for p in sorted(paths, key=lambda p: os.path.basename(p).lower())]
        got = out.splitlines(keepends=True)
        self.assertEqual(len(got), len(expected))
        self.assertEqual(out, b"".join(expected))
        self.assertEqual(code, 0)

    def skip_limits_unless_plain_linux(self):
        self.skipUnlessLinux()
        # The sanitizers reserve terabytes of address space for themselves.
        if "ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ:
            self.skipTest("a sanitizer's shadow memory does not fit a lowered address space")
        # Under an emulator the limit is its process's, whose translated code alone may take
        # more address space than the limit gives.
        if harness.EMULATOR:
            self.skipTest("an emulator's own reservations do not fit a lowered address space")

    def test_more_files_than_the_lists_first_capacity(self):
        self.expect_all(self.make(5000))

    def test_under_a_lowered_open_files_limit(self):
        self.skipUnlessLinux()
        import resource
        # At the default thread count, natively and under the sanitizers: the workers' opens
        # that find no descriptor left are taken again alone.
        self.expect_all(self.make(3000, big_every=300, big_size=300_000),
                        [(resource.RLIMIT_NOFILE, 16)])

    def test_under_a_lowered_address_space_limit(self):
        # Files above the read limit are mapped: forty of 12 MiB would need 480 MiB of
        # address space if their views were never released.
        self.skip_limits_unless_plain_linux()
        import resource
        self.expect_all(self.make(2400, big_every=60, big_size=12 << 20),
                        [(resource.RLIMIT_AS, 256 << 20)])


    def test_files_larger_than_the_address_space_has_room_for_a_window(self):
        # Under 200 MiB of address space a 256 MiB window never fits: each file is mapped in
        # smaller ones, on one thread and on eight, and none is left out.
        self.skip_limits_unless_plain_linux()
        import resource
        paths = []
        for i in range(3):
            path = os.path.join(self.dir, "f%d.dat" % i)
            with open(path, "wb") as f:
                f.truncate((600 << 20) + i)
                f.write(b"head%d" % i)
                f.seek(-4, os.SEEK_END)
                f.write(b"tail")
            paths.append(path)
        for threads in ("1", "8"):
            with self.subTest(threads=threads):
                self.expect_all(paths, [(resource.RLIMIT_AS, 200 << 20)], timeout=600,
                                env={"DIGLIST_THREADS": threads})

def main():
    global USAGE_SCREEN
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, type=harness.program)
    parser.add_argument("--usage-screen", required=True, type=harness.program)
    _, rest = harness.parse(parser, unittest_args=True)
    code, screen, err = harness.run(harness.command(harness.OPTIONS.usage_screen), None)
    if code != 0:
        sys.exit("the usage screen's printer failed (%d): %r" % (code, err))
    USAGE_SCREEN = screen.replace(b"\n", b"\r\n")
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
