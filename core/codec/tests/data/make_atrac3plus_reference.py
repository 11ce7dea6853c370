#!/usr/bin/env python3
"""Writes atrac3plus_sample_reference.txt: per-frame figures of an independent decode of sample.at3.

Run once by hand; the tests only read the figures. Needs ffmpeg (Debian package `ffmpeg`).
Usage: make_atrac3plus_reference.py [SAMPLE_AT3] [OUTPUT]

For every frame and channel the file holds the energy (sum of squares) and peak of ffmpeg's 16-bit samples
and four projections onto pseudo-random +-1 sequences. For a random +-1 vector r, the mean of (r . e)^2 is
the energy of e, so the projections of two decodes estimate the energy of their difference (and so the
signal-to-noise ratio) without storing the samples. ffmpeg's output is frame-aligned with ours (offset 0:
its sample n is our sample n), found by searching shifts of up to +-4096 samples for the best match.
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECTIONS = 4


def default_sample():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(HERE))))
    for up in ("..", os.path.join("..", "..")):
        path = os.path.join(root, up, "shared", "data", "media", "sample.at3")
        if os.path.exists(path):
            return path
    sys.exit("no shared/data/media/sample.at3 beside the checkout; give its path")


def riff_layout(data):
    assert data[0:4] == b"RIFF" and data[8:12] == b"WAVE"
    pos, block_align, channels, payload = 12, None, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if tag == b"fmt ":
            channels = struct.unpack_from("<H", data, pos + 10)[0]
            block_align = struct.unpack_from("<H", data, pos + 20)[0]
        elif tag == b"data":
            payload = (pos + 8, size)
        pos += 8 + size + (size & 1)
    return channels, block_align, payload


def signs(frame, channel, k, count):
    """The +-1 sequence of one projection: xorshift32, top bit set gives -1."""
    x = (0x9E3779B9 * (1 + 8 * frame + 4 * channel + k)) & 0xFFFFFFFF or 1
    out = []
    for _ in range(count):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out.append(-1 if x & 0x80000000 else 1)
    return out


def main():
    sample = sys.argv[1] if len(sys.argv) > 1 else default_sample()
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "atrac3plus_sample_reference.txt")
    with open(sample, "rb") as f:
        data = f.read()
    channels, block_align, (start, size) = riff_layout(data)
    frames = size // block_align
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", sample, "-f", "s16le", "-acodec", "pcm_s16le", "-"],
                         check=True, capture_output=True).stdout
    samples = struct.unpack(f"<{len(pcm) // 2}h", pcm)
    per_frame = 2048 * channels
    assert len(samples) == frames * per_frame, (len(samples), frames)

    version = subprocess.run(["ffmpeg", "-version"], check=True, capture_output=True, text=True).stdout.split("\n")[0]
    lines = [
        "# Per-frame figures of sample.at3 decoded by " + version,
        "# made by make_atrac3plus_reference.py; ffmpeg's output is aligned with ours (offset 0)",
        f"# frames {frames} channels {channels} block_align {block_align}",
        "# frame channel energy peak projection0 projection1 projection2 projection3",
    ]
    for frame in range(frames):
        block = samples[frame * per_frame:(frame + 1) * per_frame]
        for ch in range(channels):
            x = block[ch::channels]
            energy = sum(v * v for v in x)
            peak = max(abs(v) for v in x)
            proj = [sum(s * v for s, v in zip(signs(frame, ch, k, len(x)), x)) for k in range(PROJECTIONS)]
            lines.append(" ".join(str(v) for v in [frame, ch, energy, peak] + proj))
    with open(output, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
