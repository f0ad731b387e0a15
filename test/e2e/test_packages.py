"""The packages as a user gets them: an installed prefix that the tools work
from, the Debian package as Debian's checker and dpkg see it, the DOS
archive in the form DOS software archives use, the FreeDOS package in
FreeDOS's layout installed on the FreeDOS machine, the README's way to
lengthen a 129,078-byte logo tried there, and two builds in two folders
making the same packages byte for byte."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

import fnmatch
import freedos
from harness import (BUILD, COPY_SIZE, RUNTEST_COM, TARGET, Checks, announced_logo, expected_screen, make_fat_disk,
                     pattern, read, write)
from pictures import png_bytes

def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return re.search(r"^%s:\w+=(.*)$" % re.escape(name), f.read(), re.M).group(1)


VERSION = cache_value("CMAKE_PROJECT_VERSION")
SOURCE = cache_value("vlogo_SOURCE_DIR")

SAMPLES = ["LOGO1.SYS", "LOGO2.SYS", "LOGO3.SYS"]
SHARED = ["README.TXT", "SETUP.COM", "VLOGO.COM", "VLOGO.IMG"] + SAMPLES
FLOPPY_FILES = ["SETUP.COM", "VLOGO.COM"] + SAMPLES + ["README.TXT"]
# The user's guide: README.md and its pages and pictures in docs/, as they lie in the source.
GUIDE = ["README.md"] + sorted("docs/" + n for n in os.listdir(os.path.join(SOURCE, "docs"))
                               if n.endswith((".md", ".png")))
DOCS = ["share/doc/vlogo/changelog.gz", "share/doc/vlogo/copyright", "share/lintian/overrides/vlogo",
        "share/man/man1/mklogo.1.gz", "share/man/man1/vlogo-setup.1.gz", "share/man/man1/vlogo.1.gz"] + \
       ["share/doc/vlogo/" + n for n in GUIDE]
TOOLS = ["mklogo", "vlogo", "vlogo-setup"]
COMPLETIONS = ["share/bash-completion/completions/" + tool for tool in TOOLS]
HOST_FILES = sorted(["bin/" + tool for tool in TOOLS] + DOCS + COMPLETIONS + ["share/vlogo/" + n for n in SHARED])
DOS_PROGRAM = ["PAD.BIN", "VLOGO.COM"] + SAMPLES
STANDARD_LOGO_SIZE = COPY_SIZE - 2  # the BMP's own length: 1,078 bytes of header and palette, 320x400 pixels
RUN = "A:\\RUNTEST.COM /Q %s > A:\\OUT.TXT"


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, names in os.walk(root) for f in names)


def environment_without_a_date(**changes):
    """The environment a user packages in: no SOURCE_DATE_EPOCH of their own."""
    env = dict(os.environ, **changes)
    env.pop("SOURCE_DATE_EPOCH", None)
    return env


def make_packages(build, out):
    """What the package target makes from a build folder, into `out`: the
    .deb, VLOGO.ZIP, FREEDOS/VLOGO.ZIP and VLOGO.IMG by their paths under
    `out`."""
    subprocess.run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out], check=True,
                   capture_output=True, cwd=build, env=environment_without_a_date())
    return package_files(out)


def package_files(out):
    return sorted(os.path.relpath(p, out) for p in glob.glob(os.path.join(out, "*.deb")) +
                  glob.glob(os.path.join(out, "*.ZIP")) + glob.glob(os.path.join(out, "FREEDOS", "*.ZIP")) +
                  glob.glob(os.path.join(out, "*.IMG")))


def windows98_drive(drive):
    """A folder that looks like a Windows 98 drive C:: IO.SYS, MSDOS.SYS
    naming the Windows folder, the folder itself."""
    os.makedirs(os.path.join(drive, "WINDOWS"))
    write(os.path.join(drive, "IO.SYS"), b"\xe9" + bytes(2047))
    write(os.path.join(drive, "MSDOS.SYS"), b"[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\n"
                                             b"[Options]\r\nBootGUI=1\r\n")
    return drive


def run_host_vlogo(program, drive):
    """vlogo without a controlling terminal (its own session), drive C: at
    `drive`: (status, stdout)."""
    done = subprocess.run([program], env=dict(os.environ, VORAN_DRIVE_C=drive), stdin=subprocess.DEVNULL,
                          capture_output=True, start_new_session=True, timeout=60)
    return done.returncode, done.stdout


def long_options(text):
    return set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", text))


class RawDisk(freedos.Disk):
    """An existing raw disk image, read with freedos.Disk's helpers."""

    def __init__(self, path, offset):
        self.path, self.offset = path, offset


def start_here_commands():
    """The shell lines that open README's route from Linux, as a newcomer
    copies them."""
    text = read(os.path.join(SOURCE, "README.md")).decode()
    section = text.split("\n### 1. From Linux", 1)[1].split("\n### ", 1)[0]
    block = section.split("```sh\n", 1)[1].split("```", 1)[0]
    return [line.split("  #", 1)[0].strip() for line in block.splitlines() if line.strip()]


def heading_anchors(markdown):
    """The anchors a Markdown renderer gives the headings (GitHub's rule:
    lower case, punctuation dropped, blanks made hyphens)."""
    anchors = set()
    for line in re.sub(r"(?ms)^```.*?^```", "", markdown).splitlines():
        if line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            anchors.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return anchors


def relative_links(markdown):
    """Every link and picture of a Markdown text that is not a web address:
    (file, anchor), the file empty for an anchor of the same text."""
    targets = re.findall(r"\]\(([^)\s]+)\)", re.sub(r"(?ms)^```.*?^```", "", markdown))
    return [tuple(target.partition("#")[::2]) for target in targets if "://" not in target]


def rendered_manual_page(path):
    done = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True,
                          env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
    return done.returncode, done.stdout, done.stderr


class Packages(Checks):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vlogo-packages-")
        cls.out = os.path.join(cls.root, "out")
        cls.packages = make_packages(BUILD, cls.out)
        debs = [p for p in cls.packages if p.endswith(".deb")]
        assert len(debs) == 1, cls.packages
        cls.deb = os.path.join(cls.out, debs[0])
        cls.unpacked = os.path.join(cls.root, "unpacked")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.unpacked], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="case-", dir=self.root)

    def test_the_packages_made(self):
        self.assertEqual(self.packages, ["FREEDOS/VLOGO.ZIP", "VLOGO.IMG", "VLOGO.ZIP", "vlogo_%s_amd64.deb" % VERSION])

    def test_the_floppy_image(self):
        """VLOGO.IMG: a 1.44 MB FAT12 floppy labelled VLOGO laid out as MS-DOS
        4.0 reads one in drive B: (made by vlogo-setup floppy), fsck clean, holding SETUP.COM, VLOGO.COM,
        the sample logos and README.TXT as built; the same as the build's
        own and the Debian package's."""
        image = os.path.join(self.out, "VLOGO.IMG")
        data = read(image)
        self.assertEqual(len(data), 1474560)
        self.assertEqual(data[11:13], b"\x00\x02", "512-byte sectors")
        self.assertEqual((data[13], data[16], data[17], data[21], data[24]), (1, 2, 224, 0xF0, 18))
        self.assertEqual(data[43:54], b"VLOGO      ")
        done = subprocess.run(["fsck.fat", "-n", image], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        listing = subprocess.run(["mdir", "-b", "-i", image, "::"], capture_output=True, text=True, check=True,
                                 env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout
        self.assertEqual(sorted(line.split("/")[-1] for line in listing.split()), sorted(FLOPPY_FILES))
        for name in FLOPPY_FILES:
            with self.subTest(file=name):
                copied = subprocess.run(["mtype", "-i", image, "::" + name], capture_output=True, check=True,
                                        env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout
                built = os.path.join(BUILD, "dist", name) if name == "README.TXT" else os.path.join(BUILD, name)
                self.assertTrue(copied == read(built), "the file as built")
        self.check_dos_text(subprocess.run(["mtype", "-i", image, "::README.TXT"], capture_output=True,
                                           check=True).stdout)
        self.assertTrue(data == read(os.path.join(BUILD, "VLOGO.IMG")), "the build's own image, byte for byte")
        commit = subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"], capture_output=True, text=True)
        if commit.returncode == 0:  # every entry of the root folder, the label's too, dated by the last commit
            when = time.gmtime(int(commit.stdout))
            dos_time = when.tm_hour << 11 | when.tm_min << 5 | when.tm_sec // 2
            dos_date = (when.tm_year - 1980) << 9 | when.tm_mon << 5 | when.tm_mday
            root = data[19 * 512:19 * 512 + 7 * 32]
            for at in range(0, len(root), 32):
                entry = root[at:at + 32]
                self.assertEqual((int.from_bytes(entry[22:24], "little"), int.from_bytes(entry[24:26], "little")),
                                 (dos_time, dos_date), entry[:11])
        self.assertTrue(data == read(os.path.join(self.unpacked, "usr", "share", "vlogo", "VLOGO.IMG")))

    # ---- installed ----

    def test_an_installed_prefix_holds_the_tools_and_vlogo_setup_works_from_it(self):
        prefix = os.path.join(self.scratch, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True)
        self.assertEqual(files_under(prefix), HOST_FILES)
        setup = os.path.join(prefix, "bin", "vlogo-setup")
        help_text = subprocess.run([setup, "--help"], capture_output=True, text=True)
        self.assertEqual(help_text.returncode, 0)
        self.assertIn("install TARGET", help_text.stdout)
        drive = windows98_drive(os.path.join(self.scratch, "c"))
        done = subprocess.run([setup, "install", drive], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read(os.path.join(drive, "VLOGO", "VLOGO.COM")),
                         read(os.path.join(prefix, "share", "vlogo", "VLOGO.COM")))

    def check_vlogo_installs_from_share(self, root):
        """vlogo in root/bin, with no logos beside it, installs one of those
        in root/share/vlogo."""
        program = os.path.join(root, "bin", "vlogo")
        drive = os.path.join(self.scratch, "c")
        os.mkdir(drive)
        status, stdout = run_host_vlogo(program, drive)
        self.assertEqual((status, stdout), (0, b""))
        installed = read(os.path.join(drive, TARGET))
        self.assertIn(installed, [read(os.path.join(root, "share", "vlogo", n))[:COPY_SIZE] for n in SAMPLES])

    def test_vlogo_from_an_installed_prefix_installs_a_logo_from_its_share_folder(self):
        prefix = os.path.join(self.scratch, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True)
        self.check_vlogo_installs_from_share(prefix)

    def test_vlogo_from_the_unpacked_debian_package_installs_a_logo_from_its_share_folder(self):
        self.check_vlogo_installs_from_share(os.path.join(self.unpacked, "usr"))

    # ---- the Debian package ----

    def test_the_debian_package_holds_the_tools_their_logos_and_their_documents(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True, check=True).stdout
        paths = sorted(line.split()[-1] for line in listing.splitlines() if not line.split()[-1].endswith("/"))
        self.assertEqual(paths, ["./usr/" + p for p in HOST_FILES])
        for line in listing.splitlines():
            self.assertIn(" root/root ", line, "owned by root")

    def test_the_guide_is_installed_as_it_lies_in_the_source_and_each_of_its_links_leads_somewhere(self):
        """README.md and docs/ in /usr/share/doc/vlogo, byte for byte; every
        link between them, to a heading or a picture, reaches it there as in
        the source. A link to a manual page reaches the page's source in
        the source tree and the installed page in the package."""
        doc = os.path.join(self.unpacked, "usr/share/doc/vlogo")
        for name in GUIDE:
            self.assertTrue(read(os.path.join(doc, name)) == read(os.path.join(SOURCE, name)), name)
        for root, label in ((SOURCE, "the source"), (doc, "the package")):
            for name in (n for n in GUIDE if n.endswith(".md")):
                page = os.path.join(root, name)
                for target, anchor in relative_links(read(page).decode()):
                    with self.subTest(where=label, page=name, link=target + "#" + anchor):
                        path = os.path.normpath(os.path.join(os.path.dirname(page), target)) if target else page
                        manual = re.match(r"^(?:\.\./)?man/([a-z-]+\.1)$", target)
                        if manual and root == doc:
                            path = os.path.join(self.unpacked, "usr/share/man/man1", manual.group(1) + ".gz")
                        self.assertTrue(os.path.isfile(path), path)
                        if anchor:
                            self.assertIn(anchor, heading_anchors(read(path).decode()), path)

    def test_bash_completion_loads_each_tool_s_completion_from_the_package(self):
        """bash-completion finds a command's completion by its name under
        XDG_DATA_DIRS when the command is first completed, as it does in
        /usr/share once the package is installed."""
        loader = "/usr/share/bash-completion/bash_completion"
        if not os.path.exists(loader):
            self.skipTest("bash-completion is missing (./check installs it)")
        for tool in TOOLS:
            with self.subTest(tool=tool):
                path = os.path.join(self.unpacked, "usr", COMPLETIONS[TOOLS.index(tool)])
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o644)
                self.assertFalse(read(path).startswith(b"#!"), "sourced, not run")
                done = subprocess.run(["bash", "-c", 'source %s; __load_completion "$1" && complete -p "$1"' % loader,
                                       "bash", tool], capture_output=True, text=True, timeout=30,
                                      env=dict(os.environ, XDG_DATA_DIRS=os.path.join(self.unpacked, "usr", "share"),
                                               BASH_COMPLETION_USER_DIR=os.path.join(self.scratch, "none")))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertRegex(done.stdout, r"^complete -F _[a-z_]+ %s\n$" % re.escape(tool))

    def test_the_copyright_file_says_which_binaries_libimagequant_makes_gpl(self):
        """The binaries that link libimagequant (GPL-3+ in Debian) are the
        ones the copyright file names as GPL-3+ as distributed; the rest
        stays Expat."""
        text = read(os.path.join(self.unpacked, "usr/share/doc/vlogo/copyright")).decode()
        paragraphs = [p for p in text.split("\n\n") if p.strip()]
        header = paragraphs[0]
        self.assertRegex(header, r"(?m)^License: Expat and GPL-3\+$")
        licences = [re.match(r"License: (.*)", p).group(1) for p in paragraphs if p.startswith("License:")]
        self.assertEqual(sorted(licences), ["Expat", "GPL-3+"], "one stand-alone paragraph each")
        self.assertIn("/usr/share/common-licenses/GPL-3", text)
        comment = " ".join(header.split())
        linking = []
        for tool in TOOLS:
            binary = os.path.join(self.unpacked, "usr/bin", tool)
            dynamic = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True, check=True).stdout
            # Linked, or loaded by name when first called (vlogo-setup).
            if "[libimagequant.so.0]" in dynamic or b"libimagequant.so.0\0" in read(binary):
                linking.append(tool)
        self.assertEqual(linking, ["mklogo", "vlogo-setup"])
        self.assertIn("The programs mklogo and vlogo-setup in this package link libimagequant", comment)
        self.assertIn("these two binaries are therefore under GPL-3+", comment)
        self.assertIn("vlogo, VLOGO.COM, the sample logos and the documents link nothing of the kind", comment)

    def test_readme_s_start_here_on_a_vdi_with_the_package_s_tools(self):
        """README's first commands, as written, with the .deb's tools first
        on PATH: on a VirtualBox disk of a Windows 98 drive, with three
        pictures of the names it gives."""
        if not all(shutil.which(t) for t in ("qemu-img", "qemu-storage-daemon", "mcopy")) or \
                not os.path.exists("/dev/fuse"):
            self.skipTest("no qemu-img, qemu-storage-daemon, mtools or /dev/fuse (./check installs them)")
        commands = start_here_commands()
        self.assertIn("sudo apt install ./build/vlogo_*.deb", commands)
        self.assertTrue(fnmatch.fnmatch(os.path.basename(self.deb), "vlogo_*.deb"))
        self.assertIn("sudo apt install dpkg-dev file && cmake --build build --target package", commands)
        self.assertEqual(commands[0], "./demo")
        raw = os.path.join(self.scratch, "source.img")
        offset = make_fat_disk(raw, 16)
        autoexec = b"@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\nWIN\r\n\x1a"
        RawDisk(raw, offset).put("AUTOEXEC.BAT", autoexec)
        subprocess.run(["qemu-img", "convert", "-O", "vdi", raw, os.path.join(self.scratch, "win98.vdi")], check=True)
        # The pictures are PNGs whatever their names say: mklogo tells a
        # picture by its first bytes.
        for n, name in enumerate(("one.jpg", "two.png", "three.gif")):
            write(os.path.join(self.scratch, name), png_bytes(64, 48, lambda x, y: (40 * n, x * 4, y * 5)))
        env = dict(os.environ, PATH=os.path.join(self.unpacked, "usr/bin") + os.pathsep + os.environ["PATH"],
                   TMPDIR=self.scratch)

        def contents():
            flat = os.path.join(self.scratch, "contents.img")
            subprocess.run(["qemu-img", "convert", "-U", "-O", "raw", os.path.join(self.scratch, "win98.vdi"),
                            flat], check=True)
            return RawDisk(flat, offset)

        ran = [c for c in commands if "vlogo-setup" in c]
        self.assertEqual([c.split("vlogo-setup ")[1].split()[0] for c in ran], ["install", "status", "remove"])
        for command in ran:
            with self.subTest(command=command):
                done = subprocess.run(["sh", "-c", command], cwd=self.scratch, env=env, capture_output=True,
                                      text=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                c = contents()
                if " install " in command:
                    self.assertIn(b"C:\\VLOGO\\VLOGO.COM\r\nWIN", c.get("AUTOEXEC.BAT"))
                    self.assertEqual(c.get("VLOGO\\VLOGO.COM"), read(os.path.join(self.unpacked,
                                                                                   "usr/share/vlogo/VLOGO.COM")))
                    for n in (1, 2, 3):
                        self.assertNotEqual(c.get("VLOGO\\LOGO%d.SYS" % n), read(os.path.join(
                            self.unpacked, "usr/share/vlogo/LOGO%d.SYS" % n)), "made from the pictures")
                elif " status " in command:
                    self.assertIn("VLOGO is installed and runs at every start", done.stdout)
                    self.assertEqual(sorted(os.listdir(os.path.join(self.scratch, "previews"))),
                                     ["LOGO1.PNG", "LOGO2.PNG", "LOGO3.PNG"])
                else:
                    self.assertEqual(c.get("AUTOEXEC.BAT"), autoexec, "as it was")
                    self.assertNotIn("VLOGO", c.names())

    def control_field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_the_debian_package_depends_on_what_its_programs_link_and_run(self):
        depends = [d.split(" (")[0] for d in self.control_field("Depends").split(", ")]
        # What Debian's own tool finds the programs link, as a package's build would ask it.
        os.mkdir(os.path.join(self.scratch, "debian"))
        write(os.path.join(self.scratch, "debian", "control"), b"Source: vlogo\n\nPackage: vlogo\nArchitecture: any\n")
        linked = subprocess.run(["dpkg-shlibdeps", "-O"] + ["-e" + os.path.join(self.unpacked, "usr/bin", tool)
                                                            for tool in ("mklogo", "vlogo-setup", "vlogo")],
                                capture_output=True, text=True, cwd=self.scratch, check=True)
        needed = [d.split(" (")[0] for d in linked.stdout.split("=", 1)[1].strip().split(", ")]
        # libnbd is loaded when a run first reaches a disk over NBD, not linked: named by hand.
        self.assertNotIn("libnbd0", needed)
        self.assertEqual(sorted(depends), sorted(needed + ["libnbd0"]))
        for package in ("libstb0", "libimagequant0", "libgif7", "libnbd0"):
            self.assertIn(package, depends)
        # vlogo-setup loads the picture libraries when it first makes a logo
        # from a picture; mklogo links them, and the package names them so.
        linked_by_setup = subprocess.run(["readelf", "-d", os.path.join(self.unpacked, "usr/bin/vlogo-setup")],
                                         capture_output=True, text=True, check=True).stdout
        for library in ("libpng16", "libjpeg", "libgif", "libimagequant", "libstb", "libgomp", "libnbd"):
            self.assertNotIn(library, linked_by_setup)
        self.assertNotIn("mtools", depends, "vlogo-setup writes FAT itself")
        self.assertEqual(self.control_field("Recommends"), "qemu-utils, qemu-system-common")

    def test_debian_s_checker_finds_no_error_or_warning_and_no_stale_override(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is missing (./check installs it)")
        done = subprocess.run(["lintian", "--display-info", "--fail-on", "error,warning", self.deb],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for line in done.stdout.splitlines():
            self.assertFalse(line.startswith(("E:", "W:")), line)
            self.assertNotIn("unused-override", line)
            self.assertNotIn("mismatched-override", line)

    def test_the_changelog_s_latest_entry_is_this_version(self):
        changelog = subprocess.run(["gzip", "-dc", os.path.join(self.unpacked, "usr/share/doc/vlogo/changelog.gz")],
                                   capture_output=True, text=True, check=True).stdout
        self.assertTrue(changelog.startswith("vlogo (%s) " % VERSION), changelog.splitlines()[0])

    def test_the_manual_pages_format_without_warnings_and_name_every_option_of_the_help(self):
        for tool in ("vlogo", "mklogo", "vlogo-setup"):
            with self.subTest(tool=tool):
                page = os.path.join(self.unpacked, "usr/share/man/man1/%s.1.gz" % tool)
                status, text, warnings = rendered_manual_page(page)
                self.assertEqual((status, warnings), (0, ""))
                for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES"):
                    self.assertRegex(text, r"(?m)^%s$" % heading)
                self.assertIn("%s %s" % ("vlogo", VERSION), text, "the footer's version")
                if tool == "vlogo":
                    continue  # its --help must not be tried on a vlogo that may install a logo for it
                help_text = subprocess.run([os.path.join(self.unpacked, "usr/bin", tool), "--help"],
                                           capture_output=True, text=True).stdout
                self.assertLessEqual(long_options(help_text), long_options(text))

    def test_mklogo_says_its_version_and_each_command_s_help(self):
        mklogo = os.path.join(self.unpacked, "usr/bin/mklogo")
        version = subprocess.run([mklogo, "--version"], capture_output=True, text=True)
        self.assertEqual((version.returncode, version.stdout, version.stderr), (0, "mklogo %s\n" % VERSION, ""))
        for command in ("make", "check", "pad", "preview", "samples"):
            for option in ("--help", "-h"):
                with self.subTest(command=command, option=option):
                    # Help alone: no picture, no output, nothing made.
                    done = subprocess.run([mklogo, command, option], capture_output=True, text=True,
                                          cwd=self.scratch)
                    self.assertEqual((done.returncode, done.stderr), (0, ""))
                    self.assertTrue(done.stdout.startswith("usage: mklogo %s" % command), done.stdout)
                    self.assertEqual(os.listdir(self.scratch), [])
        unknown = subprocess.run([mklogo, "paint", "--help"], capture_output=True, text=True)
        self.assertEqual((unknown.returncode, unknown.stdout), (2, ""))
        self.assertTrue(unknown.stderr.startswith("mklogo: "), unknown.stderr)

    # ---- the DOS archive ----

    def test_the_dos_archive(self):
        archive = zipfile.ZipFile(os.path.join(self.out, "VLOGO.ZIP"))
        self.assertEqual(sorted(archive.namelist()), sorted(DOS_PROGRAM + ["FILE_ID.DIZ", "README.TXT"]))
        self.assertEqual(archive.read("VLOGO.COM"), read(os.path.join(BUILD, "VLOGO.COM")))
        self.assertEqual(archive.read("PAD.BIN"), b"\0\0")
        for name in SAMPLES:
            self.assertEqual(len(archive.read(name)), COPY_SIZE)
        for name, width, most_lines in (("README.TXT", 80, None), ("FILE_ID.DIZ", 45, 10)):
            with self.subTest(file=name):
                self.check_dos_text(archive.read(name), width, most_lines)

    def check_dos_text(self, text, width=80, most_lines=None):
        self.assertTrue(all(b < 0x80 for b in text), "plain ASCII")
        self.assertTrue(text.endswith(b"\r\n"))
        lines = text.split(b"\r\n")[:-1]
        self.assertNotIn(b"\n", b"".join(lines), "every line ends with CR LF")
        self.assertLessEqual(max(len(line) for line in lines), width)
        if most_lines:
            self.assertLessEqual(len(lines), most_lines)

    # ---- the FreeDOS package ----

    def test_the_freedos_package_layout(self):
        archive = zipfile.ZipFile(os.path.join(self.out, "FREEDOS", "VLOGO.ZIP"))
        names = [i.filename for i in archive.infolist() if not i.filename.endswith("/")]
        self.assertEqual(sorted(names), sorted(["APPINFO/VLOGO.LSM"] + ["BIN/" + n for n in DOS_PROGRAM] +
                                               ["DOC/VLOGO/LICENSE.TXT", "DOC/VLOGO/README.TXT"]))
        for info in archive.infolist():
            with self.subTest(name=info.filename):
                for part in info.filename.rstrip("/").split("/"):
                    self.assertRegex(part, r"^[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?$", "an 8.3 name in capitals")
                if not info.filename.endswith("/"):
                    self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED)
        classic = zipfile.ZipFile(os.path.join(self.out, "VLOGO.ZIP"))
        for name in DOS_PROGRAM:
            self.assertEqual(archive.read("BIN/" + name), classic.read(name), name)
        self.assertEqual(archive.read("DOC/VLOGO/README.TXT"), classic.read("README.TXT"))
        for name in ("APPINFO/VLOGO.LSM", "DOC/VLOGO/LICENSE.TXT"):
            self.check_dos_text(archive.read(name), width=255)

    def test_the_freedos_package_s_lsm(self):
        text = zipfile.ZipFile(os.path.join(self.out, "FREEDOS", "VLOGO.ZIP")).read("APPINFO/VLOGO.LSM").decode()
        lines = text.split("\r\n")[:-1]
        self.assertEqual((lines[0], lines[-1]), ("Begin3", "End"))
        fields = dict(re.match(r"^([A-Za-z-]+):\s*(.*)$", line).groups() for line in lines[1:-1])
        for field in ("Title", "Version", "Entered-date", "Description", "Summary", "Keywords", "Author",
                      "Maintained-by", "Platforms", "Copying-policy"):
            self.assertIn(field, fields)
        self.assertEqual(fields["Title"], "VLOGO")
        self.assertEqual(fields["Version"], VERSION)
        self.assertRegex(fields["Entered-date"], r"^\d{4}-\d{2}-\d{2}$")
        self.assertLessEqual(len(fields["Description"]), 80)
        self.assertEqual(fields["Copying-policy"], "MIT")

    # ---- the same packages from another build ----

    def test_a_build_in_another_folder_makes_the_same_packages(self):
        """Another folder (of another length), another time zone, a while
        later, no SOURCE_DATE_EPOCH: the package target takes the last
        commit's time, so every package is the same to the byte."""
        other = os.path.join(self.scratch, "another", "build-folder")
        env = environment_without_a_date(TZ="JST-9")
        configure = ["cmake", "-S", SOURCE, "-B", other, "-DCMAKE_BUILD_TYPE=" + cache_value("CMAKE_BUILD_TYPE"),
                     "-DBUILD_TESTING=OFF", "-DVLOGO_WERROR=ON"]
        for command in (configure, ["cmake", "--build", other, "-j", "4", "--target", "package"]):
            done = subprocess.run(command, capture_output=True, text=True, env=env)
            self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-3000:])
        self.assertEqual(package_files(other), self.packages)
        for name in self.packages:
            with self.subTest(package=name):
                self.assertTrue(read(os.path.join(other, name)) == read(os.path.join(self.out, name)),
                                "the same bytes")

    def test_a_strict_umask_makes_the_same_files_and_folders_open_to_all(self):
        """Packaged under umask 077, the .deb's folders are still rwxr-xr-x
        (the tools would be root's alone otherwise) and the ZIPs the same.
        (The .deb's own members, debian-binary and the two tar files, keep
        the umask in their ar headers; dpkg reads no mode there.)"""
        out = os.path.join(self.scratch, "out")
        subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out], check=True,
                       capture_output=True, cwd=BUILD, env=environment_without_a_date(),
                       preexec_fn=lambda: os.umask(0o077))
        listing = subprocess.run(["dpkg-deb", "-c", os.path.join(out, os.path.basename(self.deb))],
                                 capture_output=True, text=True, check=True).stdout
        self.assertEqual(listing, subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True,
                                                 check=True).stdout)
        for line in listing.splitlines():
            self.assertRegex(line, r"^(drwxr-xr-x|-rwxr-xr-x|-rw-r--r--) ")
        for name in ("VLOGO.ZIP", "FREEDOS/VLOGO.ZIP", "VLOGO.IMG"):
            self.assertTrue(read(os.path.join(out, name)) == read(os.path.join(self.out, name)), name)

    def test_the_packages_carry_the_last_commit_s_time(self):
        commit = subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"], capture_output=True, text=True)
        if commit.returncode != 0:
            self.skipTest("the sources are not a git checkout")
        when = time.gmtime(int(commit.stdout))
        for name in ("VLOGO.ZIP", "FREEDOS/VLOGO.ZIP"):
            for info in zipfile.ZipFile(os.path.join(self.out, name)).infolist():
                self.assertEqual(info.date_time[:5] + (info.date_time[5] // 2,),
                                 tuple(when[:5]) + (when.tm_sec // 2,), "%s: %s" % (name, info.filename))


class PackagesOnFreeDos(Checks):
    """The DOS packages as a DOS user installs them, on the FreeDOS machine."""

    @classmethod
    def setUpClass(cls):
        if not freedos.available():
            raise unittest.SkipTest("no FreeDOS floppy or no qemu-system-i386")
        cls.root = tempfile.mkdtemp(prefix="vlogo-packages-freedos-")
        cls.out = os.path.join(cls.root, "out")
        make_packages(BUILD, cls.out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.machine = freedos.Machine(self.id().rpartition(".")[2][5:25])
        self.machine.put_on_floppy("RUNTEST.COM", read(RUNTEST_COM))

    def tearDown(self):
        self.machine.close()

    def test_the_freedos_package_installed_by_hand_runs_from_its_bin_folder(self):
        # What FreeDOS's installer does with a package: its folders go into
        # %DOSDIR% (C:\FDOS), as they lie in the ZIP.
        archive = zipfile.ZipFile(os.path.join(self.out, "FREEDOS", "VLOGO.ZIP"))
        for info in archive.infolist():
            if not info.filename.endswith("/"):
                self.machine.c.put("FDOS\\" + info.filename.replace("/", "\\"), archive.read(info))
        result = self.machine.run([RUN % "C:\\FDOS\\BIN\\VLOGO.COM"])
        self.assert_dos_run(result, 0)
        logo = announced_logo(result.screen)
        self.assertEqual(logo[:-9], "C:\\FDOS\\BIN\\")
        self.assert_screen(expected_screen(logo), result.screen, result.cursor)
        self.assert_holds(self.machine.c.get("LOGO.SYS"), archive.read("BIN/" + logo[-9:])[:COPY_SIZE],
                          "c:\\logo.sys")

    def test_the_readme_s_copy_with_pad_bin_makes_129078_byte_logos_usable(self):
        # The archive unpacked into C:\DOWNLOAD with three logos of the
        # common length beside it, then README.TXT's steps. The logos hold
        # Ctrl-Z bytes, at which MS-DOS's COPY ends a file it joins without
        # /B (FreeCOM's COPY keeps them either way).
        archive = zipfile.ZipFile(os.path.join(self.out, "VLOGO.ZIP"))
        for name in archive.namelist():
            self.machine.c.put("DOWNLOAD\\" + name, archive.read(name))
        mine = {n: pattern(STANDARD_LOGO_SIZE, 40 + n) for n in (1, 2, 3)}
        self.assertTrue(all(b"\x1a" in data for data in mine.values()))
        for n, data in mine.items():
            self.machine.c.put("DOWNLOAD\\MYLOGO%d.SYS" % n, data)
        self.machine.c.make_folder("VLOGO")
        readme = archive.read("README.TXT").decode()
        self.assertIn("COPY /B MYLOGO.SYS+PAD.BIN C:\\VLOGO\\LOGO1.SYS", readme)
        lines = ["C:", "CD \\DOWNLOAD", "COPY VLOGO.COM C:\\VLOGO"]
        lines += ["COPY /B MYLOGO%d.SYS+PAD.BIN C:\\VLOGO\\LOGO%d.SYS" % (n, n) for n in mine]
        result = self.machine.run(lines + [RUN % "C:\\VLOGO\\VLOGO.COM"])
        self.assert_dos_run(result, 0)
        for n, data in mine.items():
            self.assert_holds(self.machine.c.get("VLOGO\\LOGO%d.SYS" % n), data + b"\0\0", "LOGO%d.SYS" % n)
        logo = announced_logo(result.screen)
        self.assert_holds(self.machine.c.get("LOGO.SYS"), mine[int(logo[-5])] + b"\0\0", "c:\\logo.sys")


if __name__ == "__main__":
    if shutil.which("cpack") is None or shutil.which("dpkg-deb") is None:
        print("cpack or dpkg-deb is missing: the package tests are skipped")
        raise SystemExit(77)
    unittest.main(verbosity=2)
