#!/usr/bin/env python3
"""Compares a korva-voice output of the Windows build with the Linux one.

Usage: voice_compare.py KIND CODING WINDOWS_FILE LINUX_FILE
KIND: message (shielded voice stream), prompt (raw samples and a two-byte
trailer) or wav (16-bit WAV). Prints "same" when the files are equal byte for
byte, "one step" when their samples differ by at most one step of the coding
(resampling on the two C libraries can round the last bit otherwise), and
what differs otherwise; exits 0 for the first two, 1 otherwise.
"""
import struct
import sys
import wave

DLE, ETX, SUB = 0x10, 0x03, 0x1A


def unshield(stream):
    data, events, i = bytearray(), [], 0
    while i < len(stream):
        b = stream[i]
        if b != DLE:
            data.append(b)
            i += 1
            continue
        if i + 1 >= len(stream):
            events.append((len(data), "dangling DLE"))
            break
        code = stream[i + 1]
        i += 2
        if code == DLE:
            data.append(DLE)
        elif code == SUB:
            data += bytes([DLE, DLE])
        elif code == ETX:
            events.append((len(data), "end"))
            break
        else:
            events.append((len(data), code))
    return bytes(data), events, stream[i:]


def levels(coding, data):
    """Each sample as a number whose neighbours are one coding step away."""
    if coding == "s16le":
        return list(struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2]))
    if coding == "u8":
        return list(data)
    if coding == "s8":
        return [b - 256 if b > 127 else b for b in data]
    if coding == "ulaw":  # complemented: bit 7 negative, bits 0-6 rising magnitude
        return [-(c & 0x7F) - 1 if c & 0x80 else c & 0x7F for c in (b ^ 0xFF for b in data)]
    if coding == "alaw":  # even bits inverted: bit 7 positive, bits 0-6 rising magnitude
        return [c & 0x7F if c & 0x80 else -(c & 0x7F) - 1 for c in (b ^ 0x55 for b in data)]
    raise SystemExit("unknown coding " + coding)


def samples(kind, coding, path):
    """The sample levels, and everything else that must be equal."""
    raw = open(path, "rb").read()
    if kind == "message":
        data, events, rest = unshield(raw)
        return levels(coding, data), (events, rest)
    if kind == "prompt":
        return levels(coding, raw[:-2]), raw[-2:]
    if kind == "wav":
        with wave.open(path, "rb") as w:
            params = (w.getnchannels(), w.getsampwidth(), w.getframerate())
            frames = w.readframes(w.getnframes())
        return levels("s16le", frames), params
    raise SystemExit("unknown kind " + kind)


def main():
    kind, coding, win, lin = sys.argv[1:5]
    if open(win, "rb").read() == open(lin, "rb").read():
        print("same")
        return 0
    a, a_rest = samples(kind, coding, win)
    b, b_rest = samples(kind, coding, lin)
    if a_rest != b_rest:
        print("differs beyond the samples: %r vs %r" % (a_rest, b_rest))
        return 1
    if len(a) != len(b):
        print("%d samples, %d on Linux" % (len(a), len(b)))
        return 1
    steps = [(i, x, y) for i, (x, y) in enumerate(zip(a, b)) if x != y]
    worst = max(abs(x - y) for _, x, y in steps)
    if worst > 1:
        i, x, y = next(s for s in steps if abs(s[1] - s[2]) > 1)
        print("sample %d is %d, %d on Linux" % (i, x, y))
        return 1
    print("one step")
    return 0


if __name__ == "__main__":
    sys.exit(main())
