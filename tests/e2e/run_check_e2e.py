#!/usr/bin/env python3
"""End-to-end tests of diglist-check: reports made by the built diglist (and
by hand, where a report must be odd) checked against fixture directories,
with standard output, standard error and exit status checked byte for byte.

Usage: run_check_e2e.py --diglist PROGRAM --check PROGRAM [--emulator RUNNER]
                        [--target linux|windows] [TestCase ...]
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "harness"))
import diglist_harness as harness  # noqa: E402
from diglist_harness import (INVALID_NAME_MESSAGE, check_message, exit_status,  # noqa: E402
                             said, shown_name as shown, tree_state)

# Fixed zones in POSIX form: one an hour east of the other, as summer time is
# of winter time, and one a quarter hour off.
TZ_WINTER = "CET-1"
TZ_SUMMER = "CEST-2"
TZ_ODD = "XST-1:07"
MTIME = 1_700_000_000 * 10**9


def run(program, args, cwd, tz=TZ_WINTER, stdin=None, stdout=subprocess.PIPE, env=None,
        timeout=harness.TIMEOUT):
    code, out, err = harness.run(harness.command(program, args), cwd, tz, stdin=stdin,
                                 stdout=stdout, env=env, timeout=timeout)
    if program == check() and said(out + err) != out + err:
        raise AssertionError("a CR in the checker's output on Linux: %r %r" % (out, err))
    return exit_status(code), out, err


def diglist():
    return harness.OPTIONS.diglist


def check():
    return harness.OPTIONS.check


def verdicts(*pairs):
    """The checker's lines for (name, verdict) pairs, as text mode writes them (said() gives
    them as the checker writes them)."""
    return b"".join(b"%s: %s\r\n" % (name.encode(), verdict.encode()) for name, verdict in pairs)


def summary(changed, missing, new, unread=0, unreadable=0, unchecked=0, collisions=0):
    text = b"diglist-check: WARNING: %d changed, " % changed
    if collisions:
        text += b"%d collision%s, " % (collisions, b"" if collisions == 1 else b"s")
    text += b"%d missing" % missing
    if unreadable:
        text += b", %d unreadable" % unreadable
    text += b", %d new" % new
    if unchecked:
        text += b", %d not checked" % unchecked
    if unread:
        text += b", %d report line%s not read" % (unread, b"" if unread == 1 else b"s")
    return text + b"\r\n"


class Fixture(harness.Fixture):
    """A fresh directory with a few files, and a report of them in another."""

    PREFIX = "diglist-check-e2e-"
    LINUX_ONLY = "needs the Linux file system or devices"

    def setUp(self):
        super().setUp()
        self.top = self.dir
        self.dir = os.path.join(self.top, "files")
        os.mkdir(self.dir)
        self.put("a.txt", b"alpha")
        self.put("B.txt", b"bravo" * 100)
        self.put("_c.dat", b"charlie")
        os.mkdir(os.path.join(self.dir, "sub.txt"))
        self.saved = os.path.join(self.top, "report.txt")

    def put(self, name, data, mtime=MTIME):
        return super().put(name, data, mtime)

    def report(self, args=(), tz=TZ_WINTER, path=None, timeout=harness.TIMEOUT):
        """Saves what diglist prints for the folder now; returns its bytes."""
        code, out, err = run(diglist(), args, self.dir, tz, timeout=timeout)
        self.assertEqual(code, 0, err)
        with open(path or self.saved, "wb") as f:
            f.write(out)
        return out

    def check(self, args, tz=TZ_WINTER, stdin=None, cwd=None, timeout=harness.TIMEOUT):
        return run(check(), args, cwd or self.dir, tz, stdin, timeout=timeout)

    def assertCheck(self, args, expected_out, expected_err=b"", expected_code=0, **kw):
        code, out, err = self.check(args, **kw)
        self.assertEqual(out, said(expected_out))
        self.assertEqual(err, said(expected_err))
        self.assertEqual(code, expected_code)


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
        code, out, err = run(diglist(), [], self.dir)
        with open(inside, "wb") as f:
            f.write(out)
        self.assertCheck(["sums.txt"], ALL_OK)
        # Read from standard input it is a file like any other.
        code, out, err = self.check(["-"], stdin=out)
        self.assertIn(said(b"sums.txt: NEW\r\n"), out)
        self.assertEqual(code, 1)

    def test_files_that_cannot_be_digested_have_the_same_messages(self):
        self.put("empty.txt", b"")
        saved = self.report()
        code, out, err = self.check([self.saved])
        self.assertEqual((code, out), (0, said(ALL_OK)))
        _, _, listed = run(diglist(), [], self.dir)
        self.assertEqual(err, said(listed))
        self.assertRegex(err, check_message())
        self.assertNotIn(b"empty.txt", saved)

    def test_names_shown_alike_are_paired_in_order(self):
        # Beyond the Windows program's code page both names print as "?.txt",
        # each with a message, in diglist's report and in the check alike.
        names = ["\u4e2d.txt", "\u65e5.txt"]
        for name in names:
            self.put(name, name.encode() * 2)
        self.report()
        if harness.TARGET == "windows":
            before, after, inexact = [("?.txt", "OK")] * 2, [], 2
        else:
            before, after, inexact = [], [(name, "OK") for name in names], 0
        code, out, err = self.check([self.saved])
        self.assertEqual((code, out), (0, said(verdicts(*before) + ALL_OK + verdicts(*after))))
        self.assertRegex(err, rb"\A(?:[^\r\n]+%s: [^\r\n]+%s){%d}\Z"
                         % (said(b"\r\r\n"), said(b"\r\n"), inexact))
        # One of them changed: one CHANGED line, whichever it shows as.
        self.put(names[1], names[0].encode() * 2)
        code, out, err = self.check(["--quiet", self.saved])
        self.assertEqual(code, 1)
        shown = "?.txt" if harness.TARGET == "windows" else names[1]
        self.assertEqual(out, said(verdicts((shown, "CHANGED"))))
        self.assertTrue(err.endswith(said(summary(1, 0, 0))), err)


class TimeZones(Fixture):
    def test_summer_report_checked_in_winter_is_all_ok(self):
        summer = self.report(tz=TZ_SUMMER)
        winter = run(diglist(), [], self.dir, TZ_WINTER)[1]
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


def utf16(text, big_endian=False):
    """The 8-bit text as UTF-16 after its mark, a unit a byte."""
    return (b"\xfe\xff" + text.decode("latin-1").encode("utf-16-be") if big_endian
            else b"\xff\xfe" + text.decode("latin-1").encode("utf-16-le"))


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
            "UTF-16BE with its mark": utf16(crlf, big_endian=True),
            "no line end at the end": crlf[:-2],
        }
        for what, data in forms.items():
            with self.subTest(form=what):
                with open(self.saved, "wb") as f:
                    f.write(data)
                self.assertCheck([self.saved], ALL_OK)
                self.assertCheck(["-"], ALL_OK, stdin=data)

    def test_a_long_name_beyond_ascii_first_in_a_utf16_report(self):
        # Its UTF-8 is longer than a report's name may be; in the code page the report is read
        # into, a byte a letter, it fits, and the line decides that the text is a report.
        if harness.TARGET != "windows":
            self.skipTest("a console code page of a byte a letter")
        line = "           5  2023-11-14  23:13:20  %s  %s\r\n" % ("A" * 40, "\u00e9" * 200)
        with open(self.saved, "wb") as f:
            f.write(b"\xff\xfe" + line.encode("utf-16-le"))
        code, out, err = self.check([self.saved, "*.none"])
        self.assertTrue(out.endswith(b": MISSING\r\n") and out.count(b"\n") == 1, out)
        self.assertEqual((code, err), (1, summary(0, 1, 0)))

    def test_usage_screen_and_empty_file_are_reports_of_nothing(self):
        _, usage, _ = run(diglist(), ["-h"], self.dir)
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
        self.assertEqual(out, said(verdicts(("_c.dat", "OK"), ("a.txt", "NEW"), ("B.txt", "OK"))))
        name = self.saved.encode()
        self.assertEqual(err, said(b"".join(
            b"diglist-check: %s: line %d: not a line of a diglist report\r\n" % (name, n)
            for n in (2, 3, 6)) + summary(0, 0, 1, 3)))
        self.assertEqual(code, 2)

    def test_a_text_of_damaged_lines_alone_is_trouble(self):
        # Lines a list was meant to hold (39 digits, a bad escape, a NUL in the name), and no
        # good one: no report of nothing, which would call every file NEW.
        damaged = [b"%s  a.txt" % (b"0" * 39), b"\\%s  bad\\escape" % (b"0" * 40),
                   b"%s  a\0b" % (b"0" * 40)]
        with open(self.saved, "wb") as f:
            f.write(b"# sums\n" + b"".join(line + b"\n" for line in damaged))
        name = self.saved.encode()
        self.assertCheck([self.saved], b"", b"".join(
            b"diglist-check: %s: line %d: not a line of a SHA-1 list or a diglist report\r\n"
            % (name, n) for n in (2, 3, 4)) + b"diglist-check: %s: no line is a line of a SHA-1"
            b" list or of a diglist report\r\n" % name, 2)

    def test_a_line_twice_is_named(self):
        data = self.report()
        first = data.split(b"\r\n")[0]
        with open(self.saved, "wb") as f:
            f.write(data + first.upper().replace(b"_C.DAT", b"_c.DAT") + b"\r\n")
        code, out, err = self.check([self.saved])
        self.assertEqual(out, said(ALL_OK))
        self.assertIn(b"line 4: the name is on an earlier line already", err)
        self.assertEqual(code, 2)

    def test_a_name_with_a_line_feed_checks_clean(self):
        # Printed as "x?y" on one line, read back and paired with the
        # listing's "x?y", so an unchanged folder checks clean.
        self.skipUnlessLinux()
        self.put("x\ny", b"xy")
        self.report()
        code, out, err = self.check([self.saved])
        self.assertEqual(out, said(verdicts(("_c.dat", "OK"), ("a.txt", "OK"), ("B.txt", "OK"),
                                            ("x?y", "OK"))))
        self.assertNotIn(b"not a line", err)
        self.assertEqual(code, 0)


class Refusals(Fixture):
    def test_command_line_trouble_exits_2_with_the_usage_line(self):
        self.report()
        for args in ([], ["--nonsense", self.saved], [self.saved, "*", "extra"], ["-x"]):
            with self.subTest(args=args):
                code, out, err = self.check(args)
                self.assertEqual((code, out), (2, b""))
                self.assertIn(said(b"Usage: diglist-check [options] REPORT [wildcards]\r\n"), err)

    def test_help_and_version(self):
        for args in (["-h"], ["--help"], ["--version"]):
            with self.subTest(args=args):
                code, out, err = self.check(args)
                self.assertEqual((code, err), (0, b""))
                self.assertTrue(out.endswith(said(b"\r\n")) and b"diglist-check" in out, out)
                self.assertNotIn(b"\n", out.replace(said(b"\r\n"), b""))

    def test_the_checking_options_of_sha1sum_are_taken_as_it_takes_them(self):
        # Each command line as sha1sum -c takes it, run by both on the same list.
        listed = os.path.join(self.top, "SHA1SUMS")
        with open(listed, "wb") as f:
            f.write(sha1_list(self.dir, ["a.txt", "B.txt"]) + b"junk\n")
        for options in (["-c"], ["--check"], ["-w"], ["--warn"], ["--strict"],
                        ["-c", "-w", "--strict"]):
            with self.subTest(options=options):
                peer = sha1sum_check(listed, self.dir, options)
                self.assertEqual(peer.stdout, b"a.txt: OK\nB.txt: OK\n", peer.stderr)
                code, out, err = self.check(options + [listed])
                self.assertEqual(meaning(out), meaning(peer.stdout), err)
                self.assertEqual(code, 2, err)  # the line of no list, named
                self.assertIn(b"SHA1SUMS: line 3: not a line of a SHA-1 list", err)

    def test_the_list_making_options_of_sha1sum_are_refused_by_name(self):
        self.report()
        for option in ("-b", "--binary", "-t", "--text", "--tag", "-z", "--zero"):
            with self.subTest(option=option):
                code, out, err = self.check([option, self.saved])
                self.assertEqual((code, out), (2, b""))
                self.assertTrue(err.startswith(said(
                    b"diglist-check: sha1sum makes lists with this option; diglist-check only"
                    b" checks them: '%s'\r\n" % option.encode())), err)

    def test_options_end_and_a_pattern_like_an_option(self):
        self.put("-dash", b"dash")
        self.report(["-dash"])
        self.assertCheck(["--", self.saved, "-dash"], verdicts(("-dash", "OK")))

    def test_unreadable_report_and_refused_pattern(self):
        code, out, err = self.check([os.path.join(self.top, "none.txt")])
        self.assertEqual((code, out), (2, b""))
        self.assertIn(b"none.txt", err)
        self.report()
        # Past PATH_MAX on Linux; the Windows programs take longer patterns than a command
        # line can carry.
        if harness.TARGET == "linux":
            code, out, err = self.check([self.saved, "*" * 4096])
            self.assertEqual((code, out), (2, b""))
            self.assertRegex(err, check_message())
        self.assertEqual(sorted(os.listdir(self.top)), ["files", "report.txt"])

    def test_output_that_cannot_be_written_is_trouble(self):
        self.skipUnlessLinux()
        self.report()
        # The system's message for the failed write, once, as diglist gives it.
        for args in ([self.saved], ["--help"], ["--version"]):
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    code, _, err = run(check(), args, self.dir, stdout=full)
                self.assertEqual(code, 2)
                self.assertRegex(err, check_message())
        with open("/dev/full", "wb") as full:
            code, out, err = run(check(), ["--status", self.saved], self.dir, stdout=full)
        self.assertEqual((code, err), (0, b""))

    def test_nothing_is_written_to_the_folders(self):
        self.report()
        before = sorted(os.listdir(self.dir))
        self.check([self.saved])
        self.check(["--quick", self.saved, "missing/*"])
        self.assertEqual(sorted(os.listdir(self.dir)), before)

def raw_controls(text, end=b"\r\n"):
    """The bytes below 0x20 or 0x7F in text, but for its line ends."""
    return sorted(set(b for b in text.replace(end, b"") if b < 0x20 or b == 0x7F))


class ControlNames(Fixture):
    """Names holding bytes below 0x20 or 0x7F: listed with '?' for each, a
    message apiece before the report, and an unchanged folder checks clean."""

    # Each folder's names; every file's contents differ, so a pairing of
    # names that print alike in the wrong order shows as CHANGED.
    TABLE = [
        ("line feed", [b"a\nb.txt"]),
        ("carriage return", [b"c\rd.txt"]),
        ("tab", [b"t\tab.txt"]),
        ("escape sequence", [b"\x1b[31mred\x1b[0m.txt"]),
        ("delete", [b"del\x7f.txt"]),
        ("alone", [b"\n", b"\r", b"\t", b"\x1b", b"\x7f"]),
        ("at the start", [b"\nlead.txt", b"\rlead.txt", b"\x1blead.txt"]),
        ("at the end", [b"trail.txt\n", b"trail.txt\r", b"trail.txt\x7f", b"trail.txt\t"]),
        ("two that print alike", [b"x\ny.txt", b"x\ry.txt"]),
        ("beside their printable twins", [b"p\tq.txt", b"p?q.txt", b"pq.txt", b"p\x1bq.txt"]),
        ("case twins that print alike", [b"m\nN.txt", b"M\rn.txt"]),
    ]

    def make(self, names):
        folder = os.path.join(os.fsencode(self.top), b"case")
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
        for i, name in enumerate(names + [b"plain.txt"]):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"%d:" % i + name)
        return os.fsdecode(folder)

    def test_listed_with_question_marks_and_checked_clean(self):
        self.skipUnlessLinux()
        for what, names in self.TABLE:
            with self.subTest(what):
                folder = self.make(names)
                code, out, err = run(diglist(), ["*"], folder)
                self.assertEqual(code, 0)
                self.assertEqual(raw_controls(out), [], out)
                inexact = [n for n in names if shown(n) != n]
                self.assertEqual(err, INVALID_NAME_MESSAGE * len(inexact))
                lines = out.split(b"\r\n")[:-1]
                self.assertEqual(len(lines), len(names) + 1, out)
                self.assertEqual(sorted(l[78:] for l in lines),
                                 sorted(shown(n) for n in names + [b"plain.txt"]))
                saved = os.path.join(self.top, "case.txt")
                with open(saved, "wb") as f:
                    f.write(out)
                code, verdict_out, err = run(check(), [saved], folder)
                # The listing's messages, as diglist gives them.
                self.assertEqual(err, said(INVALID_NAME_MESSAGE) * len(inexact))
                self.assertEqual(code, 0, verdict_out)
                self.assertEqual(raw_controls(verdict_out, said(b"\r\n")), [])
                self.assertEqual(verdict_out, said(b"".join(l[78:] + b": OK\r\n" for l in lines)))

    def test_the_checkers_output_never_holds_a_raw_control_byte(self):
        # A report made elsewhere may hold them raw: the verdicts and the
        # messages show each as '?', whatever the platform.
        bad = (b"           5  2023-11-14  23:13:20  " + b"A" * 40 + b"  gone\x1b[2J\x07.txt\r\n"
               b"\x1b]0;title\x07 junk\r\n")
        # A Windows name cannot hold the escape; a Linux one can.
        name = "report\x1b.txt" if harness.TARGET == "linux" else "report.txt"
        saved = os.path.join(self.top, name)
        with open(saved, "wb") as f:
            f.write(bad)
        code, out, err = self.check([saved, "*.txt"])
        self.assertEqual(code, 2)
        self.assertEqual(raw_controls(out, said(b"\r\n")), [], out)
        self.assertEqual(raw_controls(err.replace(b"\r\r\n", b"\r\n"), said(b"\r\n")), [], err)
        self.assertIn(said(b"gone?[2J?.txt: MISSING\r\n"), out)
        self.assertIn(shown(name.encode()) + b": line 2: not a line of a diglist report", err)


class TerminalControls(Fixture):
    """Names holding every byte value and every C1 control: nothing either program writes
    holds a control a terminal would act on, but for the line ends."""

    def controls(self, text, end):
        """The lines of text (split at `end`) that hold such a control: each shown as the
        programs show names must be itself."""
        return [line for line in text.split(end) if shown(line) != line]

    def test_no_output_of_either_program_holds_one(self):
        self.skipUnlessLinux()
        folder = os.path.join(os.fsencode(self.top), b"names")
        os.mkdir(folder)
        # A-Z left out: with a-z they would be names equal but for case.
        names = [b"b" + bytes([b]) + b".txt" for b in range(1, 256)
                 if b != ord("/") and not ord("A") <= b <= ord("Z")]
        names += [b"u" + chr(c).encode() + b".txt" for c in range(0x80, 0xA0)]
        names += [b"\xc2\x9b[2J.txt", b"\x9b[31mred.txt", b"\xe2\x80\x9cquoted\xe2\x80\x9d.txt"]
        for name in names:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(name)
        code, report, err = run(diglist(), ["*"], folder)
        self.assertEqual(code, 0)
        self.assertEqual(self.controls(report, b"\r\n"), [])
        self.assertEqual(self.controls(err.replace(b"\r\r\n", b"\r\n"), b"\r\n"), [])
        self.assertEqual(report.count(b"\r\n"), len(names))
        # The checker: on the report as diglist saved it, under a name of the same kind, with
        # a line that gets a message naming it; on a report made elsewhere, which holds the
        # names' bytes raw (but for the line ends); on sha1sum's list of them, which escapes
        # what it must.
        top = os.fsencode(self.top)
        saved = os.path.join(top, b"report\xc2\x9b\x9b.txt")
        with open(saved, "wb") as f:
            f.write(report + b"junk\x9b\r\n")
        elsewhere = os.path.join(top, b"elsewhere.txt")
        with open(elsewhere, "wb") as f:
            f.write(b"".join(b"%12d  2023-11-14  23:13:20  %s  %s\r\n"
                             % (len(n), sha1(n).upper(), n) for n in names if n[1:2] not in b"\r\n"))
        listed = os.path.join(top, b"SHA1SUMS")
        with open(listed, "wb") as f:
            f.write(sha1_list(folder, names))
        for args in ([saved, "*"], [elsewhere, "*"], [listed]):
            with self.subTest(args=args):
                code, out, err = run(check(), args, folder)
                verdicts = out.split(b"\n")[:-1]
                # A verdict for each line at least (a raw name is MISSING, its file NEW).
                self.assertGreaterEqual(len(verdicts), len(names) - 2, err)
                self.assertEqual([v for v in verdicts if not re.search(
                    rb": (OK|CHANGED|MISSING|NEW|UNREADABLE)\Z", v)], [])
                self.assertEqual(self.controls(out, b"\n"), [])
                self.assertEqual(self.controls(err, b"\n"), [])


def sha1sum_check(path, folder, options=(), preexec_fn=None):
    """sha1sum -c's run on the list at path, in the folder, with its messages in English (which
    meaning() reads); preexec_fn runs before it."""
    return subprocess.run(["sha1sum", "-c"] + list(options) + [path], cwd=folder,
                          env=dict(os.environ, LC_ALL="C"), preexec_fn=preexec_fn,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def sha1_list(folder, names, flags=()):
    """What sha1sum prints for the names, run in the folder."""
    proc = subprocess.run(["sha1sum"] + list(flags) + ["--"] + list(names), cwd=folder,
                          stdout=subprocess.PIPE, check=True)
    return proc.stdout


LIST_NAMES = ["_c.dat", "a.txt", "B.txt", "empty.txt", "sub.txt/inner.txt"]


class Lists(Fixture):
    """The lists sha1sum and sha1sum --tag make, checked as sha1sum -c would."""

    def setUp(self):
        super().setUp()
        self.put("empty.txt", b"")
        self.put("sub.txt/inner.txt", b"inner")

    def save_list(self, data, name="SHA1SUMS"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return name

    def test_lists_made_by_sha1sum_check_clean(self):
        ok = b"".join(b"%s: OK\r\n" % n.encode() for n in LIST_NAMES)
        for flags in ([], ["-b"], ["--tag"], ["-t"]):
            with self.subTest(flags=flags):
                data = sha1_list(self.dir, LIST_NAMES, flags)
                self.assertCheck([self.save_list(data)], ok)
                self.assertCheck([self.save_list(data.replace(b"\n", b"\r\n"))], ok)
                upper = re.sub(rb"[0-9a-f]{40}", lambda m: m.group(0).upper(), data)
                self.assertNotEqual(upper, data)
                self.assertCheck([self.save_list(upper)], ok)
                self.assertCheck(["-"], ok, stdin=data)
                self.assertCheck(["--quiet", self.save_list(data)], b"")

    def test_what_a_list_of_the_folder_made_by_the_shell_gives(self):
        # "sha1sum -b * > SHA1SUMS": the folder's files, SHA1SUMS among them
        # only when it was there before; here it was not.
        names = sorted(n for n in os.listdir(self.dir) if os.path.isfile(os.path.join(self.dir, n)))
        data = sha1_list(self.dir, names, ["-b"])
        code, out, err = self.check([self.save_list(data)])
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out, said(b"".join(b"%s: OK\r\n" % n.encode() for n in names)))

    def test_changed_and_missing_in_the_lists_order(self):
        data = sha1_list(self.dir, LIST_NAMES, ["-b"])
        self.put("a.txt", b"ALPHA")
        os.remove(os.path.join(self.dir, "_c.dat"))
        name = self.save_list(data)
        lines = [("_c.dat", "MISSING"), ("a.txt", "CHANGED"), ("B.txt", "OK"),
                 ("empty.txt", "OK"), ("sub.txt/inner.txt", "OK")]
        warning = b"diglist-check: WARNING: 1 changed, 1 missing\r\n"
        cases = [
            ([], lines, warning, 1),
            (["--quiet"], [lines[0], lines[1]], warning, 1),
            (["--status"], [], b"", 1),
            (["--ignore-missing"], lines[1:], b"diglist-check: WARNING: 1 changed, 0 missing\r\n",
             1),
        ]
        for options, expected, err, code in cases:
            with self.subTest(options=options):
                self.assertCheck(options + [name], verdicts(*expected), err, code)
        self.put("a.txt", b"alpha")
        self.assertCheck(["--ignore-missing", name], verdicts(*[(n, "OK") for n, _ in lines[1:]]))

    def test_verdicts_and_messages_keep_the_lists_order_on_any_number_of_threads(self):
        # A large file first, which the other threads overtake, then more files than are in
        # flight at once, among them one changed, one missing, a folder and a line of no list.
        self.put("first.dat", bytes(range(256)) * (48 << 12))
        names = ["first.dat"] + ["f%03d" % i for i in range(300)]
        for name in names[1:]:
            self.put(name, name.encode())
        data = sha1_list(self.dir, names).splitlines(True)
        data.insert(100, b"%s  gone\n" % sha1(b"gone"))
        data.insert(150, b"%s  sub.txt\n" % sha1(b""))
        data.insert(200, b"no list line\n")
        data.insert(250, b"%s  sub.txt\n" % sha1(b""))
        self.put("f250", b"changed")
        listed = os.path.join(self.top, "SHA1SUMS")
        with open(listed, "wb") as f:
            f.write(b"".join(data))
        expected_out, expected_err = b"", b""
        for number, line in enumerate(data, 1):
            if line == b"no list line\n":
                expected_err += (b"diglist-check: LIST: line %d: not a line of a SHA-1 list\n"
                                 % number)
                continue
            name = line.split(b"  ", 1)[1].rstrip(b"\n")
            if name == b"sub.txt":
                expected_err += b"diglist-check: LIST: line %d: sub.txt: WHY\n" % number
            verdict = {b"gone": b"MISSING", b"sub.txt": b"UNREADABLE", b"f250": b"CHANGED"}
            expected_out += b"%s: %s\n" % (name, verdict.get(name, b"OK"))
        expected_err += (b"diglist-check: WARNING: 1 changed, 1 missing, 2 unreadable,"
                         b" 1 list line not read\n")
        for threads in ("1", "2", "8"):
            for source in ("named", "input from a file", "input from a pipe"):
                with self.subTest(threads=threads, source=source):
                    args = [listed] if source == "named" else ["-"]
                    with open(listed, "rb") as f:
                        stdin = f if source == "input from a file" else subprocess.PIPE
                        proc = subprocess.Popen(
                            harness.command(check(), args), cwd=self.dir, stdin=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=harness.environment(TZ_WINTER, {"DIGLIST_THREADS": threads}))
                        out, err = proc.communicate(b"".join(data) if stdin != f else None,
                                                    timeout=harness.TIMEOUT)
                    out, err = out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n")
                    err = re.sub(rb"(: line \d+: sub\.txt: )[^\n]+\n", rb"\1WHY\n",
                                 err.replace(listed.encode(), b"LIST").replace(
                                     b"standard input", b"LIST"))
                    self.assertEqual(exit_status(proc.returncode), 2)
                    self.assertEqual(out.split(b"\n"), expected_out.split(b"\n"))
                    self.assertEqual(err, expected_err)

    def test_names_as_lists_write_them(self):
        data = sha1_list(self.dir, ["a.txt", "sub.txt/inner.txt"])
        digest_a, digest_inner = data.split()[0], data.split()[2]
        text = (b"%s  ./a.txt\n%s *sub.txt\\inner.txt\n\n%s  .//sub.txt/inner.txt\n"
                b"SHA1 (./a.txt) = %s\n" % (digest_a.upper(), digest_inner, digest_inner,
                                             digest_a))
        self.assertCheck([self.save_list(text)],
                         verdicts(("./a.txt", "OK"), ("sub.txt/inner.txt", "OK"),
                                  (".//sub.txt/inner.txt", "OK"), ("./a.txt", "OK")))

    def test_a_line_naming_a_dash_opens_a_file_of_that_name(self):
        # sha1sum would read standard input for it; here standard input holds the list.
        self.put("-", b"dash")
        data = b"%s  -\n" % sha1(b"dash")
        self.assertCheck(["-"], b"-: OK\r\n", stdin=data)

    def test_utf16_lists_check_as_sha1sum_checks_their_text(self):
        # sha1sum's list as Windows PowerShell's > writes it (UTF-16LE, CR LF), or in the other
        # byte order; sha1sum -c checks the same text as UTF-8 in the same folder. The names
        # are the ANSI code page's on Windows (1252 under the harness's locale), UTF-8 here.
        self.put("caf\u00e9.txt", b"cafe")
        names = ["a.txt", "caf\u00e9.txt", "B.txt", "_c.dat"]
        data = sha1_list(self.dir, names)
        self.put("B.txt", b"changed")
        os.remove(os.path.join(self.dir, "_c.dat"))
        path = os.path.join(self.top, "SHA1SUMS")
        with open(path, "wb") as f:
            f.write(data)
        peer = sha1sum_check(path, self.dir)
        encoding = "cp1252" if harness.TARGET == "windows" else "utf-8"
        text = data.decode("utf-8").replace("\n", "\r\n")
        for big_endian in (False, True):
            with self.subTest(big_endian=big_endian):
                marked = (b"\xfe\xff" + text.encode("utf-16-be") if big_endian
                          else b"\xff\xfe" + text.encode("utf-16-le"))
                code, out, err = self.check([self.save_list(marked)])
                self.assertEqual([(n.decode(encoding), v) for n, v in meaning(out)],
                                 [(n.decode("utf-8"), v)
                                  for n, v in meaning(peer.stdout, peer.stderr)], err)
                self.assertEqual(code, peer.returncode, err)
                self.assertEqual(err, said(b"diglist-check: WARNING: 1 changed, 1 missing\r\n"))

    def test_escaped_names(self):
        self.skipUnlessLinux()
        self.put("new\nline", b"nl")
        self.put("back\\slash", b"bs")
        for flags in ([], ["--tag"]):
            with self.subTest(flags=flags):
                data = sha1_list(self.dir, ["new\nline"], flags)
                self.assertTrue(data.startswith(b"\\"), data)
                self.assertCheck([self.save_list(data)], b"new?line: OK\r\n")
        # A backslash in a name is taken as a separator: the file is not
        # found under that name.
        data = sha1_list(self.dir, ["back\\slash"])
        code, out, err = self.check([self.save_list(data)])
        self.assertEqual((code, out), (1, said(b"back/slash: MISSING\r\n")))

    def test_lists_of_other_digests_are_named_and_refused(self):
        cases = [("sha256sum", [], b"a SHA-256 list"), ("sha256sum", ["--tag"], b"a SHA-256 list"),
                 ("md5sum", [], b"an MD5 list"), ("sha512sum", ["--tag"], b"a SHA-512 list"),
                 ("sha224sum", [], b"a SHA-224 list")]
        for tool, flags, what in cases:
            with self.subTest(tool=tool, flags=flags):
                data = subprocess.run([tool] + flags + ["a.txt"], cwd=self.dir,
                                      stdout=subprocess.PIPE, check=True).stdout
                name = self.save_list(data, "SUMS")
                self.assertCheck([name], b"", b"diglist-check: SUMS: " + what +
                                 b": diglist-check checks SHA-1 digests\r\n", 2)

    def test_a_line_of_another_digest_in_a_sha1_list(self):
        data = sha1_list(self.dir, ["a.txt"]) + subprocess.run(
            ["sha256sum", "B.txt"], cwd=self.dir, stdout=subprocess.PIPE, check=True).stdout
        self.assertCheck([self.save_list(data)], b"a.txt: OK\r\n",
                         b"diglist-check: SHA1SUMS: line 2: a SHA-256 digest: diglist-check"
                         b" checks SHA-1 digests\r\n"
                         b"diglist-check: WARNING: 0 changed, 0 missing, 1 list line not read\r\n",
                         2)

    def test_options_that_do_not_apply(self):
        name = self.save_list(sha1_list(self.dir, ["a.txt"]))
        self.assertCheck(["--quick", name], b"a.txt: OK\r\n",
                         b"diglist-check: SHA1SUMS: --quick does not apply to a SHA-1 list: every"
                         b" file is digested\r\n")
        self.assertCheck(["--ignore-new", name], b"a.txt: OK\r\n",
                         b"diglist-check: SHA1SUMS: --ignore-new does not apply to a SHA-1 list:"
                         b" it has no new files\r\n")
        self.assertCheck([name, "*.txt"], b"",
                         b"diglist-check: SHA1SUMS: a SHA-1 list names its files: no wildcards"
                         b" apply\r\n", 2)


class HostileLists(Fixture):
    """Lists naming what no check should open: each line gets its verdict or
    message, nothing hangs, nothing is written."""

    def test_names_outside_the_folder_are_refused(self):
        digest = b"0" * 40
        names = [b"../outside.txt", b"/etc/passwd", b"sub.txt/../a.txt", b"..", b"\\etc\\passwd",
                 b"..\\x", b"./", b"a.txt/.."]
        text = b"".join(b"%s  %s\n" % (digest, n) for n in names)
        with open(os.path.join(self.top, "outside.txt"), "wb") as f:
            f.write(b"outside")
        self.write_top("hostile.txt", text)
        before = tree_state(self.top)
        code, out, err = self.check([os.path.join(self.top, "hostile.txt")])
        self.assertEqual((code, out), (2, b""))
        messages = err.split(said(b"\r\n"))[:-1]
        self.assertEqual(len(messages), len(names) + 1, err)
        for line, message in enumerate(messages[:-1], 1):
            self.assertIn(b": line %d: " % line, message)
        self.assertEqual(tree_state(self.top), before)

    def write_top(self, name, data):
        with open(os.path.join(self.top, name), "wb") as f:
            f.write(data)
        return True

    def test_folders_fifos_and_devices_are_unreadable_with_a_message(self):
        self.skipUnlessLinux()
        os.mkfifo(os.path.join(self.dir, "fifo"))
        os.symlink("/dev/zero", os.path.join(self.dir, "zero"))
        os.symlink("fifo", os.path.join(self.dir, "fifo-link"))
        digest = b"0" * 40
        names = [b"sub.txt", b"fifo", b"zero", b"fifo-link", b"sub.txt/"]
        text = b"".join(b"%s  %s\n" % (digest, n) for n in names)
        self.write_top("hostile.txt", text)
        before = tree_state(self.top)
        for options in ([], ["--ignore-missing"]):
            with self.subTest(options=options):
                code, out, err = self.check(options + [os.path.join(self.top, "hostile.txt")])
                self.assertEqual(code, 1)
                self.assertEqual(out, said(b"".join(b"%s: UNREADABLE\r\n" % n for n in names)))
                for n in names:
                    self.assertIn(b"hostile.txt: line %d: %s: " % (names.index(n) + 1, n), err)
        self.assertEqual(tree_state(self.top), before)

    def test_windows_device_names_are_files_not_there(self):
        # "CON" and the like name a device in any folder to Win32; the
        # checker opens them as the files of those names, which are not there.
        names = [b"CON", b"NUL", b"AUX", b"COM1", b"nul.txt", b"CONIN$"]
        text = b"".join(b"%s  %s\n" % (b"0" * 40, n) for n in names)
        self.write_top("devices.txt", text)
        before = tree_state(self.top)
        code, out, err = self.check([os.path.join(self.top, "devices.txt")], timeout=30)
        self.assertEqual(code, 1)
        self.assertEqual(out, said(b"".join(b"%s: MISSING\r\n" % n for n in names)))
        self.assertEqual(err, said(b"diglist-check: WARNING: 0 changed, 6 missing\r\n"))
        self.assertEqual(tree_state(self.top), before)

    def test_lines_of_no_list_among_good_ones(self):
        good = sha1_list(self.dir, ["a.txt"])
        junk = [b"x" * 100000, b"0" * 40, b"0" * 40 + b"  ", b"0" * 40 + b"  a\0b",
                b"\\" + b"0" * 40 + b"  bad\\escape", b"SHA1 (a.txt) = " + b"0" * 39,
                b"SHA1 (a.txt) = " + b"0" * 40 + b" "]
        text = good + b"".join(j + b"\n" for j in junk)
        self.write_top("junk.txt", text)
        code, out, err = self.check([os.path.join(self.top, "junk.txt")])
        self.assertEqual((code, out), (2, said(b"a.txt: OK\r\n")))
        for line in range(2, 2 + len(junk)):
            self.assertIn(said(b"junk.txt: line %d: not a line of a SHA-1 list\r\n" % line), err)


# Each run over names Win32 reads otherwise has this long: one that opens a device instead of
# the file may wait on it for ever.
NAME_TIMEOUT = 30


class Win32Names(Fixture):
    """Names Win32 takes for a device or strips of their trailing dots and spaces, checked as
    the files they are, against a report and a sha1sum list (side by side with sha1sum -c),
    within a time limit and with standard input closed."""

    def setUp(self):
        super().setUp()
        self.names = harness.WIN32_DEVICE_NAMES + harness.WIN32_TRAILING_NAMES
        for name in self.names:
            self.put(name, name.encode() * 2)
        # The look-alikes Win32 would open instead, larger than the names they stand beside.
        self.put("dot", b"abcdefghijklmnopqrstuvwxyz")
        self.put("sp", b"abcdefghijklmnopqrstuvwxyz")

    def shown(self, name):
        return name.encode("cp1252" if harness.TARGET == "windows" else "utf-8")

    def change_keeping_sizes(self, names):
        for name in names:
            self.put(name, name.upper().encode() * 2)

    def test_a_report_checks_each_file_as_itself(self):
        self.report(timeout=NAME_TIMEOUT)
        code, out, err = self.check([self.saved], timeout=NAME_TIMEOUT)
        self.assertEqual((code, err), (0, b""), out)
        for name in self.names + ["dot", "sp"]:
            self.assertIn(said(b"\n" + self.shown(name) + b": OK\r\n"), b"\n" + out)
        self.change_keeping_sizes(["dot.", "sp "])
        code, out, err = self.check([self.saved], timeout=NAME_TIMEOUT)
        self.assertEqual(code, 1, err)
        self.assertIn(said(b"\ndot.: CHANGED\r\n"), out)
        self.assertIn(said(b"\nsp : CHANGED\r\n"), out)
        self.assertEqual(out.count(b"CHANGED"), 2, out)

    def both(self, text):
        """sha1sum -c and the checker on the same list, in the same folder, which the checker
        must leave as it found it: the checker's result and sha1sum's."""
        path = os.path.join(self.top, "SHA1SUMS")
        with open(path, "wb") as f:
            f.write(text)
        peer = subprocess.run(["sha1sum", "-c", path], cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=NAME_TIMEOUT)
        before = tree_state(self.top)
        code, out, err = self.check([path], timeout=NAME_TIMEOUT)
        self.assertEqual(tree_state(self.top), before)
        return code, out, err, peer

    def test_a_sha1sum_list_checks_each_file_as_itself(self):
        text = sha1_list(self.dir, self.names + ["dot", "sp"])
        code, out, err, peer = self.both(text)
        self.assertEqual((code, err), (0, b""), out)
        self.assertEqual(meaning(out), meaning(peer.stdout))
        self.change_keeping_sizes(["dot.", "sp "])
        code, out, err, peer = self.both(text)
        self.assertEqual(code, 1, err)
        self.assertEqual(meaning(out), meaning(peer.stdout))
        self.assertEqual([n for n, v in meaning(out) if v != "OK"], [b"dot.", b"sp "])

    def test_list_names_are_read_part_by_part(self):
        self.put("sub/COM1", b"com one")
        self.put("sub/dot.", b"sub dot")
        self.put("sub/sp ", b"sub space")
        digest = {n: sha1(n.encode() * 2) for n in ("COM1", "...", ".. ")}
        digest.update({"sub/COM1": sha1(b"com one"), "sub/dot.": sha1(b"sub dot"),
                       "sub/sp ": sha1(b"sub space")})
        lines = [("./COM1", "COM1"), ("sub/./dot.", "sub/dot."), ("sub//sp ", "sub/sp "),
                 ("...", "..."), (".. ", ".. "), ("./sub/../COM1", None), ("sub\\COM1", "sub/COM1")]
        text = b"".join(b"%s  %s\n" % (digest.get(f, b"0" * 40), n.encode()) for n, f in lines)
        code, out, err, peer = self.both(text)
        self.assertEqual(code, 2, err)
        self.assertEqual(out, said(b"./COM1: OK\r\nsub/./dot.: OK\r\nsub//sp : OK\r\n...: OK\r\n"
                                   b".. : OK\r\nsub/COM1: OK\r\n"))
        # sha1sum opens the last two as they stand: the checker refuses a ".." part, and
        # takes '\\' for a separator.
        self.assertEqual(meaning(out)[:5], meaning(peer.stdout)[:5])
        self.assertIn(said(b"SHA1SUMS: line 6: ./sub/../COM1: not checked: a \"..\" part leads"
                           b" outside the current folder\r\n"), err)


CAFE = "caf\u00e9.txt"
OMEGA = "\u03a9mega.txt"
TABLE = "\u8868"  # CP932's "\x95\x5C": its second byte is '\\'


class ListEncodings(Fixture):
    """The names of a SHA-1 list read as its text is: UTF-8 as sha1sum writes them on Linux,
    under Git for Windows and MSYS2, or after a UTF-8 mark; the ANSI code page where the
    first name beyond ASCII is no UTF-8, as older Windows ports wrote them. The Linux
    program opens the bytes, as sha1sum -c does."""

    def setUp(self):
        super().setUp()
        self.names = ["a.txt", CAFE, OMEGA]
        for name in self.names:
            self.put(name, name.encode() * 3)

    def save(self, data):
        path = os.path.join(self.top, "SHA1SUMS")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_a_utf8_list_in_each_form(self):
        made = sha1_list(self.dir, self.names)
        self.assertIn(CAFE.encode(), made)
        expected = b"".join(b"%s: OK\r\n" % n.encode() for n in self.names)
        forms = {"LF": made, "CR LF": made.replace(b"\n", b"\r\n"),
                 "marked, LF": b"\xef\xbb\xbf" + made,
                 "marked, CR LF": b"\xef\xbb\xbf" + made.replace(b"\n", b"\r\n")}
        for what, data in forms.items():
            with self.subTest(form=what):
                path = self.save(data)
                self.assertCheck([path], expected)
                if not data.startswith(b"\xef"):
                    peer = subprocess.run(["sha1sum", "-c", path], cwd=self.dir,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.assertEqual(meaning(expected), meaning(peer.stdout))

    def test_a_list_in_the_ansi_code_page(self):
        # As a Windows port that wrote code page 1252 made it: Windows opens its names, and
        # Linux, like sha1sum, opens its bytes, which name no file there.
        data = b"".join(b"%s  %s\n" % (sha1(n.encode() * 3), n.encode("cp1252"))
                        for n in ["a.txt", CAFE])
        verdict = "OK" if harness.TARGET == "windows" else "MISSING"
        code, out, err = self.check([self.save(data)])
        self.assertEqual(out, said(verdicts(("a.txt", "OK")) +
                                   b"caf\xe9.txt: %s\r\n" % verdict.encode()))
        self.assertEqual(code, 0 if verdict == "OK" else 1, err)

    def test_a_name_not_in_the_lists_reading_is_named_and_not_checked(self):
        ansi = b"%s  caf\xe9.txt\n" % sha1(CAFE.encode() * 3)
        cases = {
            # the first name beyond ASCII is UTF-8, so the list is
            "after a UTF-8 name": (sha1_list(self.dir, [CAFE]) + ansi, 2, [CAFE.encode()]),
            # the mark says UTF-8, whatever the names
            "after the UTF-8 mark": (b"\xef\xbb\xbf" + ansi, 1, []),
        }
        for what, (data, line, checked) in cases.items():
            with self.subTest(case=what):
                code, out, err = self.check([self.save(data)])
                if harness.TARGET == "windows":
                    self.assertEqual(out, b"".join(n + b": OK\r\n" for n in checked))
                    self.assertIn(b"SHA1SUMS: line %d: caf\xe9.txt: not checked: the name is not"
                                  b" UTF-8, as the list's names are\r\n" % line, err)
                    self.assertIn(b", 1 list line not read\r\n", err)
                    self.assertEqual(code, 2)
                else:
                    self.assertIn(said(b"caf\xe9.txt: MISSING\r\n"), out)
                    self.assertEqual(code, 1, err)

    def test_a_list_and_a_report_in_code_page_932(self):
        if harness.TARGET != "windows":
            self.skipTest("Wine's code page 932")
        japanese = harness.japanese_locale()
        if japanese is None:
            self.skipTest("no Japanese locale could be made (localedef, the locales package)")
        self.put(TABLE + ".txt", b"table")
        self.put(TABLE + "/x.txt", b"in the table")
        self.put("sub/" + TABLE + ".txt", b"under sub")
        listed = [(TABLE + ".txt", b"table"), (TABLE + "\\x.txt", b"in the table"),
                  ("sub\\" + TABLE + ".txt", b"under sub")]
        data = b"".join(b"%s  %s\r\n" % (sha1(d), n.encode("cp932")) for n, d in listed)
        data += b"%s  \x81 .txt\r\n" % sha1(b"")  # no text in code page 932
        code, out, err = run(check(), [self.save(data)], self.dir, env=japanese)
        shown = [n.replace("\\", "/").encode("cp932") for n, _ in listed]
        self.assertEqual(out, b"".join(n + b": OK\r\n" for n in shown))
        self.assertIn(b"SHA1SUMS: line 4: \x81 .txt: not checked: the name is no text in the"
                      b" ANSI code page, as the list's names are\r\n", err)
        self.assertEqual(code, 2, err)
        # A report keeps the ANSI reading, as the listing writes it.
        code, report, err = run(diglist(), [TABLE + "*"], self.dir, env=japanese)
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(report.endswith(b"  " + (TABLE + ".txt").encode("cp932") + b"\r\n"))
        code, out, err = run(check(), [self.save(report), TABLE + "*"], self.dir, env=japanese)
        self.assertEqual((code, out, err), (0, (TABLE + ".txt: OK\r\n").encode("cp932"), b""))


class PlantedFaults(Fixture):
    """Lean cases for faults the other cases let through."""

    def test_right_digest_with_a_wrong_size_is_changed(self):
        data = self.report()
        lines = data.split(b"\r\n")
        self.assertTrue(lines[1].endswith(b"  a.txt"), data)
        lines[1] = b"           6" + lines[1][12:]  # alpha is five bytes
        with open(self.saved, "wb") as f:
            f.write(b"\r\n".join(lines))
        self.assertCheck([self.saved], verdicts(("_c.dat", "OK"), ("a.txt", "CHANGED"),
                                                ("B.txt", "OK")), summary(1, 0, 0), 1)

    def test_report_in_another_folder_of_the_same_name_length(self):
        # aa/report.txt is the report; bb/report.txt is a file of the check.
        for folder in ("aa", "bb"):
            os.mkdir(os.path.join(self.top, folder))
        with open(os.path.join(self.top, "bb", "report.txt"), "wb") as f:
            f.write(b"a file that happens to share the report's name")
        code, out, err = run(diglist(), ["bb/*"], self.top)
        self.assertEqual(code, 0, err)
        with open(os.path.join(self.top, "aa", "report.txt"), "wb") as f:
            f.write(out)
        code, out, err = self.check(["aa/report.txt", "bb/*"], cwd=self.top)
        self.assertEqual((code, out, err), (0, said(b"report.txt: OK\r\n"), b""))

    def test_an_empty_report_with_only_a_utf8_mark(self):
        empty = os.path.join(self.top, "empty")
        os.mkdir(empty)
        with open(self.saved, "wb") as f:
            f.write(b"\xEF\xBB\xBF")
        self.assertCheck([self.saved], b"", cwd=empty)


def sha1(data):
    return hashlib.sha1(data).hexdigest().encode()


# Files of the side-by-side cases: the vectors of coreutils' sha1sum-vec.pl
# ("", "a", "abc", the 448-bit message), and names its list-checking tests
# use ("x) = y" from md5sum.pl's BSD cases, " b" and "*c" from
# md5sum-bsd.sh).
SIDE_FILES = {
    "empty": b"",
    "a": b"a",
    "abc": b"abc",
    "msg": b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
    "x) = y": b"paren",
    "sp ace": b"space",
    "b": b"the old bytes",
    " b": b"tampered",
}
SIGNATURE = (b"-----BEGIN PGP SIGNATURE-----\n\niQEzBAEBCgAdFiEEabcdefghijklmnopqrstuvwxyz0123\n"
             b"=AbCd\n-----END PGP SIGNATURE-----\n")


def gnu(*names, star=False):
    return b"".join(b"%s %s%s\n" % (sha1(SIDE_FILES[n]), b"*" if star else b" ", n.encode())
                    for n in names)


def wrong(name, sep=b"  "):
    return b"%s%s%s\n" % (sha1(b"not " + SIDE_FILES.get(name, b"")), sep, name.encode())


def tagged(name, form=b"SHA1 (%s) = %s", upper=False):
    digest = sha1(SIDE_FILES[name])
    return form % (name.encode(), digest.upper() if upper else digest) + b"\n"


def clear_signed(body):
    return b"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + body + SIGNATURE


SHA1SUM_VERDICT = {b"OK": "OK", b"FAILED": "CHANGED"}

# (what, coreutils test it follows, list, options, armour lines sha1sum takes
# as lines, Linux only). Each case's expectation is what sha1sum -c makes of
# the same list in the same folder.
SIDE_CASES = [
    ("two spaces", "sha1sum.pl", gnu("empty", "a", "abc", "msg"), [], 0, False),
    ("binary mark", "md5sum.pl", gnu("a", "abc", star=True), [], 0, False),
    ("upper hex", "md5sum.pl", gnu("a").upper().replace(b"  A", b"  a"), [], 0, False),
    ("CR LF and empty lines", "md5sum.pl", gnu("a", "abc").replace(b"\n", b"\r\n\r\n"), [], 0,
     False),
    ("a changed file", "md5sum.pl", gnu("a") + wrong("abc"), [], 0, False),
    ("a missing file", "md5sum.pl", gnu("a") + gnu("abc").replace(b"abc\n", b"nosuch\n"), [],
     0, False),
    ("--quiet", "cksum-c.sh", gnu("a") + wrong("abc"), ["--quiet"], 0, False),
    ("--status", "cksum-c.sh", gnu("a") + wrong("abc"), ["--status"], 0, False),
    ("--ignore-missing, one verified", "md5sum.pl", gnu("a") + wrong("nosuch"),
     ["--ignore-missing"], 0, False),
    # Point 2: run in the wrong folder, nothing is there.
    ("--ignore-missing, none there", "md5sum.pl", wrong("nosuch") + wrong("gone"),
     ["--ignore-missing"], 0, False),
    ("--ignore-missing, none there, --status", "md5sum.pl", wrong("nosuch"),
     ["--ignore-missing", "--status"], 0, False),
    ("--ignore-missing, only a changed one", "md5sum.pl", wrong("a") + wrong("nosuch"),
     ["--ignore-missing"], 0, False),
    ("BSD tags", "md5sum.pl", tagged("a") + tagged("abc", upper=True), [], 0, False),
    ("a tag's name holding \") = \"", "md5sum.pl", tagged("x) = y"), [], 0, False),
    # Point 4.
    ("OpenSSL's form", "md5sum.pl", tagged("a", b"SHA1(%s)= %s") +
     tagged("abc", b"SHA1(%s)= %s", upper=True) + tagged("msg", b"SHA1(%s)=%s"), [], 0, False),
    ("a tag line with a blank after the digest", "md5sum.pl",
     tagged("a") + tagged("abc").replace(b"\n", b" \n"), [], 0, False),
    # Point 5.
    ("comments", "cksum-c.sh", b"# made by hand\n" + gnu("a") + b"#" + gnu("abc"), [], 0, False),
    ("comments under --strict", "cksum-c.sh", b"# made by hand\n" + gnu("a") + b"#\n" + gnu("abc"), ["--strict"], 0,
     False),
    # Point 6.
    ("blanks before the lines", "cksum-c.sh",
     b"  " + gnu("a") + b"\t" + gnu("abc") + b" \t" + tagged("msg"), [], 0, False),
    # Point 7.
    ("clear-signed", "md5sum.pl", clear_signed(gnu("a", "abc")), [], 6, False),
    ("clear-signed, a changed file", "md5sum.pl", clear_signed(gnu("a") + wrong("abc")), [], 6,
     False),
    ("a header line", "md5sum.pl", b"SHA1 sums of release 1.2\n" + gnu("a", "abc"), [], 0,
     False),
    ("lines of no list", "md5sum.pl", gnu("a") + b"junk\n" + sha1(b"a") + b"\n" + gnu("abc"),
     ["--warn"], 0, False),
    ("lines of no list under --strict", "md5sum.pl", gnu("a") + b"junk\n", ["--strict"], 0,
     False),
    # Point 1: md5sum-bsd.sh's files " b" and "*c" in the one-space form.
    ("the one-space form", "md5sum-bsd.sh",
     b"%s abc\n%s  b\n" % (sha1(b"abc"), sha1(SIDE_FILES["b"])), [], 0, False),
    # As BSD sha1 -r writes a file "a": the digest, one blank and one byte, sha1sum's
    # shortest line, which only the one-space form can be.
    ("the one-space form, a one-byte name first", "md5sum-bsd.sh",
     b"%s a\n%s  b\n" % (sha1(b"a"), sha1(SIDE_FILES["b"])), [], 0, False),
    ("the one-space form, a star", "md5sum-bsd.sh",
     b"%s abc\n%s *c\n" % (sha1(b"abc"), sha1(b"star")), [], 0, True),
    ("the forms mixed", "md5sum-bsd.sh", gnu("a") + b"%s abc\n" % sha1(b"abc"), [], 0, False),
    ("escaped names", "md5sum-newline.pl", b"\\%s  new\\nline\n" % sha1(b"nl") + gnu("a"), [], 0,
     True),
    # Point 3: /proc/version says it is empty and is not.
    ("a file whose size says 0", "sha1sum.pl",
     b"%s  version\n" % sha1(b""), [], 0, True),
    ("a file whose size says 0, read", "sha1sum.pl", None, [], 0, True),
]


def meaning(out, peer_err=b""):
    """The verdicts of either program, as (name, verdict) pairs. sha1sum says "FAILED open or
    read" of a file either way: MISSING when its message (in peer_err) says the file is not
    there, UNREADABLE otherwise."""
    pairs = []
    for line in out.replace(b"\r\n", b"\n").split(b"\n")[:-1]:
        name, _, verdict = line.rpartition(b": ")
        if b": FAILED open or read" in line:
            name = line[:-len(b": FAILED open or read")]
            absent = b"sha1sum: %s: No such file or directory\n" % name in peer_err
            verdict = b"MISSING" if absent else b"UNREADABLE"
        if name.startswith(b"\\"):
            name = name[1:].replace(b"\\n", b"\n").replace(b"\\\\", b"\\")
        pairs.append((shown(name),
                      SHA1SUM_VERDICT.get(verdict, verdict.decode())))
    return pairs


def count(pattern, text):
    found = re.search(pattern, text)
    return int(found.group(1)) if found else 0


def unprivileged():
    """Drops to the user nobody when run as root, who reads every file."""
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)


class AgainstSha1sum(Fixture):
    """Lists after the cases of coreutils' tests, checked by sha1sum -c and
    by the checker in the same folder: the same verdicts, and the same exit
    status unless a line was not read, which the checker names and calls
    trouble (exit status 2)."""

    def setUp(self):
        super().setUp()
        for name, data in SIDE_FILES.items():
            self.put(name, data)
        if harness.TARGET == "linux":
            self.put("*c", b"tampered star")
            self.put("c", b"star")
            self.put("new\nline", b"nl")
            os.symlink("/proc/version", os.path.join(self.dir, "version"))

    def both(self, data, options, preexec_fn=None):
        """sha1sum -c's run and the checker's on the list `data`, each started through
        preexec_fn."""
        path = os.path.join(self.top, "SHA1SUMS")
        with open(path, "wb") as f:
            f.write(data)
        peer = sha1sum_check(path, self.dir, options, preexec_fn)
        code, out, err = harness.run(harness.command(check(), options + [path]), self.dir,
                                     TZ_WINTER, preexec_fn=preexec_fn)
        self.assertEqual(said(out + err), out + err, "a CR in the checker's output")
        return peer, (exit_status(code), out, err)

    def test_files_there_but_unreadable_and_one_emptied(self):
        # Files that are there but cannot be read: sha1sum -c says "FAILED open or read" of
        # each, with the system's reason, as it does of one not there; the checker tells them
        # apart. An emptied file reads, and differs. Run as an unprivileged user (root reads
        # every file): the user nobody, when this runs as root.
        self.skipUnlessLinux()
        self.put("secret", b"secret")
        os.chmod(os.path.join(self.dir, "secret"), 0)
        self.put("emptied", b"before")
        # Every read of it fails (EIO): address 0 of the reader is not mapped.
        os.symlink("/proc/self/mem", os.path.join(self.dir, "mem"))
        files = [("a", b"a"), ("secret", b"secret"), ("emptied", b"before"), ("sub.txt", b""),
                 ("mem", b""), ("gone", b"gone")]
        data = b"".join(b"%s  %s\n" % (sha1(contents), name.encode()) for name, contents in files)
        self.put("emptied", b"")
        os.chmod(self.top, 0o755)
        peer, (code, out, err) = self.both(data, [], unprivileged)
        self.assertEqual(meaning(out), meaning(peer.stdout, peer.stderr), err)
        self.assertEqual(meaning(out), [(b"a", "OK"), (b"secret", "UNREADABLE"),
                                        (b"emptied", "CHANGED"), (b"sub.txt", "UNREADABLE"),
                                        (b"mem", "UNREADABLE"), (b"gone", "MISSING")])
        self.assertEqual(code, peer.returncode)
        self.assertEqual(code, 1)
        # A message apiece, the system's, naming the line and the file; and the counts.
        for line, name in ((2, b"secret"), (4, b"sub.txt"), (5, b"mem")):
            self.assertRegex(err, rb"(?m)^diglist-check: [^\n]*SHA1SUMS: line %d: %s: [^\n]+\n"
                             % (line, name))
        self.assertTrue(err.endswith(b"diglist-check: WARNING: 1 changed, 1 missing,"
                                     b" 3 unreadable\n"), err)
        self.assertEqual(count(rb"(\d+) listed files? could not be read", peer.stderr), 4)

    def test_each_case_means_what_it_means_to_sha1sum(self):
        for what, source, data, options, armour, linux_only in SIDE_CASES:
            with self.subTest(case=what, after=source):
                if linux_only and harness.TARGET != "linux":
                    continue
                if data is None:
                    with open("/proc/version", "rb") as f:
                        data = b"%s  version\n" % sha1(f.read())
                peer, (code, out, err) = self.both(data, options)
                self.assertEqual(meaning(out), meaning(peer.stdout, peer.stderr), err)
                improper = count(rb"WARNING: (\d+) lines? (?:is|are) improperly formatted",
                                 peer.stderr) - armour
                unread = count(rb"(\d+) list lines? not read", err)
                self.assertEqual(unread, improper, err)
                expected = peer.returncode if not (armour and "--strict" in options) else 0
                self.assertEqual(code, 2 if improper else expected, err)
                self.assertEqual(b"no file was verified" in err,
                                 b"no file was verified" in peer.stderr, err)
                self.assertNotIn(b"ERROR", err)

    def test_a_file_whose_size_says_0_and_that_holds_more_than_a_read(self):
        # /proc/PID/cmdline shows a size of 0; a helper's holds 70,000 bytes, past what one
        # read takes, and keeps them while it waits on its standard input.
        self.skipUnlessLinux()
        # It says when it runs: Popen may return before the kernel has set the new program's
        # arguments, and its cmdline is empty until then.
        helper = subprocess.Popen([sys.executable, "-c",
                                   "import sys; print(flush=True); sys.stdin.read()", "x" * 70000],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(helper.wait)
        self.addCleanup(helper.stdout.close)
        self.addCleanup(helper.stdin.close)
        self.assertEqual(helper.stdout.readline(), b"\n")
        path = "/proc/%d/cmdline" % helper.pid
        os.symlink(path, os.path.join(self.dir, "cmdline"))
        with open(path, "rb") as f:
            held = f.read()
        self.assertEqual(os.stat(path).st_size, 0)
        self.assertGreater(len(held), 70000)
        peer, (code, out, err) = self.both(b"%s  cmdline\n" % sha1(held), [])
        self.assertEqual(peer.stdout, b"cmdline: OK\n", peer.stderr)
        self.assertEqual((code, out, err), (0, said(b"cmdline: OK\r\n"), b""))

    def test_a_long_list_on_standard_input_is_checked_as_it_is_read(self):
        # Point 8: a million lines (some 50 MB) through a pipe, in bounded
        # memory; the list held whole would take more than all of it.
        self.skipUnlessLinux()
        lines = 1_000_000
        data = b"".join(b"%040x  gone%d\n" % (i, i) for i in range(lines))
        peaks = {}
        for name, args in (("sha1sum", ["sha1sum"]), ("diglist-check", harness.command(check()))):
            # Measured by a small process of its own: a child forked from
            # this one would count this one's pages as its own.
            code, out, err = harness.run([sys.executable, "-c", PEAK_OF_CHILD] + args +
                                         ["--status", "--ignore-missing", "-c", "-"], self.dir,
                                         stdin=data)
            self.assertEqual(code, 0, err)
            status, peak = out.split()
            self.assertEqual(int(status), 1, err)
            peaks[name] = int(peak)
        if "ASAN_OPTIONS" in os.environ:
            return  # the sanitizer's quarantine keeps what is freed: its peak is not ours
        self.assertLess(peaks["diglist-check"], len(data) // 2,
                        "peak %d bytes for a list of %d (sha1sum: %d)" %
                        (peaks["diglist-check"], len(data), peaks["sha1sum"]))


# Runs the command line given after it with this process's standard input,
# and prints its exit status and its peak resident size in bytes.
PEAK_OF_CHILD = """
import os, subprocess, sys
proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(proc.pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss * 1024)
"""


def sha1cdsum_check(path, folder, options=()):
    """sha1cdsum -c's run on the list at path, in the folder, with its messages in English."""
    return subprocess.run(["sha1cdsum", "-c"] + list(options) + [path], cwd=folder,
                          env=dict(os.environ, LC_ALL="C"), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


def sha1cdsum_attacks(folder):
    """The files of the folder that sha1cdsum's own listing marks as carrying a collision attack
    ("HEX *coll* NAME")."""
    names = sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))
    out = subprocess.run(["sha1cdsum", "--"] + names, cwd=folder, stdout=subprocess.PIPE,
                         check=True).stdout
    return {line.partition(b" *coll* ")[2] for line in out.splitlines() if b" *coll* " in line}


def sha1cdsum_meaning(out, attacks):
    """sha1cdsum -c's verdicts as (name, verdict) pairs in the checker's words: its FAILED of a
    file its own listing marks as an attack is COLLISION, of any other file CHANGED; "FAILED
    open or read" is MISSING, the only such case of these lists."""
    pairs = []
    for line in out.split(b"\n")[:-1]:
        name, _, verdict = line.rpartition(b": ")
        if line.endswith(b": FAILED open or read"):
            name, verdict = line[:-len(b": FAILED open or read")], "MISSING"
        elif verdict == b"FAILED":
            verdict = "COLLISION" if name in attacks else "CHANGED"
        else:
            verdict = verdict.decode()
        pairs.append((name, verdict))
    return pairs


def collisions_counted(err):
    """The collisions a summary counts, the checker's or sha1cdsum's."""
    return count(rb"(\d+) collisions?(?:,| were detected)", err)


# A file the listing or a list was made from, and the twin that shares its SHA-1.
TWINS = [("shattered-1.pdf", "shattered-2.pdf"), ("sha-mbles-1.bin", "sha-mbles-2.bin")]

# How each kind of list is made, in the folder, over the names given after it.
LIST_MAKERS = [("GNU", ["sha1sum", "--"]), ("BSD tags", ["sha1sum", "--tag", "--"]),
               ("OpenSSL", ["openssl", "dgst", "-sha1"])]


class AgainstSha1cdsum(Fixture):
    """A file that carries a SHA-1 collision attack, checked by the checker and by sha1cdsum -c
    in the same folder, against a report and the lists sha1sum, sha1sum --tag and openssl make:
    COLLISION where sha1cdsum says FAILED and counts a collision, whatever digest the line
    holds, never OK; the other verdicts, the count and the exit status as sha1cdsum's. The
    report and the OpenSSL list, which sha1cdsum does not read, are held to its verdicts on the
    GNU list of the same files."""

    def fill(self, files):
        """The folder holding these files alone."""
        shutil.rmtree(self.dir)
        os.mkdir(self.dir)
        for name, data in files.items():
            self.put(name, data)

    def make_lists(self):
        """The folder's report and each kind of list of its files, in the report's order, saved
        beside the folder: (kind, path) pairs."""
        self.report()
        made = [("report", self.saved)]
        names = sorted(os.listdir(self.dir), key=str.lower)
        for kind, command in LIST_MAKERS:
            out = subprocess.run(command + names, cwd=self.dir, stdout=subprocess.PIPE,
                                 check=True).stdout
            path = os.path.join(self.top, kind.replace(" ", "-") + ".sums")
            with open(path, "wb") as f:
                f.write(out)
            made.append((kind, path))
        return made

    def assertAsSha1cdsum(self, made, expected):
        """Each report or list checked at 1 and 8 threads means what sha1cdsum -c makes of it,
        or of the GNU list where it does not read it, and that is `expected`."""
        peers = {}
        attacks = sha1cdsum_attacks(self.dir)
        for kind, path in made:
            if kind in ("GNU", "BSD tags"):
                peer = sha1cdsum_check(path, self.dir)
                peers[kind] = (sha1cdsum_meaning(peer.stdout, attacks), peer)
        for kind, path in made:
            pairs, peer = peers.get(kind, peers["GNU"])
            self.assertEqual(pairs, expected, (kind, peer.stdout, peer.stderr))
            for threads in ("1", "8"):
                with self.subTest(kind=kind, threads=threads):
                    code, out, err = run(check(), [path], self.dir,
                                         env={"DIGLIST_THREADS": threads})
                    self.assertEqual(meaning(out), pairs, err)
                    self.assertEqual(collisions_counted(err), collisions_counted(peer.stderr),
                                     err)
                    self.assertEqual(code, peer.returncode, err)

    def test_a_twin_put_in_place_of_the_file_the_list_was_made_from(self):
        # Beside it an honest file unchanged, one changed, one gone, and one put in the place
        # of an honest file, whose digest the line does not hold: COLLISION wins over CHANGED.
        for made_from, twin in TWINS:
            with self.subTest(made_from=made_from):
                doc = "doc" + os.path.splitext(made_from)[1]
                self.fill({"other.bin": b"honest", "gone.txt": b"gone", doc:
                           harness.collision_file(made_from), "B.txt": b"bravo", "a.txt": b"alpha"})
                made = self.make_lists()
                self.put(doc, harness.collision_file(twin))
                self.put("other.bin", harness.collision_file(twin))
                self.put("B.txt", b"BRAVO")
                os.remove(os.path.join(self.dir, "gone.txt"))
                self.assertAsSha1cdsum(made, [(b"a.txt", "OK"), (b"B.txt", "CHANGED"),
                                              (doc.encode(), "COLLISION"),
                                              (b"gone.txt", "MISSING"),
                                              (b"other.bin", "COLLISION")])
                self.assertCheck([self.saved], verdicts(
                    ("a.txt", "OK"), ("B.txt", "CHANGED"), (doc, "COLLISION"),
                    ("gone.txt", "MISSING"), ("other.bin", "COLLISION")),
                    summary(1, 1, 0, collisions=2), 1)

    def test_the_attack_files_themselves_listed_among_honest_ones(self):
        files = {name: harness.collision_file(name)
                 for name in harness.ATTACK_FILES + [harness.REDUCED_STEP_COLLISION]}
        files.update({"a.txt": b"alpha", "nist-448.txt": SIDE_FILES["msg"]})
        self.fill(files)
        expected = [(name.encode(), "COLLISION" if name in harness.ATTACK_FILES else "OK")
                    for name in sorted(files, key=str.lower)]
        self.assertAsSha1cdsum(self.make_lists(), expected)

    def test_options_keep_the_verdict_and_a_line_not_read_makes_it_trouble(self):
        self.fill({"a.txt": b"alpha", "doc.pdf": harness.collision_file("shattered-1.pdf")})
        made = dict(self.make_lists())
        self.put("doc.pdf", harness.collision_file("shattered-2.pdf"))
        with open(made["report"], "ab") as f:
            f.write(b"not a report line\r\n")
        with open(made["GNU"], "ab") as f:
            f.write(b"not a list line\n" + wrong("gone"))
        unread = {kind: b"diglist-check: %s: line 3: not a line of a %s\r\n" % (
            made[kind].encode(), what) for kind, what in (("report", b"diglist report"),
                                                          ("GNU", b"SHA-1 list"))}
        # A list's summary counts no new files, and says "list line".
        warnings = {"report": summary(0, 0, 0, unread=1, collisions=1),
                    "GNU": summary(0, 1, 0, unread=1, collisions=1).replace(b", 0 new", b"")
                    .replace(b"report line", b"list line")}
        gone = {"report": [], "GNU": [("gone", "MISSING")]}
        # (options, the verdicts before the missing one, what the summary counts, the exit status)
        cases = [
            ([], [("a.txt", "OK"), ("doc.pdf", "COLLISION")], warnings, 2),
            (["--quiet"], [("doc.pdf", "COLLISION")], warnings, 2),
            (["--ignore-missing", "--quiet"], [("doc.pdf", "COLLISION")],
             {kind: text.replace(b"1 missing", b"0 missing") for kind, text in warnings.items()},
             2),
            (["--status"], None, None, 2),
        ]
        for options, lines, warning, code in cases:
            for kind in ("report", "GNU"):
                with self.subTest(options=options, kind=kind):
                    missing = gone[kind] if "--ignore-missing" not in options else []
                    self.assertCheck(options + [made[kind]],
                                     verdicts(*lines + missing) if lines else b"",
                                     unread[kind] + (warning[kind] if warning else b""), code)
        # The list's file alone, the others ignored as missing: nothing was verified, as
        # sha1cdsum says too.
        path = os.path.join(self.top, "one.sums")
        with open(path, "wb") as f:
            f.write(sha1_list(self.dir, ["doc.pdf"]) + wrong("gone"))
        peer = sha1cdsum_check(path, self.dir, ["--ignore-missing"])
        code, out, err = self.check(["--ignore-missing", path])
        self.assertEqual(out, said(b"doc.pdf: COLLISION\r\n"))
        self.assertEqual(peer.stdout, b"doc.pdf: FAILED\n", peer.stderr)
        self.assertEqual(code, peer.returncode)
        self.assertEqual(b"no file was verified" in err, b"no file was verified" in peer.stderr)

    def test_quick_trusts_a_twin_of_the_reports_size_and_time_and_reads_any_other(self):
        self.fill({"a.txt": b"alpha", "doc.pdf": harness.collision_file("shattered-1.pdf")})
        self.report()
        collision = (verdicts(("a.txt", "OK"), ("doc.pdf", "COLLISION")),
                     summary(0, 0, 0, collisions=1), 1)
        trusted = (verdicts(("a.txt", "OK"), ("doc.pdf", "OK")), b"", 0)
        cases = [(MTIME, [], collision), (MTIME, ["--quick"], trusted),
                 (MTIME + 7 * 10**9, ["--quick"], collision)]
        for mtime, options, expected in cases:
            with self.subTest(mtime=mtime, options=options):
                self.put("doc.pdf", harness.collision_file("shattered-2.pdf"), mtime=mtime)
                self.assertCheck(options + [self.saved], *expected)

    def test_a_file_whose_size_says_0_and_that_carries_an_attack(self):
        # /proc/PID/cmdline shows a size of 0 and holds the bytes of a helper's argument area,
        # which it overwrites with the twin's through /proc/self/mem: the twin and a NUL, so
        # its SHA-1 is that of the file the report and the list were made from and a NUL.
        self.skipUnlessLinux()
        twin = harness.collision_file("shattered-2.pdf") + b"\0"
        self.fill({"doc.pdf": harness.collision_file("shattered-1.pdf") + b"\0"})
        made = dict(self.make_lists())
        args = [sys.executable, "-c", OVERWRITE_ARGUMENTS, str(len(twin))]
        room = len(twin) - sum(len(arg.encode()) + 1 for arg in args)
        # No argument may be longer than 128 KiB.
        pads = ["x" * 100_000] * (room // 100_001)
        args += pads + ["x" * (room - 100_001 * len(pads) - 1)]
        helper = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(helper.wait)
        self.addCleanup(helper.stdout.close)
        self.addCleanup(helper.stdin.close)
        helper.stdin.write(twin)
        helper.stdin.flush()
        self.assertEqual(helper.stdout.readline(), b"ready\n")
        path = "/proc/%d/cmdline" % helper.pid
        with open(path, "rb") as f:
            self.assertEqual(f.read(), twin)
        self.assertEqual(os.stat(path).st_size, 0)
        os.remove(os.path.join(self.dir, "doc.pdf"))
        os.symlink(path, os.path.join(self.dir, "doc.pdf"))
        peer = sha1cdsum_check(made["GNU"], self.dir)
        self.assertEqual(peer.stdout, b"doc.pdf: FAILED\n", peer.stderr)
        self.assertEqual(collisions_counted(peer.stderr), 1, peer.stderr)
        warning = summary(0, 0, 0, collisions=1)
        for kind, err in (("report", warning), ("GNU", warning.replace(b", 0 new", b""))):
            with self.subTest(kind=kind):
                self.assertCheck([made[kind]], b"doc.pdf: COLLISION\r\n", err, 1)


# Run with the length of the bytes to show and filler arguments that make its argument area
# that long, it reads those bytes from its standard input, writes them over its own arguments,
# says "ready" and waits until its standard input ends.
OVERWRITE_ARGUMENTS = """
import sys
data = sys.stdin.buffer.read(int(sys.argv[1]))
with open("/proc/self/stat", "rb") as f:
    fields = f.read().rpartition(b")")[2].split()
start, end = int(fields[45]), int(fields[46])
assert end - start == len(data), (end - start, len(data))
with open("/proc/self/mem", "r+b", buffering=0) as mem:
    mem.seek(start)
    mem.write(data)
print("ready", flush=True)
sys.stdin.read()
"""


class ListFaults(Fixture):
    """Faults that the cases above let through, each with its own fixture."""

    def test_a_files_message_comes_after_the_verdicts_before_it(self):
        # On a terminal each line goes out as it is written, so there the
        # order of the two streams is the order of the writes.
        self.skipUnlessLinux()
        import pty
        text = gnu("a") + b"%s  sub.txt\n" % (b"0" * 40) + gnu("abc")
        self.put("a", b"a")
        self.put("abc", b"abc")
        path = os.path.join(self.top, "SHA1SUMS")
        with open(path, "wb") as f:
            f.write(text)
        master, slave = pty.openpty()
        # The progress line off: a slow run (valgrind, an emulator) would show it here.
        proc = subprocess.Popen(harness.command(check(), [path]), cwd=self.dir,
                                env=dict(os.environ, DIGLIST_PROGRESS="0"),
                                stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
        os.close(slave)
        seen = b""
        while True:
            try:
                piece = os.read(master, 4096)
            except OSError:
                break
            if not piece:
                break
            seen += piece
        os.close(master)
        self.assertEqual(proc.wait(timeout=60), 1)
        seen = seen.replace(b"\r", b"")
        at = [seen.find(part) for part in (b"a: OK\n", b"line 2: sub.txt: ",
                                           b"sub.txt: UNREADABLE\n", b"abc: OK\n")]
        self.assertNotIn(-1, at, seen)
        self.assertEqual(at, sorted(at), seen)

    def test_lines_after_the_signature_are_not_checked(self):
        # gpg --verify vouches for the signed text only: a line added after
        # the signature block must not pass as verified.
        self.put("a", b"a")
        self.put("abc", b"abc")
        path = os.path.join(self.top, "SHA1SUMS.asc")
        with open(path, "wb") as f:
            f.write(clear_signed(gnu("a")) + gnu("abc"))
        self.assertCheck([path], b"a: OK\r\n",
                         b"diglist-check: %s: line 10: after the signature: not a line of the"
                         b" signed list, not checked\r\n"
                         b"diglist-check: WARNING: 0 changed, 0 missing, 1 list line not read\r\n"
                         % path.encode(), 2)

    def test_a_full_disk_is_said_once(self):
        # Verdicts of well over one block of output, to a full disk: one
        # message, whichever check writes them.
        self.skipUnlessLinux()
        names = ["file%05d.txt" % i for i in range(3000)]
        for name in names:
            self.put(name, b"x")
        self.report(["*.txt"])
        listed = os.path.join(self.top, "SHA1SUMS")
        with open(listed, "wb") as f:
            f.write(b"".join(b"%s  %s\n" % (sha1(b"x"), n.encode()) for n in names))
        for args in ([self.saved, "*.txt"], [listed]):
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    code, _, err = run(check(), args, self.dir, stdout=full)
                self.assertEqual(code, 2)
                self.assertRegex(err, check_message())

    def test_a_run_of_slashes_after_dot_slash_stays_in_the_folder(self):
        # ".///tmp/x" is "tmp/x" here, as sha1sum reads it: never the absolute "/tmp/x".
        outside = os.path.join(self.top, "outside.txt")
        with open(outside, "wb") as f:
            f.write(b"outside")
        for slashes in (2, 3, 5):
            with self.subTest(slashes=slashes):
                name = b"." + b"/" * slashes + os.path.abspath(outside).encode().lstrip(b"/")
                path = os.path.join(self.top, "SHA1SUMS")
                with open(path, "wb") as f:
                    f.write(b"%s  %s\n" % (sha1(b"outside"), name))
                code, out, err = self.check([path])
                self.assertEqual((code, out), (1, said(name + b": MISSING\r\n")), err)

    def test_a_summary_for_refused_lines_alone(self):
        data = self.report()
        with open(self.saved, "wb") as f:
            f.write(data + b"not a report line\r\n")
        self.assertCheck([self.saved], ALL_OK,
                         b"diglist-check: %s: line 4: not a line of a diglist report\r\n"
                         % self.saved.encode() + summary(0, 0, 0, 1), 2)


# Folders deeper than MAX_PATH (260) characters: several components, and
# one of 255 bytes, the longest name the file system takes.
DEEP = os.path.join(*["component-%02d-of-forty-characters-xxxxx" % i for i in range(8)])
DEEP_255 = os.path.join("n" * 255, "m" * 20)


def make_at(top, parts, data):
    """Makes the folders and the file of the relative path `parts` under
    top, a component at a time, so that no path the calls see is longer
    than one component: the whole one may be past what the system takes."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for part in parts[:-1]:
            try:
                os.mkdir(part, dir_fd=fd)
            except FileExistsError:
                pass
            inner = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        out = os.open(parts[-1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
        os.write(out, data)
        os.close(out)
    finally:
        os.close(fd)


class DeepLists(Fixture):
    """Lists naming files deeper than MAX_PATH: checked as sha1sum -c checks
    them, whole names in the verdicts."""

    def setUp(self):
        super().setUp()
        self.names = []
        for folder in (DEEP, DEEP_255):
            for name, data in (("a.txt", b"in the deep folder"), ("b.bin", bytes(range(256)) * 40),
                               ("changed.txt", b"before"), ("gone.txt", b"gone")):
                self.put(os.path.join(folder, name), data)
                self.names.append(os.path.join(folder, name))

    def test_a_deep_list_made_by_sha1sum_checks_as_sha1sum_checks_it(self):
        self.assertGreater(len(DEEP), 300)
        for flags in ([], ["--tag"]):
            with self.subTest(flags=flags):
                for folder in (DEEP, DEEP_255):
                    self.put(os.path.join(folder, "changed.txt"), b"before")
                    self.put(os.path.join(folder, "gone.txt"), b"gone")
                data = sha1_list(self.dir, self.names, flags)
                for folder in (DEEP, DEEP_255):
                    self.put(os.path.join(folder, "changed.txt"), b"after")
                    os.remove(os.path.join(self.dir, folder, "gone.txt"))
                path = os.path.join(self.top, "SHA1SUMS")
                with open(path, "wb") as f:
                    f.write(data)
                peer = sha1sum_check(path, self.dir)
                code, out, err = self.check([path])
                self.assertEqual(meaning(out), meaning(peer.stdout, peer.stderr), err)
                self.assertEqual(code, peer.returncode, err)
                self.assertEqual(code, 1, peer.stdout)
                for name in self.names:
                    verdict = b"CHANGED" if "changed" in name else (
                        b"MISSING" if "gone" in name else b"OK")
                    self.assertIn(said(b"%s: %s\r\n" % (name.encode(), verdict)), out)
                self.assertEqual(err, said(b"diglist-check: WARNING: 2 changed, 2 missing\r\n"))

    def test_a_name_past_the_systems_limit_is_a_malformed_line(self):
        # PATH_MAX (4096) with its terminator: a name of 4095 bytes is a
        # path, one of 4096 is none, whether the list escapes it or not.
        self.skipUnlessLinux()
        folders = ["d" * 255] * 15
        cases = [
            ("two bytes short", folders + ["e" * 253], 4093),
            ("the longest", folders + ["e" * 255], 4095),
            ("the longest, escaped", folders + ["\n" * 100 + "e" * 155], 4095),
            ("a byte past it", folders + ["e" * 256], 4096),
            ("a byte past it, escaped", folders + ["\n" * 100 + "e" * 156], 4096),
        ]
        first = sha1_list(self.dir, ["a.txt"])
        for what, parts, length in cases:
            with self.subTest(case=what):
                name = "/".join(parts)
                self.assertEqual(len(name), length)
                fits = length < 4096
                if fits:
                    make_at(self.dir, parts, what.encode())
                escaped = name.replace("\n", "\\n")
                line = (b"\\" if escaped != name else b"") + b"%s  %s\n" % (
                    sha1(what.encode()), escaped.encode())
                # After a line of the list: a first line of no list would
                # make the text no list at all.
                path = os.path.join(self.top, "SHA1SUMS")
                with open(path, "wb") as f:
                    f.write(first + line)
                code, out, err = self.check([path])
                if fits:
                    self.assertEqual((code, err), (0, b""))
                    self.assertEqual(out, said(b"a.txt: OK\r\n" + shown(name.encode()) +
                                               b": OK\r\n"))
                else:
                    self.assertEqual((code, out), (2, said(b"a.txt: OK\r\n")))
                    self.assertEqual(err, said(
                        b"diglist-check: %s: line 2: not a line of a SHA-1 list\r\n"
                        b"diglist-check: WARNING: 0 changed, 0 missing, 1 list line not read\r\n"
                        % path.encode()))


class QuickNamesAlike(Fixture):
    def test_names_that_print_alike_are_paired_by_their_digests_first(self):
        # All four print as "a?b"; with "a\nb" gone, pairing by order alone would call the
        # two after it CHANGED. Each file untouched is OK, and the line left is MISSING.
        self.skipUnlessLinux()
        names = ["a\tb", "a\nb", "a\rb", "a?b"]
        for name in names:
            self.put(name, name.encode() * 3)
        self.report(["a?b"])
        os.rename(os.path.join(self.dir, "a\nb"), os.path.join(self.top, "a\nb"))
        # The report holds them in the folder's order: the line of the one moved away is
        # MISSING, wherever it stands.
        gone = hashlib.sha1(b"a\nb" * 3).hexdigest().upper().encode()
        with open(self.saved, "rb") as f:
            saved = f.read().splitlines()
        alike = [("a?b", "MISSING" if gone in ln else "OK") for ln in saved]
        for threads in ("1", "8"):
            for options in ([], ["--quick"]):
                with self.subTest(threads=threads, options=options):
                    code, out, err = run(check(), options + [self.saved, "a?b"], self.dir,
                                         env={"DIGLIST_THREADS": threads})
                    self.assertEqual((code, out), (1, said(verdicts(*alike))), err)
                    self.assertTrue(err.endswith(said(summary(0, 1, 0))), err)
        # One of them changed as well: a line and a file still pair by digest where they can.
        self.put("a\rb", b"changed")
        code, out, err = run(check(), [self.saved, "a?b"], self.dir)
        self.assertEqual(code, 1)
        self.assertEqual(sorted(out.split(said(b"\r\n"))[:-1]),
                         [b"a?b: CHANGED", b"a?b: MISSING", b"a?b: OK", b"a?b: OK"])

    def test_quick_pairs_names_that_print_alike_as_the_full_check_does(self):
        self.skipUnlessLinux()
        for i, name in enumerate(["a\x01b.txt", "a?b.txt", "a\x02b.txt"]):
            self.put(name, b"%d" % i)
        self.report(["a?b.txt"])
        ok = verdicts(*[("a?b.txt", "OK")] * 3)
        for threads in ("1", "8"):
            for options in ([], ["--quick"]):
                with self.subTest(threads=threads, options=options):
                    code, out, err = run(check(), options + [self.saved, "a?b.txt"], self.dir,
                                         env={"DIGLIST_THREADS": threads})
                    self.assertEqual((code, out), (0, said(ok)), err)


TWIN_WHY = (b"not checked: the report's line of its name, but for the case of A to Z, is another"
            b" file's")


class LeftOutFiles(Fixture):
    """Files in the folder that the listing could not digest, or leaves out beside an equal
    name, against a report: each is said, and none is an all-clear."""

    def reason(self, name, why=rb"[^\n]+"):
        return rb"diglist-check: %s: %s: %s\n" % (re.escape(self.saved.encode()),
                                                  re.escape(name), why)

    def test_a_twin_is_not_checked_whichever_the_report_holds(self):
        # Linux tells Dup from dup; the listing keeps the first found. A report made by diglist
        # holds that one; one made where only the other was holds the other. Either way the
        # twin it does not hold is NOT CHECKED, and its line pairs with the file of its name.
        self.skipUnlessLinux()
        self.put("Dup", b"upper")
        self.put("dup", b"lower")
        if not {"Dup", "dup"} <= set(os.listdir(self.dir)):
            self.skipTest("the file system does not tell case")
        made = self.report(["?up"])
        first = made.split(b"  ")[-1].strip().decode()
        second = "dup" if first == "Dup" else "Dup"
        held = {first: made,
                second: harness.line(os.path.join(self.dir, second), tz=TZ_WINTER)}
        for name, text in held.items():
            other = second if name == first else first
            with open(self.saved, "wb") as f:
                f.write(text)
            for options in ([], ["--quick"], ["--quiet"], ["--ignore-new", "--ignore-missing"]):
                expected = [(name, "OK"), (other, "NOT CHECKED")][1 if "--quiet" in options else 0:]
                for threads in ("1", "8"):
                    with self.subTest(held=name, options=options, threads=threads):
                        code, out, err = run(check(), options + [self.saved, "?up"], self.dir,
                                             env={"DIGLIST_THREADS": threads})
                        self.assertEqual(out, said(verdicts(*expected)), err)
                        self.assertRegex(err, rb"\A%s%s\Z" % (
                            self.reason(other.encode(), re.escape(TWIN_WHY)),
                            re.escape(said(summary(0, 0, 0, unchecked=1)))))
                        self.assertEqual(code, 1)
            with self.subTest(held=name, options=["--status"]):
                code, out, err = self.check(["--status", self.saved, "?up"])
                self.assertEqual((code, out), (1, b""))
                self.assertRegex(err, rb"\A%s\Z" % self.reason(other.encode(), re.escape(TWIN_WHY)))
            # Either changed: the one held is CHANGED, the other still NOT CHECKED.
            for changed in (name, other):
                self.put(changed, b"chang")
                code, out, err = self.check(["--quiet", self.saved, "?up"])
                self.assertEqual(out, said(verdicts(*([(name, "CHANGED")] if changed == name
                                                      else []) + [(other, "NOT CHECKED")])))
                self.assertEqual(code, 1)
                self.put("Dup", b"upper")
                self.put("dup", b"lower")

    def test_files_there_but_unreadable_emptied_or_named_by_no_line(self):
        # As an unprivileged user (root reads every file). A line's file that is there but
        # cannot be opened (mode 000) or read (every read of /proc/self/mem fails) is
        # UNREADABLE, with the system's message; an emptied file is read and CHANGED; a file
        # of size 0 that holds bytes is read where a line names it. A file that cannot be
        # opened and that no line names is NOT CHECKED; an empty one no line names has
        # diglist's message, as a listing of the folder gives it.
        self.skipUnlessLinux()
        self.put("secret", b"secret")
        self.put("emptied", b"before")
        self.put("gone", b"gone")
        saved = self.report()
        os.symlink("/proc/self/mem", os.path.join(self.dir, "mem"))
        os.symlink("/proc/version", os.path.join(self.dir, "version"))
        with open("/proc/version", "rb") as f:
            version = f.read()
        saved += b"%12d  2026-01-01  00:00:00  %s  version\r\n" % (len(version), sha1(version))
        saved += b"           3  2026-01-01  00:00:00  %s  mem\r\n" % sha1(b"mem")
        with open(self.saved, "wb") as f:
            f.write(saved)
        self.put("emptied", b"")
        self.put("empty", b"")
        os.remove(os.path.join(self.dir, "gone"))
        for name in ("secret", "locked"):
            self.put(name, b"locked")
            os.chmod(os.path.join(self.dir, name), 0)
        os.chmod(self.top, 0o755)
        lines = [("_c.dat", "OK"), ("a.txt", "OK"), ("B.txt", "OK"), ("emptied", "CHANGED"),
                 ("gone", "MISSING"), ("locked", "NOT CHECKED"), ("mem", "UNREADABLE"),
                 ("secret", "UNREADABLE"), ("version", "OK")]
        not_ok = [pair for pair in lines if pair[1] != "OK"]
        reasons = [(b"locked", b"[^\n]+"), (b"mem", b"[^\n]+"), (b"secret", b"[^\n]+")]
        full = summary(1, 1, 0, unreadable=2, unchecked=1)
        cases = [
            ([], lines, full),
            (["--quick"], lines, full),
            (["--quiet"], not_ok, full),
            (["--ignore-missing", "--ignore-new"], [p for p in lines if p[1] != "MISSING"],
             summary(1, 0, 0, unreadable=2, unchecked=1)),
            (["--status"], [], b""),
        ]
        # diglist's own message for the empty file, and the same from the listing here.
        _, _, listed = harness.run(harness.command(diglist(), ["empty"]), self.dir, TZ_WINTER)
        self.assertRegex(listed, harness.ONE_MESSAGE)
        for options, expected, last in cases:
            for threads in ("1", "8"):
                with self.subTest(options=options, threads=threads):
                    code, out, err = harness.run(
                        harness.command(check(), options + [self.saved]), self.dir, TZ_WINTER,
                        env={"DIGLIST_THREADS": threads}, preexec_fn=unprivileged)
                    self.assertEqual(out, said(verdicts(*expected)), err)
                    self.assertRegex(err, rb"\A%s%s%s\Z" % (
                        re.escape(said(listed)),
                        b"".join(self.reason(name, why) for name, why in reasons),
                        re.escape(said(last))))
                    self.assertEqual(exit_status(code), 1)
        # The reasons are the system's: the read's input/output error, the open's refusal.
        self.assertNotEqual(re.search(self.reason(b"mem", b"([^\n]+)"), err).group(1),
                            re.search(self.reason(b"secret", b"([^\n]+)"), err).group(1))

    def test_reasons_come_between_the_verdicts_as_they_are_said(self):
        # On a terminal both streams are one, in the order of the writes. A FIFO is never
        # opened, whoever runs the check: UNREADABLE where a line names it, NOT CHECKED where
        # none does.
        self.skipUnlessLinux()
        import pty
        self.put("z.txt", b"zulu")
        saved = self.report()
        saved += b"           4  2026-01-01  00:00:00  %s  pipe\r\n" % sha1(b"pipe")
        with open(self.saved, "wb") as f:
            f.write(saved)
        os.mkfifo(os.path.join(self.dir, "pipe"))
        os.mkfifo(os.path.join(self.dir, "other pipe"))
        master, slave = pty.openpty()
        proc = subprocess.Popen(harness.command(check(), [self.saved]), cwd=self.dir,
                                env=dict(os.environ, DIGLIST_PROGRESS="0"),
                                stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
        os.close(slave)
        seen = harness.read_terminal(master, proc, 60).replace(b"\r", b"")
        os.close(master)
        self.assertEqual(proc.wait(timeout=60), 1)
        parts = [b"B.txt: OK\n", b": other pipe: ", b"other pipe: NOT CHECKED\n", b": pipe: ",
                 b"pipe: UNREADABLE\n", b"z.txt: OK\n",
                 b"WARNING: 0 changed, 0 missing, 1 unreadable, 0 new, 1 not checked\n"]
        at = [seen.find(part) for part in parts]
        self.assertNotIn(-1, at, seen)
        self.assertEqual(at, sorted(at), seen)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--diglist", required=True, type=harness.program)
    parser.add_argument("--check", required=True, type=harness.program)
    harness.main(parser)


if __name__ == "__main__":
    main()
