#!/usr/bin/env python3
"""End-to-end tests of diglist-check: reports made by the built diglist (and
by hand, where a report must be odd) checked against fixture directories,
with standard output, standard error and exit status checked byte for byte.

Usage: run_check_e2e.py --diglist PROGRAM --check PROGRAM [--emulator RUNNER]
                        [--target linux|windows] [TestCase ...]
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

DIGLIST = None
CHECK = None
EMULATOR = []
TARGET = "linux"
TIMEOUT = 120

# Fixed zones in POSIX form: one an hour east of the other, as summer time is
# of winter time, and one a quarter hour off.
TZ_WINTER = "CET-1"
TZ_SUMMER = "CEST-2"
TZ_ODD = "XST-1:07"
MTIME = 1_700_000_000 * 10**9


# Wine takes the ANSI code page from the locale: C.UTF-8 gives 1252 and UTF-8
# file names whatever the machine's locale. The Linux programs read none.
LOCALE = "C.UTF-8"


def run(program, args, cwd, tz=TZ_WINTER, stdin=None, stdout=subprocess.PIPE):
    env = dict(os.environ, TZ=tz, LC_ALL=LOCALE)
    proc = subprocess.run(EMULATOR + [program] + list(args), cwd=cwd, env=env,
                          input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL,
                          stdout=stdout, stderr=subprocess.PIPE, timeout=TIMEOUT)
    return proc.returncode & 0xFF, proc.stdout, proc.stderr


def verdicts(*pairs):
    """The checker's lines for (name, verdict) pairs, as text mode writes them."""
    return b"".join(b"%s: %s\r\n" % (name.encode(), verdict.encode()) for name, verdict in pairs)


def summary(changed, missing, new, unread=0):
    text = b"diglist-check: WARNING: %d changed, %d missing, %d new" % (changed, missing, new)
    if unread:
        text += b", %d report line%s not read" % (unread, b"" if unread == 1 else b"s")
    return text + b"\r\n"


class Fixture(unittest.TestCase):
    """A fresh directory with a few files, and a report of them in another."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="diglist-check-e2e-")
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)
        self.dir = os.path.join(self.top, "files")
        os.mkdir(self.dir)
        self.put("a.txt", b"alpha")
        self.put("B.txt", b"bravo" * 100)
        self.put("_c.dat", b"charlie")
        os.mkdir(os.path.join(self.dir, "sub.txt"))
        self.saved = os.path.join(self.top, "report.txt")

    def put(self, name, data, mtime=MTIME):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, ns=(mtime, mtime))
        return path

    def report(self, args=(), tz=TZ_WINTER, path=None):
        """Saves what diglist prints for the folder now; returns its bytes."""
        code, out, err = run(DIGLIST, args, self.dir, tz)
        self.assertEqual(code, 0, err)
        with open(path or self.saved, "wb") as f:
            f.write(out)
        return out

    def check(self, args, tz=TZ_WINTER, stdin=None, cwd=None):
        return run(CHECK, args, cwd or self.dir, tz, stdin)

    def assertCheck(self, args, expected_out, expected_err=b"", expected_code=0, **kw):
        code, out, err = self.check(args, **kw)
        self.assertEqual(out, expected_out)
        self.assertEqual(err, expected_err)
        self.assertEqual(code, expected_code)

    def skipUnlessLinux(self):
        if TARGET != "linux":
            self.skipTest("needs the Linux file system or devices")


ALL_OK = verdicts(("_c.dat", "OK"), ("a.txt", "OK"), ("B.txt", "OK"))


class Verdicts(Fixture):
    def test_unchanged_folder_checks_ok(self):
        self.report()
        self.assertCheck([self.saved], ALL_OK)
        self.assertCheck([self.saved, "*.*"], ALL_OK)
        self.assertCheck(["--quiet", self.saved], b"")

    def test_changed_missing_and_new(self):
        self.report()
        self.put("a.txt", b"ALPHA")  # same size, other digest
        os.remove(os.path.join(self.dir, "_c.dat"))
        self.put("d.txt", b"delta")
        self.put("B.txt", b"bravo" * 100 + b"!", mtime=MTIME)  # other size
        lines = [("_c.dat", "MISSING"), ("a.txt", "CHANGED"), ("B.txt", "CHANGED"),
                 ("d.txt", "NEW")]
        cases = [
            ([], lines, summary(2, 1, 1), 1),
            (["--quiet"], lines, summary(2, 1, 1), 1),
            (["--status"], [], b"", 1),
            (["--ignore-new"], lines[:3], summary(2, 1, 0), 1),
            (["--ignore-missing"], lines[1:], summary(2, 0, 1), 1),
            (["--ignore-new", "--ignore-missing", "--quiet"], lines[1:3], summary(2, 0, 0), 1),
        ]
        for options, expected, err, code in cases:
            with self.subTest(options=options):
                self.assertCheck(options + [self.saved], verdicts(*expected), err, code)

    def test_ignore_options_alone_can_make_it_pass(self):
        self.report()
        os.remove(os.path.join(self.dir, "_c.dat"))
        self.put("d.txt", b"delta")
        self.assertCheck(["--ignore-new", "--ignore-missing", self.saved],
                         verdicts(("a.txt", "OK"), ("B.txt", "OK")))

    def test_names_are_matched_as_the_list_matches_them(self):
        self.report()
        os.rename(os.path.join(self.dir, "a.txt"), os.path.join(self.dir, "A.TXT"))
        # A-Z fold, so the renamed file is the one in the report.
        self.assertCheck([self.saved], ALL_OK)

    def test_pattern_and_directory_part(self):
        self.report(["*.txt"])
        self.assertCheck([self.saved, "*.txt"], verdicts(("a.txt", "OK"), ("B.txt", "OK")))
        # The same report against every file: the others are new.
        self.assertCheck([self.saved], verdicts(("_c.dat", "NEW"), ("a.txt", "OK"),
                                                ("B.txt", "OK")), summary(0, 0, 1), 1)
        self.assertCheck([self.saved, "files/*.txt"], verdicts(("a.txt", "OK"), ("B.txt", "OK")),
                         cwd=self.top)

    def test_report_from_standard_input(self):
        data = self.report()
        self.assertCheck(["-"], ALL_OK, stdin=data)

    def test_report_saved_in_the_folder_it_lists(self):
        # As "diglist > sums.txt" does it: the shell makes the file empty
        # before diglist lists it, so diglist leaves it out with a message.
        inside = os.path.join(self.dir, "sums.txt")
        with open(inside, "wb"):
            pass
        code, out, err = run(DIGLIST, [], self.dir)
        with open(inside, "wb") as f:
            f.write(out)
        self.assertCheck(["sums.txt"], ALL_OK)
        # Read from standard input it is a file like any other.
        code, out, err = self.check(["-"], stdin=out)
        self.assertIn(b"sums.txt: NEW\r\n", out)
        self.assertEqual(code, 1)

    def test_files_that_cannot_be_digested_have_the_same_messages(self):
        self.put("empty.txt", b"")
        saved = self.report()
        code, out, err = self.check([self.saved])
        self.assertEqual((code, out), (0, ALL_OK))
        _, _, listed = run(DIGLIST, [], self.dir)
        self.assertEqual(err, listed)
        self.assertRegex(err, rb"\A[^\r\n]+\r\r\n: [^\r\n]+\r\n\Z")
        self.assertNotIn(b"empty.txt", saved)

    def test_names_shown_alike_are_paired_in_order(self):
        # Beyond the Windows program's code page both names print as "?.txt",
        # each with a message, in diglist's report and in the check alike.
        names = ["\u4e2d.txt", "\u65e5.txt"]
        for name in names:
            self.put(name, name.encode() * 2)
        self.report()
        if TARGET == "windows":
            before, after, inexact = [("?.txt", "OK")] * 2, [], 2
        else:
            before, after, inexact = [], [(name, "OK") for name in names], 0
        code, out, err = self.check([self.saved])
        self.assertEqual((code, out), (0, verdicts(*before) + ALL_OK + verdicts(*after)))
        self.assertRegex(err, rb"\A(?:[^\r\n]+\r\r\n: [^\r\n]+\r\n){%d}\Z" % inexact)
        # One of them changed: one CHANGED line, whichever it shows as.
        self.put(names[1], names[0].encode() * 2)
        code, out, err = self.check(["--quiet", self.saved])
        self.assertEqual(code, 1)
        shown = "?.txt" if TARGET == "windows" else names[1]
        self.assertEqual(out, verdicts((shown, "CHANGED")))
        self.assertTrue(err.endswith(summary(1, 0, 0)), err)


class TimeZones(Fixture):
    def test_summer_report_checked_in_winter_is_all_ok(self):
        summer = self.report(tz=TZ_SUMMER)
        winter = run(DIGLIST, [], self.dir, TZ_WINTER)[1]
        self.assertNotEqual(summer, winter)  # every line's time differs
        self.assertCheck([self.saved], ALL_OK, tz=TZ_WINTER)
        self.assertCheck(["--quick", self.saved], ALL_OK, tz=TZ_WINTER)

    def test_quick_trusts_a_zone_shift_and_digests_any_other(self):
        self.report(tz=TZ_SUMMER)
        # Changed, of the same size and time: a zone shift away from the
        # report's time, --quick trusts it; seven minutes off, it digests it.
        self.put("a.txt", b"ALPHA")
        self.assertCheck(["--quick", self.saved], ALL_OK, tz=TZ_WINTER)
        self.assertCheck(["--quick", self.saved],
                         verdicts(("_c.dat", "OK"), ("a.txt", "CHANGED"), ("B.txt", "OK")),
                         summary(1, 0, 0), 1, tz=TZ_ODD)


class Quick(Fixture):
    def test_touched_file_is_digested_and_ok(self):
        self.report()
        self.put("a.txt", b"alpha", mtime=MTIME + 7 * 10**9)
        for options in ([], ["--quick"]):
            with self.subTest(options=options):
                self.assertCheck(options + [self.saved], ALL_OK)

    def test_touched_and_changed_file_is_caught(self):
        self.report()
        self.put("a.txt", b"ALPHA", mtime=MTIME + 10**9)
        changed = verdicts(("_c.dat", "OK"), ("a.txt", "CHANGED"), ("B.txt", "OK"))
        self.assertCheck(["--quick", self.saved], changed, summary(1, 0, 0), 1)

    def test_change_that_keeps_size_and_time_is_missed_only_by_quick(self):
        self.report()
        self.put("a.txt", b"ALPHA")
        self.assertCheck([self.saved],
                         verdicts(("_c.dat", "OK"), ("a.txt", "CHANGED"), ("B.txt", "OK")),
                         summary(1, 0, 0), 1)
        self.assertCheck(["--quick", self.saved], ALL_OK)


def utf16(text):
    return b"\xff\xfe" + text.decode("latin-1").encode("utf-16-le")


class Encodings(Fixture):
    def test_line_ends_and_marks(self):
        crlf = self.report()
        lf = crlf.replace(b"\r\n", b"\n")
        forms = {
            "CR LF": crlf,
            "LF": lf,
            "UTF-8 with its mark, CR LF": b"\xef\xbb\xbf" + crlf,
            "UTF-8 with its mark, LF": b"\xef\xbb\xbf" + lf,
            "UTF-16LE with its mark (PowerShell's >)": utf16(crlf),
            "UTF-16LE, LF": utf16(lf),
            "no line end at the end": crlf[:-2],
        }
        for what, data in forms.items():
            with self.subTest(form=what):
                with open(self.saved, "wb") as f:
                    f.write(data)
                self.assertCheck([self.saved], ALL_OK)
                self.assertCheck(["-"], ALL_OK, stdin=data)

    def test_usage_screen_and_empty_file_are_reports_of_nothing(self):
        _, usage, _ = run(DIGLIST, ["-h"], self.dir)
        everything_new = verdicts(("_c.dat", "NEW"), ("a.txt", "NEW"), ("B.txt", "NEW"))
        for what, data in (("usage screen", usage), ("UTF-16 usage screen", utf16(usage)),
                           ("empty", b"")):
            with self.subTest(report=what):
                with open(self.saved, "wb") as f:
                    f.write(data)
                self.assertCheck([self.saved], everything_new, summary(0, 0, 3), 1)


class Malformed(Fixture):
    def test_malformed_lines_are_named_and_the_check_goes_on(self):
        lines = self.report().split(b"\r\n")
        damaged = [lines[0], b"not a report line", lines[1][:40], lines[2], b"", b"\x00\xff"]
        with open(self.saved, "wb") as f:
            f.write(b"\r\n".join(damaged))
        # Line 3 held a.txt: it now shows as new.
        code, out, err = self.check([self.saved])
        self.assertEqual(out, verdicts(("_c.dat", "OK"), ("a.txt", "NEW"), ("B.txt", "OK")))
        name = self.saved.encode()
        self.assertEqual(err, b"".join(
            b"diglist-check: %s: line %d: not a line of a diglist report\r\n" % (name, n)
            for n in (2, 3, 6)) + summary(0, 0, 1, 3))
        self.assertEqual(code, 2)

    def test_a_line_twice_is_named(self):
        data = self.report()
        first = data.split(b"\r\n")[0]
        with open(self.saved, "wb") as f:
            f.write(data + first.upper().replace(b"_C.DAT", b"_c.DAT") + b"\r\n")
        code, out, err = self.check([self.saved])
        self.assertEqual(out, ALL_OK)
        self.assertIn(b"line 4: the name is on an earlier line already", err)
        self.assertEqual(code, 2)

    def test_a_name_with_a_line_feed_checks_clean(self):
        # Printed as "x?y" on one line, read back and paired with the
        # listing's "x?y", so an unchanged folder checks clean.
        self.skipUnlessLinux()
        self.put("x\ny", b"xy")
        self.report()
        code, out, err = self.check([self.saved])
        self.assertEqual(out, verdicts(("_c.dat", "OK"), ("a.txt", "OK"), ("B.txt", "OK"),
                                       ("x?y", "OK")))
        self.assertNotIn(b"not a line", err)
        self.assertEqual(code, 0)


class Refusals(Fixture):
    def test_command_line_trouble_exits_2_with_the_usage_line(self):
        self.report()
        for args in ([], ["--nonsense", self.saved], [self.saved, "*", "extra"], ["-x"]):
            with self.subTest(args=args):
                code, out, err = self.check(args)
                self.assertEqual((code, out), (2, b""))
                self.assertIn(b"Usage: diglist-check [options] REPORT [wildcards]\r\n", err)

    def test_help_and_version(self):
        for args in (["-h"], ["--help"], ["--version"]):
            with self.subTest(args=args):
                code, out, err = self.check(args)
                self.assertEqual((code, err), (0, b""))
                self.assertTrue(out.endswith(b"\r\n") and b"diglist-check" in out, out)
                self.assertNotIn(b"\n", out.replace(b"\r\n", b""))

    def test_options_end_and_a_pattern_like_an_option(self):
        self.put("-dash", b"dash")
        self.report(["-dash"])
        self.assertCheck(["--", self.saved, "-dash"], verdicts(("-dash", "OK")))

    def test_unreadable_report_and_refused_pattern(self):
        code, out, err = self.check([os.path.join(self.top, "none.txt")])
        self.assertEqual((code, out), (2, b""))
        self.assertIn(b"none.txt", err)
        self.report()
        code, out, err = self.check([self.saved, "*" * 260])
        self.assertEqual((code, out), (2, b""))
        self.assertRegex(err, rb"\A[^\r\n]+\r\r\n: [^\r\n]+\r\n\Z")
        self.assertEqual(sorted(os.listdir(self.top)), ["files", "report.txt"])

    def test_output_that_cannot_be_written_is_trouble(self):
        self.skipUnlessLinux()
        self.report()
        # The system's message for the failed write, once, as diglist gives it.
        for args in ([self.saved], ["--help"], ["--version"]):
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    code, _, err = run(CHECK, args, self.dir, stdout=full)
                self.assertEqual(code, 2)
                self.assertRegex(err, rb"\A[^\r\n]+\r\r\n: [^\r\n]+\r\n\Z")
        with open("/dev/full", "wb") as full:
            code, out, err = run(CHECK, ["--status", self.saved], self.dir, stdout=full)
        self.assertEqual((code, err), (0, b""))

    def test_nothing_is_written_to_the_folders(self):
        self.report()
        before = sorted(os.listdir(self.dir))
        self.check([self.saved])
        self.check(["--quick", self.saved, "missing/*"])
        self.assertEqual(sorted(os.listdir(self.dir)), before)


def main():
    global DIGLIST, CHECK, EMULATOR, TARGET
    parser = argparse.ArgumentParser()
    parser.add_argument("--diglist", required=True)
    parser.add_argument("--check", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--target", default="linux", choices=["linux", "windows"])
    args, rest = parser.parse_known_args()
    DIGLIST = os.path.abspath(args.diglist)
    CHECK = os.path.abspath(args.check)
    EMULATOR = shlex.split(args.emulator)
    if EMULATOR and os.path.exists(EMULATOR[0]):
        # The programs run in the fixture directories.
        EMULATOR[0] = os.path.abspath(EMULATOR[0])
    TARGET = args.target
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
