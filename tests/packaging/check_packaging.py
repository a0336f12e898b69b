#!/usr/bin/env python3
"""Checks of what the diglist build installs and packages, and of its two
settings (the notice and the contact address) as the program prints them.

Usage: check_packaging.py usage|settings|man|install|package|resources [options]

Exits 0 when the check passes, 1 when it fails and 77 when it cannot run on
this machine (a tool is missing); CTest shows 77 as a skipped test.
"""

import argparse
import contextlib
import glob
import gzip
import os
import shlex
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

SKIP = 77
TIMEOUT = 240


class CheckFailed(Exception):
    pass


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIP)


def run(args, cwd=None, check=True):
    proc = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=TIMEOUT)
    if check and proc.returncode != 0:
        raise CheckFailed("%s exited with %d\n--- stdout\n%s\n--- stderr\n%s" % (
            shlex.join(args), proc.returncode, proc.stdout.decode(errors="replace"),
            proc.stderr.decode(errors="replace")))
    return proc


def expect_equal(what, expected, actual):
    if expected != actual:
        raise CheckFailed("%s differs\n  expected: %r\n  actual:   %r" % (what, expected, actual))


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


@contextlib.contextmanager
def kept_manifest(build_dir):
    """Every install, CPack's too, rewrites the build folder's list of what it
    installed; put back the list of the user's own last install."""
    path = os.path.join(build_dir, "install_manifest.txt")
    try:
        with open(path, "rb") as f:
            saved = f.read()
    except FileNotFoundError:
        saved = None
    try:
        yield
    finally:
        if saved is None:
            if os.path.exists(path):
                os.remove(path)
        else:
            with open(path, "wb") as f:
                f.write(saved)


def files_under(root):
    """Every file below root, as paths relative to it with forward slashes."""
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return found


# --- the usage screen and the settings

def read_settings(folder):
    with open(os.path.join(folder, "notice"), "rb") as f:
        notice = f.read()
    with open(os.path.join(folder, "contact"), "rb") as f:
        contact = f.read()
    return notice, contact


def usage_screen(notice, contact):
    """The whole screen, as the program's text-mode output writes it."""
    def crlf(text):
        return text.replace(b"\n", b"\r\n")
    return (b"\r\n\r\n-*-   DIGLIST 1.0   *   " + crlf(notice) + b"   -*-\r\n"
            b"\r\nNIST's Secure Hash Algorithm SHA1 160 bit Hash Calculator\r\n"
            b"\r\nUsage: DIGLIST.com [wildcards]\r\n"
            b"\r\ncomplains_n_suggestions direct to " + crlf(contact) + b"\r\n\r\n")


def check_usage_run(command, notice, contact):
    proc = run(command + ["-h"], check=False)
    expect_equal("exit status of %s -h" % shlex.join(command), 0, proc.returncode)
    expect_equal("standard error of -h", b"", proc.stderr)
    expect_equal("usage screen", usage_screen(notice, contact), proc.stdout)


def check_version_run(command, version, notice, line_end):
    """The checker's version screen, its lines ending in line_end: the system's."""
    proc = run(command + ["--version"], check=False)
    expect_equal("exit status of %s --version" % shlex.join(command), 0, proc.returncode)
    expect_equal("standard error of --version", b"", proc.stderr)
    expect_equal("version screen",
                 b"diglist-check " + version.encode() + line_end
                 + notice.replace(b"\n", line_end) + line_end, proc.stdout)


def cmd_usage(args):
    notice, contact = read_settings(args.settings)
    check_usage_run(shlex.split(args.emulator) + [args.exe], notice, contact)


# Values that a careless escape would mangle or that would end the literal
# early: quotes, backslashes (one at the very end), a line break, a carriage
# return, printf and CMake syntax, a tab and a byte above 0x7F.
HOSTILE_NOTICE = ('(c) "Quoted" \\n is not a break, \\\\ two; %s %d %% ${CMAKE_COMMAND} '
                  '@DIGLIST_CONTACT@ #1\ttab\nsecond line\rcaf\u00e9 \\')
HOSTILE_CONTACT = 'Nick "N" <a\\b@example.org>; $ENV{PATH} */ // \\'


def cmd_settings(args):
    work = fresh_dir(args.work)
    build = os.path.join(work, "build")
    # A bracket argument keeps every byte, the line break included.
    initial = os.path.join(work, "settings.cmake")
    with open(initial, "w", encoding="utf-8", newline="\n") as f:
        for name, value in (("DIGLIST_NOTICE", HOSTILE_NOTICE),
                            ("DIGLIST_CONTACT", HOSTILE_CONTACT)):
            f.write('set(%s [==[%s]==] CACHE STRING "")\n' % (name, value))
    run([args.cmake, "-C", initial, "-S", args.source, "-B", build, "-G", args.generator,
         "-DCMAKE_CXX_COMPILER=" + args.cxx, "-DDIGLIST_BUILD_TESTS=OFF"])
    printer = os.path.join(work, "print_settings")
    run([args.cxx, "-std=c++17", "-Wall", "-Werror", "-I", os.path.join(build, "generated"),
         args.printer, "-o", printer])
    printed = run([printer]).stdout
    expected = HOSTILE_NOTICE.encode() + b"\0" + HOSTILE_CONTACT.encode() + b"\0"
    expect_equal("settings as compiled into the program", expected, printed)
    shutil.rmtree(work, ignore_errors=True)


# --- the manual page

def cmd_man(args):
    groff = args.groff or shutil.which("groff")
    if not groff:
        skip("groff is not installed")
    # The default device, the terminal's (what man shows) and plain ASCII
    # (what goes into the Windows zip).
    for device in ([], ["-Tutf8"], ["-Tascii"]):
        command = [groff, "-man", "-ww", "-z"] + device + [args.page]
        proc = run(command, check=False)
        if proc.returncode != 0 or proc.stdout or proc.stderr:
            raise CheckFailed("%s exited with %d and printed:\n%s%s" % (
                shlex.join(command), proc.returncode, proc.stdout.decode(errors="replace"),
                proc.stderr.decode(errors="replace")))


# --- what is installed and packaged

# The licence that LICENSE holds, by its SPDX identifier.
LICENSE = "MIT"


def licence_parts(source):
    """The copyright holder and the terms (what follows the copyright line) of LICENSE."""
    with open(os.path.join(source, "LICENSE"), encoding="utf-8") as f:
        text = f.read()
    holder_line = [line for line in text.splitlines() if line.startswith("Copyright ")][0]
    holder = holder_line[len("Copyright "):]
    if holder.startswith("(c) "):
        holder = holder[len("(c) "):]
    terms = text.split(holder_line + "\n\n", 1)[1].rstrip("\n")
    return holder, terms


def dep5_paragraphs(text):
    """The paragraphs of a machine-readable Debian copyright file, each as a
    dict of its fields with their continuation lines joined (" ." is empty)."""
    paragraphs = []
    for block in text.strip("\n").split("\n\n"):
        fields = {}
        name = None
        for line in block.split("\n"):
            if line.startswith(" ") and name:
                fields[name] += "\n" + ("" if line == " ." else line[1:])
            else:
                name, _, value = line.partition(":")
                if not value:
                    raise CheckFailed("not a field line in the copyright file: %r" % line)
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def check_copyright(text, source, notice, contact):
    """Debian's copyright file: DEP-5, the whole work under LICENSE's terms,
    with the build's contact and notice."""
    holder, terms = licence_parts(source)
    paragraphs = dep5_paragraphs(text.decode("utf-8"))
    expect_equal("number of paragraphs of the copyright file", 3, len(paragraphs))
    header, files, licence = paragraphs
    expect_equal("copyright Format", "https://www.debian.org/doc/packaging-manuals/"
                 "copyright-format/1.0/", header.get("Format"))
    expect_equal("copyright Upstream-Name", "diglist", header.get("Upstream-Name"))
    expect_equal("copyright Upstream-Contact", contact.decode("utf-8"),
                 header.get("Upstream-Contact"))
    if notice.decode("utf-8") not in header.get("Comment", ""):
        raise CheckFailed("the copyright file's Comment lacks the notice: %r"
                          % header.get("Comment"))
    expect_equal("copyright Files", "*", files.get("Files"))
    expect_equal("copyright Copyright", holder, files.get("Copyright"))
    expect_equal("copyright License of the files", LICENSE, files.get("License"))
    expect_equal("the copyright file's licence text", LICENSE + "\n" + terms,
                 licence.get("License"))


def crlf_text(path):
    with open(path, "rb") as f:
        return f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


# The manual pages, by the name of their source in docs/ and of their text
# in a Windows zip.
MANUALS = ("diglist", "diglist-check")


def check_windows_texts(folder, source, rendered):
    """README.txt, LICENSE.txt and a .txt for each manual: CR LF text, the
    manual rendered without any terminal sequences when groff was there, its
    roff source otherwise."""
    for text, original in (("README.txt", "README.md"), ("LICENSE.txt", "LICENSE")):
        with open(os.path.join(folder, text), "rb") as f:
            expect_equal(text, crlf_text(os.path.join(source, original)), f.read())
    for stem in MANUALS:
        text = stem + ".txt"
        with open(os.path.join(folder, text), "rb") as f:
            manual = f.read()
        bare = manual.replace(b"\r\n", b"")
        if bare.count(b"\n") or bare.count(b"\r"):
            raise CheckFailed("%s has a line end other than CR LF" % text)
        odd = sorted({b for b in manual if b >= 0x7F or (b < 0x20 and b not in b"\r\n")})
        if odd:
            raise CheckFailed("%s holds bytes a plain text has not: %r" % (text, odd))
        marker = b"EXIT STATUS\r\n" if rendered else b'.SH "EXIT STATUS"\r\n'
        if marker not in manual:
            raise CheckFailed("%s lacks %r" % (text, marker))


def cmd_install(args):
    work = fresh_dir(args.work)
    prefix = os.path.join(work, "prefix")
    with kept_manifest(args.build_dir):
        run([args.cmake, "--install", args.build_dir, "--prefix", prefix])
    found = files_under(prefix)
    if args.layout == "linux":
        programs = ["%s/%s" % (args.bindir, p) for p in (args.program, args.check_program)]
        pages = {stem: "%s/man1/%s.1" % (args.mandir, stem) for stem in MANUALS}
        expect_equal("installed files",
                     set(programs) | set(pages.values()) | {"%s/copyright" % args.docdir},
                     found)
        with open(os.path.join(prefix, args.docdir, "copyright"), "rb") as f:
            check_copyright(f.read(), args.source, *read_settings(args.settings))
        for program in programs:
            if not os.access(os.path.join(prefix, program), os.X_OK):
                raise CheckFailed(program + " is not executable")
        for stem, page in pages.items():
            with open(os.path.join(args.source, "docs", stem + ".1"), "rb") as f:
                source_page = f.read()
            with open(os.path.join(prefix, page), "rb") as f:
                expect_equal("installed manual page " + page, source_page, f.read())
    else:
        expect_equal("installed files",
                     {args.program, args.check_program, "README.txt", "LICENSE.txt"}
                     | {stem + ".txt" for stem in MANUALS}, found)
        check_windows_texts(prefix, args.source, bool(args.groff))
    shutil.rmtree(work, ignore_errors=True)


def control_fields(deb):
    fields = {}
    for line in run(["dpkg-deb", "--field", deb]).stdout.decode().splitlines():
        if line and not line[0].isspace():
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def check_deb(deb, args, work):
    notice, contact = read_settings(args.settings)
    fields = control_fields(deb)
    for name, value in (("Package", "diglist"), ("Version", args.version + "-1"),
                        ("Section", "utils"), ("Priority", "optional")):
        expect_equal("control field " + name, value, fields.get(name))
    # Checked against the packaged program below, which may be built for another machine.
    architecture = fields.get("Architecture")
    if contact.decode() not in fields.get("Maintainer", ""):
        raise CheckFailed("Maintainer %r lacks the contact %r"
                          % (fields.get("Maintainer"), contact))
    if "libc6" not in fields.get("Depends", ""):
        raise CheckFailed("Depends %r lacks libc6: the libraries were not worked out"
                          % fields.get("Depends"))

    listing = run(["dpkg-deb", "--contents", deb]).stdout.decode().splitlines()
    for line in listing:
        if line.split()[1] != "root/root":
            raise CheckFailed("not owned by root: " + line)
    files = {line.split()[-1] for line in listing if not line.endswith("/")}
    expect_equal("files of the package",
                 {"./usr/bin/diglist", "./usr/bin/diglist-check",
                  "./usr/share/doc/diglist/copyright",
                  "./usr/share/doc/diglist/changelog.Debian.gz"}
                 | {"./usr/share/man/man1/%s.1.gz" % stem for stem in MANUALS}, files)

    root = os.path.join(work, "unpacked")
    run(["dpkg-deb", "--extract", deb, root])
    for stem in MANUALS:
        with open(os.path.join(root, "usr/share/man/man1/%s.1.gz" % stem), "rb") as f:
            packed = f.read()
        # gzip -n: no file name (flag 0x08) and no time stamp, as Debian wants.
        if packed[3] & 0x08 or packed[4:8] != b"\0\0\0\0":
            raise CheckFailed("the manual page %s was compressed with a name or a time stamp"
                              % stem)
        with open(os.path.join(args.source, "docs", stem + ".1"), "rb") as f:
            expect_equal("packaged manual page " + stem, f.read(), gzip.decompress(packed))
    with open(os.path.join(root, "usr/share/doc/diglist/copyright"), "rb") as f:
        check_copyright(f.read(), args.source, notice, contact)
    program = os.path.join(root, "usr/bin/diglist")
    expect_equal("control field Architecture", elf_debian_architecture(program), architecture)
    # The stripped programs still run.
    emulator = shlex.split(args.emulator)
    check_usage_run(emulator + [program], notice, contact)
    check_version_run(emulator + [os.path.join(root, "usr/bin/diglist-check")], args.version,
                      notice, b"\n")


# Debian's name for the machine of an ELF file: (EI_CLASS, e_machine) -> architecture.
ELF_DEBIAN_ARCHITECTURES = {(2, 62): "amd64", (1, 3): "i386", (2, 183): "arm64"}


def elf_debian_architecture(path):
    """The Debian architecture the ELF file at path is built for; for a machine this table
    lacks, the one dpkg is installed for."""
    with open(path, "rb") as f:
        header = f.read(20)
    if header[:4] != b"\x7fELF" or len(header) < 20:
        raise CheckFailed("%s is not an ELF file" % path)
    order = "little" if header[5] == 1 else "big"
    machine = (header[4], int.from_bytes(header[18:20], order))
    if machine in ELF_DEBIAN_ARCHITECTURES:
        return ELF_DEBIAN_ARCHITECTURES[machine]
    return run(["dpkg", "--print-architecture"]).stdout.decode().strip()


def check_zip(package, args, work):
    notice, contact = read_settings(args.settings)
    with zipfile.ZipFile(package) as archive:
        names = [name for name in archive.namelist() if not name.endswith("/")]
        tops = {name.split("/")[0] for name in names}
        expect_equal("top-level folders of the zip", 1, len(tops))
        top = tops.pop()
        expect_equal("files of the zip",
                     {"%s/%s" % (top, name)
                      for name in (args.program, args.check_program, "README.txt", "LICENSE.txt")
                      + tuple(stem + ".txt" for stem in MANUALS)},
                     set(names))
        root = os.path.join(work, "unpacked")
        archive.extractall(root)
    folder = os.path.join(root, top)
    with open(os.path.join(folder, args.program), "rb") as f:
        expect_equal("start of " + args.program, b"MZ", f.read(2))
    check_windows_texts(folder, args.source, bool(args.groff))
    if args.emulator:
        emulator = shlex.split(args.emulator)
        check_usage_run(emulator + [os.path.join(folder, args.program)], notice, contact)
        check_version_run(emulator + [os.path.join(folder, args.check_program)], args.version,
                          notice, b"\r\n")


def cmd_package(args):
    if args.layout == "linux" and not shutil.which("dpkg-deb"):
        skip("dpkg-deb is not installed")
    work = fresh_dir(args.work)
    out = os.path.join(work, "out")
    generator = "DEB" if args.layout == "linux" else "ZIP"
    with kept_manifest(args.build_dir):
        run([args.cpack, "-G", generator, "-B", out,
             "--config", os.path.join(args.build_dir, "CPackConfig.cmake")], cwd=args.build_dir)
    packages = glob.glob(os.path.join(out, "*.deb" if generator == "DEB" else "*.zip"))
    expect_equal("packages made", 1, len(packages))
    if generator == "DEB":
        check_deb(packages[0], args, work)
    else:
        check_zip(packages[0], args, work)
    shutil.rmtree(work, ignore_errors=True)


# --- a Windows program's version resource and manifest, read from the PE file

RT_VERSION = 16
RT_MANIFEST = 24


def pe_resources(path):
    """{(type, name): data} of every resource in the PE file, for numbered
    types and names (the first language of each)."""
    with open(path, "rb") as f:
        image = f.read()
    if image[:2] != b"MZ":
        raise CheckFailed("%s is no PE file" % path)
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise CheckFailed("%s has no PE header" % path)
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}[magic]
    resource_rva, resource_size = struct.unpack_from("<II", image, directories + 2 * 8)
    if resource_size == 0:
        return {}
    table = []
    for k in range(sections):
        at = optional + optional_size + 40 * k
        size, rva, raw_size, raw = struct.unpack_from("<IIII", image, at + 8)
        table.append((rva, max(size, raw_size), raw))

    def offset(rva):
        for start, size, raw in table:
            if start <= rva < start + size:
                return raw + rva - start
        raise CheckFailed("resource address %#x lies in no section" % rva)

    base = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, base + directory + 12)
        for k in range(named + numbered):
            ident, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * k)
            yield ident, target

    found = {}
    for kind, types in entries(0):
        for name, names in entries(types & 0x7FFFFFFF):
            if kind & 0x80000000 or name & 0x80000000:
                continue
            language = next(entries(names & 0x7FFFFFFF))[1]
            rva, size = struct.unpack_from("<II", image, base + language)
            found[(kind, name)] = image[offset(rva):offset(rva) + size]
    return found


def version_node(data, at=0):
    """One node of a VS_VERSIONINFO tree: (key, value, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    # A text value's length counts UTF-16 units, a binary one's bytes.
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + value_bytes]
    children = []
    child = (value_at + value_bytes + 3) & ~3
    while child < end:
        node = version_node(data, child)
        children.append(node)
        child = (node[3] + 3) & ~3
    return key, value, children, end


def cmd_resources(args):
    notice, _ = read_settings(args.settings)
    resources = pe_resources(args.program)
    kinds = sorted({kind for kind, _ in resources})
    if (RT_VERSION, 1) not in resources:
        raise CheckFailed("no version resource (RT_VERSION 1); resource types: %r" % kinds)
    key, fixed, children, _ = version_node(resources[(RT_VERSION, 1)])
    expect_equal("version resource key", "VS_VERSION_INFO", key)
    (signature, _, file_ms, file_ls, product_ms, product_ls, _, flags, os_kind,
     file_kind) = struct.unpack_from("<10I", fixed)
    expect_equal("VS_FIXEDFILEINFO signature", 0xFEEF04BD, signature)
    numbers = [int(n) for n in args.version.split(".")] + [0, 0, 0]
    version = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
    expect_equal("file version", version, (file_ms, file_ls))
    expect_equal("product version", version, (product_ms, product_ls))
    expect_equal("file flags", 0, flags)
    expect_equal("file OS (VOS_NT_WINDOWS32)", 0x40004, os_kind)
    expect_equal("file type (VFT_APP)", 1, file_kind)

    blocks = {node[0]: node for node in children}
    if "StringFileInfo" not in blocks or "VarFileInfo" not in blocks:
        raise CheckFailed("version resource blocks: %r" % sorted(blocks))
    tables = blocks["StringFileInfo"][2]
    expect_equal("string tables", ["040904B0"], [table[0].upper() for table in tables])
    strings = {node[0]: node[1].decode("utf-16-le").rstrip("\0") for node in tables[0][2]}
    expected = {
        "FileDescription": args.description,
        "FileVersion": args.version,
        "InternalName": args.target,
        "LegalCopyright": notice.decode("utf-8"),
        "OriginalFilename": os.path.basename(args.program),
        "ProductName": "diglist",
        "ProductVersion": args.version,
    }
    expect_equal("version strings", expected, strings)
    translation = {node[0]: node[1] for node in blocks["VarFileInfo"][2]}.get("Translation")
    expect_equal("translation (US English, Unicode)", struct.pack("<HH", 0x409, 1200),
                 translation)

    manifests = [name for kind, name in resources if kind == RT_MANIFEST]
    expect_equal("application manifests (RT_MANIFEST)", [1], manifests)
    manifest = ElementTree.fromstring(resources[(RT_MANIFEST, 1)])
    v3 = "{urn:schemas-microsoft-com:asm.v3}"
    levels = [(e.get("level"), e.get("uiAccess"))
              for e in manifest.iter(v3 + "requestedExecutionLevel")]
    expect_equal("requested execution level", [("asInvoker", "false")], levels)
    compatibility = "{urn:schemas-microsoft-com:compatibility.v1}supportedOS"
    expect_equal("supported systems", {
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
    }, {e.get("Id") for e in manifest.iter(compatibility)})
    long_paths = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware"
    settings = [e for e in manifest.iter(v3 + "windowsSettings")]
    expect_equal("long path awareness", ["true"],
                 [e.text.strip() for setting in settings for e in setting.iter(long_paths)])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("usage", help="the usage screen against the configured settings")
    p.add_argument("--exe", required=True)
    p.add_argument("--emulator", default="")
    p.add_argument("--settings", required=True, help="folder with the files notice and contact")
    p.set_defaults(func=cmd_usage)

    p = sub.add_parser("settings", help="settings with quotes and backslashes, compiled")
    for option in ("--cmake", "--generator", "--cxx", "--source", "--printer", "--work"):
        p.add_argument(option, required=True)
    p.set_defaults(func=cmd_settings)

    p = sub.add_parser("man", help="the manual page formats without warnings")
    p.add_argument("--groff", default="")
    p.add_argument("--page", required=True)
    p.set_defaults(func=cmd_man)

    p = sub.add_parser("resources", help="a Windows program's version resource and manifest")
    p.add_argument("--program", required=True, help="the built program")
    p.add_argument("--target", required=True, help="its CMake target (InternalName)")
    p.add_argument("--description", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--settings", required=True, help="folder with the files notice and contact")
    p.set_defaults(func=cmd_resources)

    for name, func in (("install", cmd_install), ("package", cmd_package)):
        p = sub.add_parser(name)
        p.add_argument("--build-dir", required=True)
        p.add_argument("--layout", choices=("linux", "windows"), required=True)
        p.add_argument("--source", required=True)
        p.add_argument("--program", required=True, help="the program's file name")
        p.add_argument("--check-program", required=True, help="the checker's file name")
        p.add_argument("--groff", default="", help="set when the manual was rendered")
        p.add_argument("--work", required=True)
        p.set_defaults(func=func)
        p.add_argument("--settings", required=True, help="folder with the files notice and contact")
        if name == "install":
            p.add_argument("--cmake", required=True)
            p.add_argument("--bindir", default="bin")
            p.add_argument("--mandir", default="share/man")
            p.add_argument("--docdir", default="share/doc/diglist")
        else:
            p.add_argument("--cpack", required=True)
            p.add_argument("--version", required=True)
            p.add_argument("--emulator", default="")

    args = parser.parse_args()
    try:
        args.func(args)
    except CheckFailed as failure:
        print("FAILED: %s" % failure)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
