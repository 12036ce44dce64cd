#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets from our encoder's output.

    tests/fuzz/make_seeds.py BUILD_DIR [CORPUS_DIR]

BUILD_DIR holds programs/encode and tools/make_signal; CORPUS_DIR is
tests/fuzz/corpus unless given (scripts/regenerate.sh --check writes
elsewhere and compares). The seeds follow the input layout that each
target's header comment describes; they are a starting point for the fuzzer
and, in the ordinary test suite, a fixed set of inputs that every build
replays.
"""
import binascii
import os
import struct
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.path.join(TOP, "tests", "fuzz", "corpus")
SPEECH = os.path.join(TOP, "samples", "speech.raw")


def rate_byte(rate):
    return bytes([(rate - 16000) // 800])


def encode(encoder, pcm, rate, syntax):
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.raw"), os.path.join(d, "out.bit")
        with open(src, "wb") as f:
            f.write(pcm)
        subprocess.run([encoder, str(syntax), src, dst, str(rate)], check=True, stdout=subprocess.DEVNULL)
        with open(dst, "rb") as f:
            return f.read()


def pcm_of(samples):
    return struct.pack("<%dh" % len(samples), *samples)


def speech(first_frame, frames):
    with open(SPEECH, "rb") as f:
        data = f.read()
    return data[640 * first_frame: 640 * (first_frame + frames)]


def square(frames, period):
    return pcm_of([32767 if (i % period) < period // 2 else -32768 for i in range(320 * frames)])


def make_signal(tool, name, frames):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "s.raw")
        subprocess.run([tool, name, "%.2f" % (frames * 0.02), out], check=True)
        with open(out, "rb") as f:
            return f.read()


def write(target, name, data):
    os.makedirs(os.path.join(CORPUS, target), exist_ok=True)
    with open(os.path.join(CORPUS, target, name), "wb") as f:
        f.write(data)


def main():
    global CORPUS
    encoder = os.path.join(sys.argv[1], "programs", "encode")
    if len(sys.argv) > 2:
        CORPUS = sys.argv[2]

    # decode_frame: rate byte, then per frame a control byte and the words;
    # control 7 marks the frame damaged.
    for rate, first, frames, damaged in [(16000, 40, 10, {4}), (24000, 100, 6, {2, 3}),
                                         (32000, 200, 6, set()), (20800, 0, 3, {0})]:
        bits = encode(encoder, speech(first, frames), rate, 0)
        size = rate // 400
        seed = rate_byte(rate)
        for f in range(frames):
            seed += bytes([7 if f in damaged else 0]) + bits[f * size:(f + 1) * size]
        write("decode_frame", "speech_%d" % rate, seed)
    for rate, pcm, name in [(16000, pcm_of([0] * 1280), "silence_16000"),
                            (32000, square(4, 16), "square_32000")]:
        bits = encode(encoder, pcm, rate, 0)
        size = rate // 400
        write("decode_frame", name,
              rate_byte(rate) + b"".join(b"\0" + bits[i:i + size] for i in range(0, len(bits), size)))

    # softbit: rate byte, length byte of the direct block, then the file.
    soft = encode(encoder, speech(60, 4), 16000, 1)
    damaged = bytearray(soft)
    damaged[2 * 644: 2 * 644 + 2] = b"\0\0"  # third frame: wrong header
    write("softbit", "speech_16000", rate_byte(16000) + bytes([108]) + soft)
    write("softbit", "damaged_16000", rate_byte(16000) + bytes([2]) + bytes(damaged))
    write("softbit", "speech_32000", rate_byte(32000) + bytes([214]) + encode(encoder, speech(80, 2), 32000, 1))
    write("softbit", "wrong_rate", rate_byte(16000) + bytes([1]) + encode(encoder, speech(90, 2), 24000, 1))

    # encode: rate byte, then per frame a control byte (kind = control % 6)
    # and what that kind reads.
    seed = rate_byte(16000)
    for f in range(6):
        seed += b"\0" + speech(120 + f, 1)
    write("encode", "speech_16000", seed)
    mix = (rate_byte(32000) + b"\x02\0\0" + b"\x01\x0e\x00" + b"\x03" + b"\x02\xff\x7f" + b"\x02\x00\x80" +
           b"\x01\xfe\x05" + b"\x04" + speech(150, 1) + b"\x05" + speech(151, 1))
    write("encode", "extremes_32000", mix)
    write("encode", "squares_24000", rate_byte(24000) + b"".join(bytes([1, p, 0]) for p in (0, 1, 3, 30, 200)))

    # paths: step byte, Overflow byte, then the step's data.
    loud = pcm_of([32767 if (i // 3) % 2 == 0 else -32768 for i in range(320)])
    write("paths", "dct4_analysis_speech", b"\0\0" + speech(50, 1))
    write("paths", "dct4_analysis_extremes", b"\0\1" + loud)
    write("paths", "dct4_synthesis_speech", b"\1\0" + speech(70, 1))
    write("paths", "dct4_synthesis_extremes", b"\1\1" + loud)
    write("paths", "quantize", b"\2\0" + bytes([3, 30]) + speech(90, 1)[:40])
    write("paths", "quantize_finest", b"\2\1" + bytes([0, 19]) + loud[:40])
    for rate, consumed in [(16000, 60), (32000, 150)]:
        frame = encode(encoder, speech(110, 1), rate, 0)
        regions = bytes([5, 5, 4, 4, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7])
        write("paths", "region_decoding_%d" % rate,
              b"\3\0" + rate_byte(rate) + bytes([consumed - 39]) + bytes(c + 4 * (38 + i % 8) for i, c in
                                                                       enumerate(regions)) +
              b"\1\0\1\0\1\0\1\0" + frame)
    write("paths", "fold_and_scale_speech", b"\4\0" + speech(40, 2))
    write("paths", "fold_and_scale_extremes", b"\4\1" + loud + loud)
    write("paths", "descale_and_overlap_speech", b"\5\0" + bytes([5]) + speech(60, 1) + speech(61, 1)[:320])
    write("paths", "categorization_coded", b"\6\0" + pcm_of([400] + [3 * i for i in range(14)]))
    write("paths", "categorization_corrupt", b"\6\1" + pcm_of([401] + [(-1) ** i * 900 * i for i in range(14)]))
    write("paths", "envelope_speech", b"\7\0" + bytes([4]) + speech(45, 1))
    write("paths", "envelope_extremes", b"\7\1" + bytes([0]) + loud)
    write("paths", "pack", b"\x08\0" + bytes([10]) + bytes(range(3, 45)) + bytes([7]) +
          bytes([40, 0, 180, 3, 77, 20, 90, 1, 33, 64, 31, 32, 160, 5]) + speech(47, 1)[:336])
    write("paths", "descale_and_overlap_extremes", b"\5\1" + bytes([1]) + loud + loud[:320])
    for rate in (16000, 32000):
        frame = encode(encoder, speech(115, 1), rate, 0)
        write("paths", "envelope_reading_%d" % rate, b"\x09\0" + rate_byte(rate) + bytes([0]) + frame)
    fill = pcm_of([-1] * 40)
    write("paths", "frame_check_fill", b"\x0a\0" + bytes([30, 5, 3, 0]) + pcm_of([3 * i for i in range(14)]) + fill)
    write("paths", "frame_check_overrun", b"\x0a\1" + bytes([19, 0, 14, 1]) + pcm_of([900 * i for i in range(14)]) +
          speech(48, 1)[:80])

    rate_indices = bytes([24, 26, 25, 22, 20, 19, 18, 18, 16, 14, 13, 12, 10, 8])
    write("paths", "rate_control_speech", b"\x0b\0" + b"\0\0" + bytes([140, 30]) + rate_indices + speech(95, 1))
    write("paths", "rate_control_any_budget", b"\x0b\1" + pcm_of([-32768]) + bytes([91, 40]) + rate_indices[::-1] +
          loud)

    write("paths", "loud_regions_speech", b"\x0c\0" + b"\0" + pcm_of([30 + 2 * i for i in range(14)]) + speech(96, 1))
    write("paths", "loud_regions_extremes", b"\x0c\1" + b"\1" + pcm_of([32767, -32768, 41, 40, 42, 60, 61, 71, 72, -1,
                                                                         0, 255, -32729, -32768]) + loud)

    # Frames that the frame check flags by design (cut at rate_control_index
    # 15 inside a vector's sign bits, a 0 among the sign bits left as fill),
    # each after the frame before it, which is all the encoder remembers.
    for name, rate, frame in [("alternating", 32000, 0), ("impulses", 16000, 172)]:
        pcm = make_signal(os.path.join(sys.argv[1], "tools", "make_signal"), name, frame + 1)
        first = max(frame - 1, 0)
        write("encode", "flagged_%s_%d" % (name, rate),
              rate_byte(rate) + b"".join(b"\0" + pcm[640 * f:640 * (f + 1)] for f in range(first, frame + 1)))

    # wbm: piece-size byte, then a .wbm file: version 1, version 2 of known
    # and of unknown length, one cut short, one with a corrupted frame and
    # one with bytes after its end record.
    for rate, first, frames in [(16000, 30, 4), (24000, 60, 3)]:
        pcm = speech(first, frames)
        bits = encode(encoder, pcm + bytes(640), rate, 0)  # the flush frame
        size = rate // 400
        frame_list = [bits[i:i + size] for i in range(0, len(bits), size)]
        samples = len(pcm) // 2
        write("wbm", "v1_%d" % rate, bytes([255]) + wbm_header(1, 0, rate, len(frame_list), samples) + bits)
        records = b"".join(f + struct.pack("<H", binascii.crc_hqx(f, 0xFFFF)) for f in frame_list)
        known = wbm_header(2, 0, rate, len(frame_list), samples) + records
        write("wbm", "v2_%d" % rate, bytes([16]) + known)
        end = b"WBME" + struct.pack("<II", len(frame_list), samples)
        streaming = wbm_header(2, 1, rate, 0, 0) + records + end + struct.pack("<I", binascii.crc32(end))
        write("wbm", "v2_streaming_%d" % rate, bytes([40]) + streaming)
    write("wbm", "v2_cut", bytes([7]) + known[:-30])
    corrupt = bytearray(known)
    corrupt[28 + 5] ^= 0x20
    write("wbm", "v2_corrupt_frame", bytes([0]) + bytes(corrupt))
    write("wbm", "v2_streaming_trailing", bytes([3]) + streaming + b"\0" * 5)

    # tool: command-line byte (the index into fuzz_tool.cpp's list), then
    # the file: 50 ms of speech coded at 16 kbit/s in each coded format, and
    # as audio in each container that the tool reads.
    pcm = speech(30, 3)[:1600]
    samples = len(pcm) // 2
    padded = pcm + bytes(1280)  # up to the four frames that hold 50 ms and the codec's delay
    bits = encode(encoder, padded, 16000, 0)
    frame_list = [bits[i:i + 40] for i in range(0, len(bits), 40)]
    records = b"".join(f + struct.pack("<H", binascii.crc_hqx(f, 0xFFFF)) for f in frame_list)
    coded = wbm_header(2, 0, 16000, len(frame_list), samples, 16000) + records
    write("tool", "decode_wbm", bytes([0]) + coded)
    write("tool", "decode_packed", bytes([1]) + bits)
    soft = encode(encoder, padded, 16000, 1)
    write("tool", "decode_softbit", bytes([2]) + soft)
    write("tool", "decode_wbm_source_rate", bytes([3]) + coded)
    write("tool", "info_softbit", bytes([4]) + soft)
    flac = flac_file(pcm, 16000)
    write("tool", "info_flac", bytes([5]) + flac)
    write("tool", "encode_wav_stereo", bytes([6]) + wav_file(pcm + pcm[::-1], 16000, 2))
    write("tool", "encode_aiff", bytes([6]) + aiff_file(pcm, 16000))
    write("tool", "roundtrip_flac", bytes([7]) + flac)
    write("tool", "encode_raw", bytes([8]) + pcm)


def wbm_header(version, flags, rate, frames, samples, source_rate=48000):
    head = b"WBM\x1a" + struct.pack("<HHIIII", version, flags, rate, frames, samples, source_rate)
    return head + struct.pack("<I", binascii.crc32(head))


def wav_file(pcm, rate, channels):
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * 2 * channels, 2 * channels, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(pcm)) + pcm
    return b"RIFF" + struct.pack("<I", len(body)) + body


def aiff_file(pcm, rate):
    """Mono 16-bit AIFF; the rate as an 80-bit float (a whole number below 2^16)."""
    frames = len(pcm) // 2
    exponent = rate.bit_length() - 1
    rate80 = struct.pack(">HQ", 16383 + exponent, rate << (63 - exponent))
    comm = struct.pack(">hIh", 1, frames, 16) + rate80
    big = b"".join(pcm[i + 1:i + 2] + pcm[i:i + 1] for i in range(0, len(pcm), 2))
    ssnd = struct.pack(">II", 0, 0) + big
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    return b"FORM" + struct.pack(">I", len(body)) + body


def crc(data, poly, bits):
    """The MSB-first CRC of FLAC's frame header (8 bits) and frame (16 bits)."""
    top, mask, value = 1 << (bits - 1), (1 << bits) - 1, 0
    for byte in data:
        value ^= byte << (bits - 8)
        for _ in range(8):
            value = ((value << 1) ^ poly if value & top else value << 1) & mask
    return value


def flac_file(pcm, rate):
    """Mono 16-bit FLAC of one frame with its samples stored verbatim."""
    samples = len(pcm) // 2
    info = struct.pack(">HH", samples, samples) + bytes(6)  # block sizes; frame sizes unknown
    info += ((rate << 44) | (0 << 41) | (15 << 36) | samples).to_bytes(8, "big") + bytes(16)
    header = bytes([0xFF, 0xF8, 0x75, 0x08, 0x00]) + struct.pack(">H", samples - 1)  # 16 kHz, mono, 16 bits
    header += bytes([crc(header, 0x07, 8)])
    big = b"".join(pcm[i + 1:i + 2] + pcm[i:i + 1] for i in range(0, len(pcm), 2))
    frame = header + b"\x02" + big  # a verbatim subframe
    frame += struct.pack(">H", crc(frame, 0x8005, 16))
    return b"fLaC" + bytes([0x80, 0, 0, 34]) + info + frame


if __name__ == "__main__":
    main()
