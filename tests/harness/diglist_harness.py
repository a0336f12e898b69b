"""What every driver of the built programs shares: how a program is run, the fixture
directory, the report line expected for a file, and the common command-line options.

A driver imports this by path (tests/harness beside its own folder), parses its options with
parse(), then reads the programs from OPTIONS and EMULATOR and TARGET from here.
"""

import atexit
import datetime
import hashlib
import os
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

# Set by parse(): the parsed options, the emulator's command (empty when the programs run
# natively) and the platform the programs were built for.
OPTIONS = None
EMULATOR = []
TARGET = "linux"

TIMEOUT = 120

# A fixed zone in POSIX form, so no time-zone database is needed.
TZ_FIXED = "XST-3"

# Wine takes the ANSI code page from the locale (its name only: it need not be installed) and
# reads Unix file names in the locale's character set. C.UTF-8, which every Debian has, gives
# code page 1252 and UTF-8 names, so results do not depend on the machine's locale. The Linux
# programs read no locale.
LOCALE = "C.UTF-8"

# Made once a run by japanese_locale().
_JAPANESE = []


def japanese_locale():
    """The environment additions that give a Windows program code page 932 and UTF-8 Unix
    names under Wine: a Japanese UTF-8 locale, which Wine reads its file names in only when it
    is installed, so made here once a run (localedef, in a folder of its own); None where it
    cannot be made."""
    if not _JAPANESE:
        folder = tempfile.mkdtemp(prefix="diglist-locale-")
        atexit.register(shutil.rmtree, folder, ignore_errors=True)
        try:
            made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8",
                                   os.path.join(folder, "ja_JP.UTF-8")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=TIMEOUT).returncode == 0
        except OSError:
            made = False
        _JAPANESE.append({"LC_ALL": "ja_JP.UTF-8", "LOCPATH": folder} if made else None)
    return _JAPANESE[0]


# One system message from diglist: its text (ending in CR LF, which text mode sends as CR CR
# LF), then ": " and the C library's text for errno.
ONE_MESSAGE = rb"\A[^\r\n]+\r\r\n: [^\r\n]+\r\n\Z"

# The Linux layer's message for a name holding control bytes, through ReportLastError: the
# Win32 runtime's words for errno 0.
# The public SHA-1 collision files (tests/digest/collisions/README.md): the four that carry an
# attack, two pairs of one digest each, and a collision of reduced-step SHA-1 only, which is none.
COLLISIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "digest",
                          "collisions")
ATTACK_FILES = ["sha-mbles-1.bin", "sha-mbles-2.bin", "shattered-1.pdf", "shattered-2.pdf"]
REDUCED_STEP_COLLISION = "sha1_reducedsha_coll.bin"


def collision_file(name):
    """The bytes of one of the public collision files."""
    with open(os.path.join(COLLISIONS, name), "rb") as f:
        return f.read()


INVALID_NAME_MESSAGE = (b"The file name is not valid on Windows: each control character in it is"
                        b" shown as '?'.\r\r\n: No error\r\n")


def said(text):
    """What diglist-check writes for text given as diglist writes it, lines ending in CR LF:
    the same bytes on Windows, where both programs' streams are in text mode; on Linux, where
    the checker's lines end as the system's do, the text without a CR, its system messages'
    CR CR LF included."""
    return text if TARGET == "windows" else text.replace(b"\r", b"")


def check_message():
    """ONE_MESSAGE as diglist-check writes it."""
    return ONE_MESSAGE if TARGET == "windows" else rb"\A[^\r\n]+\n: [^\r\n]+\n\Z"


def utf8_length(data, at):
    """The length of the valid UTF-8 sequence of two to four bytes at data[at], or 0."""
    lead = data[at]
    length = 2 if 0xC2 <= lead <= 0xDF else 3 if 0xE0 <= lead <= 0xEF else (
        4 if 0xF0 <= lead <= 0xF4 else 0)
    if not length:
        return 0
    try:
        data[at:at + length].decode("utf-8")
    except UnicodeDecodeError:
        return 0
    return length


def shown_name(name):
    """A name's bytes as the programs show them: one '?' for each control, a byte below 0x20 or
    0x7F; on Linux also a C1 control, U+0080 to U+009F in UTF-8 or a byte 0x80 to 0x9F outside
    a valid UTF-8 sequence (Windows names are the ANSI code page's bytes, where those are
    letters)."""
    out = bytearray()
    at = 0
    while at < len(name):
        length = utf8_length(name, at) if TARGET == "linux" and name[at] >= 0x80 else 0
        if length:
            character = name[at:at + length]
            out += b"?" if ord(character.decode("utf-8")) <= 0x9F else character
            at += length
            continue
        byte = name[at]
        control = byte < 0x20 or byte == 0x7F or (TARGET == "linux" and 0x80 <= byte <= 0x9F)
        out += b"?" if control else bytes([byte])
        at += 1
    return bytes(out)


# ---- the command line


def program(path):
    """An option's program path, made absolute: the programs run in the fixtures."""
    return os.path.abspath(path)


def emulator_command(text):
    """The emulator's command line; its program made absolute when it is a path that exists."""
    words = shlex.split(text)
    if words and os.path.exists(words[0]):
        words[0] = os.path.abspath(words[0])
    return words


def parse(parser, target=True, unittest_args=False):
    """Adds --emulator (and --target) to the driver's parser, parses the command line into
    OPTIONS, EMULATOR and TARGET, and returns the options; with unittest_args, the arguments
    the parser does not know are returned too, for unittest."""
    global OPTIONS, EMULATOR, TARGET
    parser.add_argument("--emulator", default="", type=emulator_command,
                        help="runs the built programs (a cross build's emulator, wine-run)")
    if target:
        parser.add_argument("--target", default="linux", choices=["linux", "windows"])
    if unittest_args:
        options, rest = parser.parse_known_args()
    else:
        options, rest = parser.parse_args(), []
    OPTIONS = options
    EMULATOR = options.emulator
    TARGET = getattr(options, "target", "linux")
    return (options, rest) if unittest_args else options


def main(parser):
    """A unittest driver's main: parses its options, then runs the cases named (or all)."""
    _, rest = parse(parser, unittest_args=True)
    unittest.main(module="__main__", argv=[sys.argv[0], "-v"] + rest)


# ---- running a program


def command(program_path, args=()):
    """The command line that runs a built program: through the emulator, when there is one."""
    return EMULATOR + [program_path] + list(args)


def environment(tz=TZ_FIXED, env=None):
    """The programs' environment: this one with the zone, the fixed locale and env's additions
    (a name given None: taken out)."""
    merged = dict(os.environ, TZ=tz, LC_ALL=LOCALE)
    merged.update(env or {})
    return {name: value for name, value in merged.items() if value is not None}


def limiter(limits=None, preexec_fn=None):
    """What the child runs before the program: the resource limits [(which, value)], each
    soft and hard, then preexec_fn; None when there is neither."""
    if not limits and preexec_fn is None:
        return None

    def before():
        if limits:
            import resource
            for which, value in limits:
                resource.setrlimit(which, (value, value))
        if preexec_fn is not None:
            preexec_fn()

    return before


def run(args, cwd, tz=TZ_FIXED, stdin=None, stdout=subprocess.PIPE, timeout=TIMEOUT, env=None,
        limits=None, preexec_fn=None):
    """Runs the command line args in cwd and returns its exit code (negative for a signal),
    standard output (b"" when not piped) and standard error. Standard input is closed unless
    stdin gives its bytes."""
    proc = subprocess.run(args, cwd=cwd, env=environment(tz, env), input=stdin,
                          stdin=None if stdin is not None else subprocess.DEVNULL,
                          stdout=stdout, stderr=subprocess.PIPE, timeout=timeout,
                          preexec_fn=limiter(limits, preexec_fn))
    return proc.returncode, proc.stdout if proc.stdout is not None else b"", proc.stderr


def start(args, cwd, tz=TZ_FIXED, stdout=subprocess.PIPE, env=None):
    """Starts the command line args as run() would, for a caller that acts while it runs."""
    return subprocess.Popen(args, cwd=cwd, env=environment(tz, env), stdin=subprocess.DEVNULL,
                            stdout=stdout, stderr=subprocess.PIPE)


def exit_status(code):
    """What the shell sees of the program's exit code."""
    return code & 0xFF


# ---- fixture directories


def read_terminal(master, proc, seconds):
    """Everything written to a pseudo-terminal's other side, read from `master` until every
    writer has gone, `proc` has ended with nothing left to read, or `seconds` have passed."""
    data = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # every writer is gone
                break
            if not chunk:
                break
            data += chunk
        elif proc.poll() is not None:
            break
    return data


# Names that Win32 reads otherwise than the file system holds them: devices in any folder,
# with any extension (COM¹ to COM³ and LPT¹ to LPT³ too), the console's
# own two, and names whose trailing dots or spaces it strips. The programs must open each as
# itself.
WIN32_DEVICE_NAMES = ["CON", "con.txt", "PRN.dat", "AUX.log", "NUL", "nul.txt", "COM1", "com9.x",
                      "LPT1.txt", "COM\u00b9.txt", "lpt\u00b3", "CONIN$", "CONOUT$"]
WIN32_TRAILING_NAMES = ["dot.", "sp ", "a..", "dots...", ".. ", "..."]


def exact_path(path):
    """The path a test makes or removes a fixture by: on Windows the long form of its full
    path ("\\\\?\\C:\\..."), which the system takes as it stands, so that "dot." or
    "COM1" is the file of that name; elsewhere the path itself."""
    if os.name != "nt":
        return path
    return "\\\\?\\" + os.path.abspath(path)


def windows_path(path):
    """The full path as a Windows program names it: under Wine the Unix root is drive Z:."""
    if os.name == "nt":
        return os.path.abspath(path)
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def put(root, name, data=b"", mtime=None):
    """Writes the file name (its folders made) under root, with the last write mtime in
    nanoseconds when given; returns its path."""
    path = os.path.join(root, name)
    os.makedirs(exact_path(os.path.dirname(path)), exist_ok=True)
    with open(exact_path(path), "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(exact_path(path), ns=(mtime, mtime))
    return path


def tree_state(root):
    """Every entry under root (root included) with its mode, size and last write: what a run
    that only reads must leave as it found them."""
    state = {}
    for parent, dirs, files in os.walk(root):
        for path in [parent] + [os.path.join(parent, entry) for entry in dirs + files]:
            info = os.lstat(path)
            state[os.path.relpath(path, root)] = (info.st_mode, info.st_size, info.st_mtime_ns)
    return state


def listing(root):
    """Every entry under root, root itself left out, as sorted relative paths."""
    found = []
    for parent, dirs, files in os.walk(root):
        for entry in dirs + files:
            found.append(os.path.relpath(os.path.join(parent, entry), root))
    return sorted(found)


class Fixture(unittest.TestCase):
    """A fresh directory for each test, self.dir."""

    PREFIX = "diglist-e2e-"
    LINUX_ONLY = "needs the Linux file system's entry kinds"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=self.PREFIX)
        self.addCleanup(shutil.rmtree, exact_path(self.dir), ignore_errors=True)

    def put(self, name, data=b"", mtime=None):
        return put(self.dir, name, data, mtime)

    def listing(self):
        return listing(self.dir)

    def skipUnlessLinux(self):
        if TARGET != "linux":
            self.skipTest(self.LINUX_ONLY)


# ---- the report


def local_fields(mtime_ns, tz):
    """The report's date and time: the file time shifted by the zone's bias in force now (not
    the one at the file's date), as the system call does."""
    old = os.environ.get("TZ")
    os.environ["TZ"] = tz
    time.tzset()
    try:
        offset = time.localtime().tm_gmtoff
    finally:
        if old is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = old
        time.tzset()
    seconds = mtime_ns // 1_000_000_000 + offset
    moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    return moment.strftime("%Y-%m-%d  %H:%M:%S")


def line(path, tz=TZ_FIXED, name=None):
    """The report line for the file; name, text or bytes, as printed."""
    with open(path, "rb") as f:
        data = f.read()
    st = os.stat(path)
    name = name if name is not None else os.path.basename(path)
    return b"%12d  %s  %s  %s\r\n" % (len(data), local_fields(st.st_mtime_ns, tz).encode(),
                                      hashlib.sha1(data).hexdigest().upper().encode(),
                                      name.encode() if isinstance(name, str) else name)
