#!/usr/bin/env python3
"""The measuring part of compare_batch.sh: runs every tool on the photos, prints the table.

    compare_batch.py WORK RUNS KALVISTO_CLI

WORK/in holds the photos (a scratch copy); outputs go to fresh folders under WORK/out. Each
command runs as a child process whose wall time, CPU time (user + system, its own children
included) and peak resident set size come from wait4().
"""
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png_filters import FILTER_NAMES, row_filters  # noqa: E402

MAX_W = MAX_H = 1024
FIT = f"{MAX_W}x{MAX_H}>"  # ImageMagick geometry: shrink to fit, never enlarge


def jpeg_size(path):
    data = open(path, "rb").read()
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            pos += 1
            continue
        marker = data[pos + 1]
        if marker == 0xFF:
            pos += 1
            continue
        if marker in (0xD8, 0x01) or 0xD0 <= marker <= 0xD7:
            pos += 2
            continue
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            h, w = struct.unpack(">HH", data[pos + 5:pos + 9])
            return w, h
        pos += 2 + length
    raise ValueError(f"{path}: no SOF marker")


def image_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] == b"\x89PNG\r\n\x1a\n":
        return struct.unpack(">II", head[16:24])
    return jpeg_size(path)


def run(cmd, cwd=None):
    """Runs cmd (argv list, or a shell script as a string); returns (wall s, cpu s, peak KB)."""
    with tempfile.TemporaryFile() as err:
        shell = isinstance(cmd, str)
        start = time.perf_counter()
        p = subprocess.Popen(cmd, cwd=cwd, shell=shell, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            err.seek(0)
            sys.exit(f"failed ({p.returncode}): {cmd}\n{err.read().decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


class Tool:
    def __init__(self, label, make, cwd=None, reference=False):
        self.label = label
        self.make = make  # out folder -> argv list or shell script
        self.cwd = cwd
        self.reference = reference  # not a contender: shown for scale
        self.walls, self.cpus, self.peak_kb = [], [], 0

    def measure(self, out):
        wall, cpu, peak = run(self.make(out), self.cwd)
        self.walls.append(wall)
        self.cpus.append(cpu)
        self.peak_kb = max(self.peak_kb, peak)

    def best(self):
        return min(self.walls)

    def median(self):
        w = sorted(self.walls)
        return w[len(w) // 2] if len(w) % 2 else (w[len(w) // 2 - 1] + w[len(w) // 2]) / 2


def main():
    work, runs, cli = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    in_dir = os.path.join(work, "in")
    names = sorted(os.listdir(in_dir))
    inputs = [os.path.join(in_dir, n) for n in names]
    sizes = {n: jpeg_size(p) for n, p in zip(names, inputs)}
    megapixels = sum(w * h for w, h in sizes.values()) / 1e6
    largest = max(w * h * 3 for w, h in sizes.values())
    cores = os.cpu_count() or 1
    default_jobs = min(cores, len(inputs))  # kalvisto-cli's default --jobs is the core count

    def vips_resize(out, ext, options):
        lines = []
        for n, p in zip(names, inputs):
            w, h = sizes[n]
            scale = min(1.0, MAX_W / w, MAX_H / h)
            target = os.path.join(out, os.path.splitext(n)[0] + ext)
            lines.append(shlex.join(["vips", "resize", p, f"{target}[{options}]", repr(scale),
                                     "--kernel", "lanczos3"]))
        return " && ".join(lines)

    ours = [cli, "--filter", "lanczos3", "--max", f"{MAX_W}x{MAX_H}"]
    magick = ["-filter", "Lanczos", "-resize", FIT, "-strip"]
    jobs = {
        "jpeg": [
            Tool(f"kalvisto-cli (default --jobs = {default_jobs})",
                 lambda o: ours + ["-o", o, "--quality", "70"] + inputs),
            Tool("kalvisto-cli --jobs 1",
                 lambda o: ours + ["-o", o, "--quality", "70", "--jobs", "1"] + inputs),
            Tool("ImageMagick mogrify",
                 lambda o: ["/usr/bin/mogrify", "-path", o] + magick + ["-quality", "70"] + inputs),
            Tool("GraphicsMagick gm mogrify",
                 lambda o: ["gm", "mogrify", "-output-directory", o] + magick +
                 ["-quality", "70"] + names, cwd=in_dir),
            Tool("vips resize (one process per file)",
                 lambda o: vips_resize(o, ".jpg", "Q=70,strip")),
            Tool("vipsthumbnail (shrink-on-load)",
                 lambda o: ["vipsthumbnail", "-s", FIT, "-o", f"{o}/%s.jpg[Q=70,strip]"] + inputs),
            Tool("djpeg full-size decode only (reference)",
                 lambda o: " && ".join(shlex.join(["djpeg", "-outfile", "/dev/null", p])
                                       for p in inputs), reference=True),
            # The peers compute no similarity score: the same work as theirs.
            Tool("kalvisto-cli --no-ssim",
                 lambda o: ours + ["-o", o, "--quality", "70", "--no-ssim"] + inputs),
        ],
        "png": [
            Tool(f"kalvisto-cli (default --jobs = {default_jobs})",
                 lambda o: ours + ["-o", o, "--format", "png", "--compression", "9"] + inputs),
            Tool("kalvisto-cli --jobs 1",
                 lambda o: ours + ["-o", o, "--format", "png", "--compression", "9", "--jobs",
                                   "1"] + inputs),
            Tool("kalvisto-cli --max-compression",
                 lambda o: ours + ["-o", o, "--format", "png", "--max-compression"] + inputs),
            # -quality for PNG: tens digit = zlib level, units digit = filter (4 Paeth, 5 adaptive).
            Tool("ImageMagick mogrify -quality 94",
                 lambda o: ["/usr/bin/mogrify", "-path", o, "-format", "png"] + magick +
                 ["-quality", "94"] + inputs),
            Tool("ImageMagick mogrify -quality 95",
                 lambda o: ["/usr/bin/mogrify", "-path", o, "-format", "png"] + magick +
                 ["-quality", "95"] + inputs),
            Tool("GraphicsMagick gm mogrify -quality 94",
                 lambda o: ["gm", "mogrify", "-output-directory", o, "-format", "png"] + magick +
                 ["-quality", "94"] + names, cwd=in_dir),
            Tool("vips resize (one process per file)",
                 lambda o: vips_resize(o, ".png", "compression=9,filter=paeth,strip")),
            Tool("vipsthumbnail (shrink-on-load)",
                 lambda o: ["vipsthumbnail", "-s", FIT, "-o",
                            f"{o}/%s.png[compression=9,filter=paeth,strip]"] + inputs),
        ],
        # Re-encode at full size: no shrink-on-load to help the peer.
        "copy": [
            Tool(f"kalvisto-cli (default --jobs = {default_jobs})",
                 lambda o: [cli, "-o", o, "--quality", "70"] + inputs),
            Tool("kalvisto-cli --jobs 1",
                 lambda o: [cli, "-o", o, "--quality", "70", "--jobs", "1"] + inputs),
            Tool("vips copy (one process per file)",
                 lambda o: " && ".join(shlex.join(
                     ["vips", "copy", p, os.path.join(o, n) + "[Q=70,strip]"])
                     for n, p in zip(names, inputs))),
            Tool("kalvisto-cli --no-ssim",
                 lambda o: [cli, "-o", o, "--quality", "70", "--no-ssim"] + inputs),
        ],
    }

    def out_dir(job, i):
        return os.path.join(work, "out", job, str(i))

    print(f"inputs: {len(inputs)} photos, {megapixels:.1f} megapixels, largest decoded image "
          f"{largest / 1e6:.1f} MB (width x height x 3)")
    print(f"cores: {cores}; runs: {runs}; load average at start: "
          + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    print("\ncommands (OUT = a fresh folder per run, IN... = the photos, NAMES... = the same "
          "file names run from their folder):")
    for job, tools in jobs.items():
        for i, t in enumerate(tools):
            cmd = t.make("OUT")
            text = cmd if isinstance(cmd, str) else shlex.join(cmd)
            text = text.replace(shlex.join(inputs), "IN...").replace(shlex.join(names),
                                                                     "NAMES...")
            if isinstance(cmd, str):  # one process per file: show the first
                text = text.split(" && ")[0].replace(inputs[0], "IN").replace(
                    os.path.splitext(names[0])[0], "NAME") + " && ... (each file)"
            print(f"  {job} {i}: {text.replace(cli, 'kalvisto-cli')}")

    loads = []
    for r in range(runs):
        loads.append(os.getloadavg()[0])
        for job, tools in jobs.items():
            for i, t in enumerate(tools):
                out = out_dir(job, i)
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                t.measure(out)
    loads.append(os.getloadavg()[0])

    for job, tools in jobs.items():
        title = {"jpeg": "JPEG job: fit into 1024x1024 with Lanczos3, quality 70, metadata stripped",
                 "png": "PNG job: fit into 1024x1024 with Lanczos3, zlib level 9, Paeth, stripped",
                 "copy": "JPEG job without resizing: quality 70, metadata stripped"}
        print(f"\n{title[job]} ({len(inputs)} photos, {megapixels:.1f} MP; best of {runs})")
        print(f"{'tool':<42} {'best s':>7} {'median s':>8} {'time/ours':>9} {'CPU s':>6} "
              f"{'peak RSS MB':>11}")
        base = tools[0].best()
        for t in tools:
            print(f"{t.label:<42} {t.best():7.2f} {t.median():8.2f} {t.best() / base:9.2f} "
                  f"{min(t.cpus):6.2f} {t.peak_kb / 1024:11.1f}")

    print("\nour peak memory against the largest decoded image per file in flight (target < 3):")
    for job, tools in jobs.items():
        for t, in_flight in ((tools[0], default_jobs), (tools[1], 1)):
            ratio = t.peak_kb * 1024 / (largest * in_flight)
            print(f"  {job} {t.label:<38} {t.peak_kb / 1024:6.1f} MB = {ratio:.2f} x "
                  f"({largest / 1e6:.1f} MB x {in_flight})")

    print("\ntargets (ratios of best times; above 1: ours is faster):")
    jt, pt, ct = jobs["jpeg"], jobs["png"], jobs["copy"]
    checks = [
        ("JPEG job: ImageMagick / ours >= 3", jt[2].best() / jt[0].best(), 3.0),
        ("JPEG job: vips resize / ours >= 1.5", jt[4].best() / jt[0].best(), 1.5),
        ("JPEG job: vipsthumbnail / ours >= 2", jt[5].best() / jt[0].best(), 2.0),
        ("JPEG job: vipsthumbnail's peak RSS / ours >= 1", jt[5].peak_kb / jt[0].peak_kb, 1.0),
        ("JPEG job: vipsthumbnail / ours --no-ssim >= 2", jt[5].best() / jt[7].best(), 2.0),
        ("PNG job: ImageMagick -quality 94 / ours >= 2", pt[3].best() / pt[0].best(), 2.0),
        ("PNG job: ImageMagick -quality 95 / ours (for comparison)", pt[4].best() / pt[0].best(),
         None),
        ("PNG job: vipsthumbnail / ours >= 2", pt[7].best() / pt[0].best(), 2.0),
        ("PNG job: vipsthumbnail / ours --max-compression >= 3", pt[7].best() / pt[2].best(), 3.0),
        ("no resize: vips copy / ours >= 3", ct[2].best() / ct[0].best(), 3.0),
        ("no resize: vips copy / ours --no-ssim >= 3", ct[2].best() / ct[3].best(), 3.0),
    ]
    for text, ratio, goal in checks:
        verdict = "" if goal is None else ("  met" if ratio >= goal else "  NOT met")
        print(f"  {text:<58} {ratio:6.2f}{verdict}")

    # Checks of the outputs of the last round.
    print("\noutput checks:")
    problems = 0
    for job, tools in jobs.items():
        ext = ".png" if job == "png" else ".jpg"
        expected = [os.path.splitext(n)[0] + ext for n in names]
        ours_dims = {}
        for i, t in enumerate(tools):
            if t.reference:
                continue
            dims = {}
            for n in expected:
                p = os.path.join(out_dir(job, i), n)
                if not os.path.exists(p):
                    print(f"  {job} {t.label}: {n} missing")
                    problems += 1
                    continue
                dims[n] = tuple(image_size(p))
            if i == 0:
                ours_dims = dims
            elif dims != ours_dims:
                diff = {n: (ours_dims.get(n), d) for n, d in dims.items() if ours_dims.get(n) != d}
                print(f"  {job} {t.label}: pixel sizes differ from ours: {diff}")
                problems += 1
        # Ours with --jobs 1, and without the score, write the same bytes as the default.
        same = [(1, "--jobs 1")] + [(i, t.label) for i, t in enumerate(tools)
                                    if t.label == "kalvisto-cli --no-ssim"]
        for (i, label), n in ((x, n) for x in same for n in expected):
            a = open(os.path.join(out_dir(job, 0), n), "rb").read()
            b = open(os.path.join(out_dir(job, i), n), "rb").read()
            if a != b:
                print(f"  {job} {n}: {label} and the default differ")
                problems += 1
        # Ours (and for PNG also the --max-compression files) pass the format's own checker.
        for i, n in ((i, n) for i in ((0, 2) if job == "png" else (0,)) for n in expected):
            p = os.path.join(out_dir(job, i), n)
            check = (["pngcheck", "-q", p] if job == "png"
                     else ["djpeg", "-outfile", "/dev/null", p])
            r = subprocess.run(check, capture_output=True, text=True)
            if r.returncode != 0 or (job != "png" and r.stderr):
                print(f"  {job} {tools[i].label} {n}: {check[0]} says: "
                      f"{(r.stdout + r.stderr).strip()}")
                problems += 1
        sizes_text = ", ".join(f"{n} {w}x{h}" for n, (w, h) in ours_dims.items())
        print(f"  {job}: ours decoded by {'pngcheck' if job == 'png' else 'djpeg'}; "
              f"every tool's pixel sizes equal ours: {sizes_text}")
        totals = ", ".join(
            f"{t.label.split(' (')[0]} {sum(os.path.getsize(os.path.join(out_dir(job, i), n)) for n in expected) / 1024:.0f}"
            for i, t in enumerate(tools) if not t.reference)
        print(f"  {job} output KB in all: {totals}")

    print("\nPNG row filters written (filter byte of every row, all files; zlib FLEVEL 3 = "
          "levels 7..9):")
    for i, t in enumerate(jobs["png"]):
        counts, flevels = [0] * 5, set()
        for n in names:
            p = os.path.join(out_dir("png", i), os.path.splitext(n)[0] + ".png")
            _, _, _, _, _, flevel, c = row_filters(p)
            counts = [a + b for a, b in zip(counts, c)]
            flevels.add(flevel)
        used = ", ".join(f"{FILTER_NAMES[k]} {v}" for k, v in enumerate(counts) if v)
        print(f"  {t.label:<42} {used}; FLEVEL {'/'.join(map(str, sorted(flevels)))}")

    print("\nload average (1 min) at the start of each round and at the end: "
          + " ".join(f"{x:.2f}" for x in loads))
    versions = [
        subprocess.run(["/usr/bin/mogrify", "-version"], capture_output=True,
                       text=True).stdout.splitlines()[0],
        subprocess.run(["gm", "version"], capture_output=True, text=True).stdout.splitlines()[0],
        subprocess.run(["vips", "--version"], capture_output=True, text=True).stdout.strip(),
        "; ".join(dict.fromkeys(subprocess.run(
            ["dpkg-query", "-W", "-f", "${Package} ${Version}\n", "libjpeg62-turbo", "libpng16-16",
             "zlib1g"], capture_output=True, text=True).stdout.split("\n")[:-1])),
    ]
    for v in versions:
        print(v)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
