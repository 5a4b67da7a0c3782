#!/usr/bin/env python3
"""Processor time per second of the windowed player showing a 160 x 120 movie whose whole stage
changes every frame (as a video does), at High quality: once scaled up in a 1000 x 800 window,
once at its own size, on a private X server, one after the other in one run. Prints both and
their ratio.

Usage: run.py [PLAYER] [--seconds N] [--opengl | --software]
  PLAYER      the kestrel-player program (default: build/release/bin/kestrel-player)
  --opengl    present through OpenGL even where it draws with the processor (Mesa's llvmpipe)
  --software  present through the toolkit's painting, no OpenGL at all
Without either, the player chooses as it does for a user: OpenGL on a graphics processor, the
toolkit's painting where the only OpenGL draws with the processor.
"""
import os
import struct
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT, FRAMES, RATE = 160, 120, 48, 24


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def signed(self, value, count):
        self.put(value & ((1 << count) - 1), count)

    def bytes(self):
        out = bytearray()
        bits = self.bits + [0] * (-len(self.bits) % 8)
        for i in range(0, len(bits), 8):
            out.append(int("".join(map(str, bits[i:i + 8])), 2))
        return bytes(out)


def rect(x0, x1, y0, y1):
    b = Bits()
    b.put(16, 5)
    for v in (x0, x1, y0, y1):
        b.signed(v, 16)
    return b.bytes()


def tag(code, body):
    if len(body) >= 63:
        return struct.pack("<HI", (code << 6) | 0x3F, len(body)) + body
    return struct.pack("<H", (code << 6) | len(body)) + body


def shape(ident, w, h, fill):
    """DefineShape3 of a w x h rectangle (twips) with one fill style (bytes as written)."""
    b = Bits()
    b.put(1, 4)  # fill bits
    b.put(0, 4)  # line bits
    b.put(0, 1); b.put(0b00011, 5)  # style change: fill style 0, move to
    b.put(16, 5); b.signed(0, 16); b.signed(0, 16)
    b.put(1, 1)  # fill style 0 = 1
    for dx, dy in ((w, 0), (0, h), (-w, 0), (0, -h)):
        b.put(1, 1); b.put(1, 1); b.put(14, 4); b.put(1, 1)  # straight edge, general line
        b.signed(dx, 16); b.signed(dy, 16)
    b.put(0, 6)  # end
    return tag(32, struct.pack("<H", ident) + rect(0, w, 0, h) + b"\x01" + fill + b"\x00" + b.bytes())


def matrix(scale, rotate, tx, ty):
    b = Bits()
    b.put(1, 1); b.put(18, 5); b.signed(scale[0], 18); b.signed(scale[1], 18)
    b.put(1, 1); b.put(18, 5); b.signed(rotate[0], 18); b.signed(rotate[1], 18)
    b.put(16, 5); b.signed(tx, 16); b.signed(ty, 16)
    return b.bytes()


def cxform(r, g, b_):
    """CXFORMWITHALPHA with multipliers only."""
    b = Bits()
    b.put(0, 1); b.put(1, 1); b.put(10, 4)  # no add terms, multipliers
    for v in (r, g, b_, 256):
        b.signed(v, 10)
    return b.bytes()


def movie():
    import math
    w, h = WIDTH * 20, HEIGHT * 20
    # A radial gradient over the whole stage, and a bitmap-like checker of squares over it.
    grad = bytearray(b"\x12")  # radial gradient fill
    grad += matrix((int(0.2 * 65536), int(0.2 * 65536)), (0, 0), w // 2, h // 2)
    grad += bytes([2, 0, 0xE0, 0x40, 0x20, 0xFF, 255, 0x20, 0x40, 0xC0, 0xFF])
    tags = tag(9, b"\x10\x10\x10")
    tags += shape(1, w, h, bytes(grad))
    tags += shape(2, w // 4, h // 4, b"\x00\x20\xC0\x60\xFF")
    for f in range(FRAMES):
        a = 2 * math.pi * f / FRAMES
        s = int((1.0 + 0.3 * math.sin(a)) * 65536)
        flags = 0x01 | 0x02 | 0x04 | 0x08 if f == 0 else 0x01 | 0x04 | 0x08
        place = struct.pack("<BH", flags, 1) + (struct.pack("<H", 1) if f == 0 else b"")
        place += matrix((s, s), (0, 0), int(w / 2 * (1 - s / 65536)), int(h / 2 * (1 - s / 65536)))
        place += cxform(256, int(200 + 56 * math.cos(a)), 256)
        tags += tag(26, place)
        for i in range(4):
            c, sn = math.cos(a + i), math.sin(a + i)
            flags = 0x02 | 0x04 if f == 0 else 0x01 | 0x04
            body = struct.pack("<BH", flags, 2 + i) + (struct.pack("<H", 2) if f == 0 else b"")
            body += matrix((int(c * 65536), int(c * 65536)), (int(sn * 65536), int(-sn * 65536)),
                           int(w / 2 + w / 3 * math.cos(a * 2 + i)), int(h / 2 + h / 3 * math.sin(a * 3 + i)))
            tags += tag(26, body)
        tags += tag(1, b"")
    tags += tag(0, b"")
    body = rect(0, w, 0, h) + struct.pack("<HH", RATE << 8, FRAMES) + tags
    return b"FWS" + bytes([10]) + struct.pack("<I", 8 + len(body)) + body


def cpu_seconds(pid):
    """The processor time of the program's threads (nanoseconds as the scheduler counts them)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total / 1e9


def window_of(display, title, deadline):
    env = dict(os.environ, DISPLAY=display)
    while time.time() < deadline:
        found = subprocess.run(["xdotool", "search", "--name", title], env=env, capture_output=True, text=True)
        if found.returncode == 0 and found.stdout.split():
            return found.stdout.split()[0]
        time.sleep(0.2)
    raise SystemExit(f"no window titled {title}")


def measure(player, display, folder, path, size, seconds, mode):
    env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", XDG_CONFIG_HOME=folder, SDL_AUDIODRIVER="dummy")
    for name in ("WAYLAND_DISPLAY", "LIBGL_ALWAYS_SOFTWARE"):
        env.pop(name, None)
    if mode == "software":
        env["__EGL_VENDOR_LIBRARY_FILENAMES"] = "/nonexistent/egl-vendor.json"
    elif mode == "opengl":
        env["LIBGL_ALWAYS_SOFTWARE"] = "1"
    said = os.path.join(folder, "presenter.txt")
    with open(said, "w") as out:
        proc = subprocess.Popen([player, "--verbose", path], env=env, stdout=out, stderr=subprocess.DEVNULL)
    try:
        w = window_of(display, os.path.basename(path), time.time() + 60)
        if size:
            geometry = subprocess.run(["xdotool", "getwindowgeometry", w], env=env, capture_output=True, text=True)
            height = int(geometry.stdout.split("Geometry: ")[1].split("x")[1])
            menu = height - HEIGHT
            subprocess.run(["xdotool", "windowsize", w, str(size[0]), str(size[1] + menu)], env=env, check=True)
        time.sleep(2)  # settled: the window sized, the first frames drawn
        start, t0 = cpu_seconds(proc.pid), time.monotonic()
        time.sleep(seconds)
        used, wall = cpu_seconds(proc.pid) - start, time.monotonic() - t0
        with open(said) as f:
            shown = [line.split(": ", 1)[1].strip() for line in f if line.startswith("presenter: ")]
        return used / wall, shown[-1] if shown else "?"
    finally:
        proc.terminate()
        proc.wait()


def main():
    args = sys.argv[1:]
    seconds = 10.0
    mode = "opengl" if "--opengl" in args else "software" if "--software" in args else "default"
    if "--seconds" in args:
        seconds = float(args[args.index("--seconds") + 1])
    rest = [a for i, a in enumerate(args) if not a.startswith("--") and (i == 0 or args[i - 1] != "--seconds")]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    player = rest[0] if rest else os.path.join(root, "build/release/bin/kestrel-player")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "scaled.swf")
        with open(path, "wb") as f:
            f.write(movie())
        read, write = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                  pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        display = ":" + os.read(read, 64).decode().strip()
        try:
            own, presenter = measure(player, display, folder, path, None, seconds, mode)
            scaled, _ = measure(player, display, folder, path, (1000, 800), seconds, mode)
        finally:
            server.terminate()
            server.wait()
    print(f"presenter: {presenter} ({mode}), High quality, {RATE} frames a second")
    print(f"own size   {WIDTH}x{HEIGHT}: {own * 100:6.1f}% of a core")
    print(f"scaled 1000x800:     {scaled * 100:6.1f}% of a core")
    print(f"ratio scaled/own:    {scaled / own:6.2f} (goal: at most 3)")


if __name__ == "__main__":
    main()
