"""The Python package against the C++ library: the same bytes and samples
as the encode and decode programs, the frame classes, .wbm files, and the
errors for bad rates, types, shapes and files."""
import os
import subprocess
import threading
import wave

import numpy
import pytest

import wbmlt

RATES = (16000, 24000, 32000)


def signal(n, seed=1):
    """A tone with noise and a few full-scale steps, the same on every machine."""
    t = numpy.arange(n)
    rng = numpy.random.default_rng(seed)
    x = 9000 * numpy.sin(2 * numpy.pi * 523.25 * t / 16000) + rng.integers(-3000, 3000, n)
    x[n // 3: n // 3 + 200] = 32767
    return numpy.clip(x, -32768, 32767).astype(numpy.int16)


def run(program, *args):
    subprocess.run([program, *map(str, args)], check=True, stdout=subprocess.DEVNULL)


def cpp_round_trip(programs, tmp_path, samples, bit_rate):
    """The encode and decode programs on the input padded as the stream
    encoder pads it (to whole frames, then one frame of zeros): the frames
    in the fixed byte order, and the decoded samples without the delay."""
    n = len(samples)
    frames = -(-n // 320) + 1 if n else 0
    padded = numpy.zeros(frames * 320, numpy.int16)
    padded[:n] = samples
    pcm, bits, out = tmp_path / "in.pcm", tmp_path / "out.bit", tmp_path / "out.pcm"
    padded.astype("<i2").tofile(pcm)
    run(os.path.join(programs, "encode"), 0, pcm, bits, bit_rate)
    run(os.path.join(programs, "decode"), 0, bits, out, bit_rate)
    words = numpy.fromfile(bits, "<i2")
    decoded = numpy.fromfile(out, "<i2")[320:]
    return words.astype(">i2").tobytes(), decoded.astype(numpy.int16)


@pytest.mark.parametrize("bit_rate", RATES)
def test_encode_and_decode_equal_the_cpp_programs(programs, tmp_path, bit_rate):
    samples = signal(16000 * 2 + 123)
    cpp_bytes, cpp_samples = cpp_round_trip(programs, tmp_path, samples, bit_rate)
    data = wbmlt.encode(samples, bit_rate)
    assert data == cpp_bytes
    assert len(data) == (-(-len(samples) // 320) + 1) * bit_rate // 400
    decoded = wbmlt.decode(data, bit_rate)
    assert decoded.dtype == numpy.int16
    assert numpy.array_equal(decoded, cpp_samples)
    exact = wbmlt.decode(data, bit_rate, sample_count=len(samples))
    assert numpy.array_equal(exact, cpp_samples[:len(samples)])


def test_one_second_of_a_tone(programs, tmp_path):
    tone = (12000 * numpy.sin(2 * numpy.pi * 440 * numpy.arange(16000) / 16000)).astype(numpy.int16)
    cpp_bytes, cpp_samples = cpp_round_trip(programs, tmp_path, tone, 24000)
    data = wbmlt.encode(tone, 24000)
    assert data == cpp_bytes
    assert numpy.array_equal(wbmlt.decode(data, 24000, len(tone)), cpp_samples)


def test_frame_classes_equal_the_whole_buffer_calls_and_switch_rates():
    samples = signal(320 * 30, seed=2)
    rates = [RATES[f % 3] for f in range(30)]
    encoder, decoder = wbmlt.Encoder(16000), wbmlt.Decoder(16000)
    fixed = {r: (wbmlt.Encoder(r), []) for r in RATES}
    out = []
    for f, rate in enumerate(rates):
        frame = samples[320 * f: 320 * (f + 1)]
        for r, (e, frames) in fixed.items():
            frames.append(e.encode(frame))
        encoder.bit_rate = rate
        data = encoder.encode(frame)
        assert len(data) == wbmlt.frame_bytes(rate)
        # The rate changes nothing but the frame: the encoder that ran at
        # this rate all along gives the same bytes.
        assert data == fixed[rate][1][f]
        assert not encoder.decoder_conceals
        decoder.bit_rate = rate
        out.append(decoder.decode(data))
        assert not decoder.concealed
    whole = wbmlt.decode(b"".join(fixed[24000][1]), 24000)
    one_rate = wbmlt.Decoder(24000)
    frames = numpy.concatenate([one_rate.decode(d) for d in fixed[24000][1]])
    assert numpy.array_equal(frames[320:], whole)
    assert out[0].shape == (320,) and out[0].dtype == numpy.int16


def test_concealed_frames():
    samples = signal(320 * 10, seed=3)
    data = bytearray(wbmlt.encode(samples, 32000))
    size = wbmlt.frame_bytes(32000)
    data[5 * size + size - 1] &= 0xFE  # the last bit of frame 5: a fill bit there
    decoder, reference = wbmlt.Decoder(32000), wbmlt.Decoder(32000)
    for f in range(len(data) // size):
        frame = bytes(data[f * size:(f + 1) * size])
        got = decoder.decode(frame)
        assert decoder.concealed == (f == 5)
        want = reference.conceal() if f == 5 else reference.decode(frame)
        assert reference.concealed == (f == 5)
        assert numpy.array_equal(got, want)


def test_the_encoder_flags_frames_the_decoder_conceals():
    # Alternating full scale at 29600 bit/s: the frame's codes are cut at
    # its end where the decoder takes sign bits for fill.
    frame = numpy.tile(numpy.array([-32768, 32767], numpy.int16), 160)
    encoder, decoder = wbmlt.Encoder(29600), wbmlt.Decoder(29600)
    data = encoder.encode(frame)
    decoder.decode(data)
    assert encoder.decoder_conceals and decoder.concealed


def test_wbm_files(tmp_path):
    samples = signal(5000, seed=4)
    path = tmp_path / "a.wbm"
    wbmlt.write_wbm(path, samples, 20000, source_rate=44100)
    f = wbmlt.read_wbm(path)
    assert (f.version, f.bit_rate, f.source_rate, f.sample_count) == (2, 20000, 44100, 5000)
    assert f.frames == wbmlt.encode(samples, 20000)
    assert not f.status.any()
    assert numpy.array_equal(f.decode(), wbmlt.decode(f.frames, 20000, 5000))

    # A corrupted frame is found by its checksum and concealed; a file cut
    # short keeps its whole frames.
    raw = bytearray(path.read_bytes())
    record = 50 + 2
    raw[28 + 3 * record + 7] ^= 0x10
    damaged = wbmlt.read_wbm(bytes(raw))
    assert list(numpy.nonzero(damaged.status)[0]) == [3]
    cut = wbmlt.read_wbm(bytes(raw[:28 + 5 * record + 10]))
    assert list(cut.status) == [0, 0, 0, 1, 0, 2] and cut.frames_missing == len(f.status) - 5

    with pytest.raises(wbmlt.WbmError) as e:
        wbmlt.read_wbm(b"RIFF" + bytes(40))
    assert e.value.args[1] == "not_wbm"
    bad = bytearray(path.read_bytes())
    bad[9] ^= 1
    with pytest.raises(ValueError, match="damaged"):
        wbmlt.read_wbm(bytes(bad))
    with pytest.raises(wbmlt.WbmError):
        wbmlt.read_wbm(bytes(raw[:20]))


@pytest.mark.parametrize("bit_rate", [0, 15200, 16001, 32800, -16000, 81536])
def test_bad_bit_rates(bit_rate):
    samples = signal(640)
    for call in (lambda: wbmlt.Encoder(bit_rate), lambda: wbmlt.Decoder(bit_rate),
                 lambda: wbmlt.encode(samples, bit_rate), lambda: wbmlt.decode(b"", bit_rate),
                 lambda: wbmlt.frame_bytes(bit_rate)):
        with pytest.raises(ValueError, match="multiple of 800"):
            call()
    encoder = wbmlt.Encoder(24000)
    with pytest.raises(ValueError):
        encoder.bit_rate = bit_rate
    assert encoder.bit_rate == 24000


def test_bad_types_shapes_and_lengths():
    samples = signal(640)
    with pytest.raises(TypeError, match="int16"):
        wbmlt.encode(samples.astype(numpy.float64), 24000)
    with pytest.raises(TypeError, match="int16"):
        wbmlt.encode(samples.astype(numpy.int32), 24000)
    with pytest.raises(TypeError, match="numpy"):
        wbmlt.encode(list(samples), 24000)
    with pytest.raises(ValueError, match="one-dimensional"):
        wbmlt.encode(samples.reshape(320, 2), 24000)
    encoder, decoder = wbmlt.Encoder(24000), wbmlt.Decoder(24000)
    with pytest.raises(ValueError, match="320 samples"):
        encoder.encode(samples[:319])
    with pytest.raises(ValueError, match="60 bytes"):
        decoder.decode(bytes(59))
    with pytest.raises(ValueError, match="whole frames"):
        wbmlt.decode(bytes(61), 24000)
    with pytest.raises(ValueError, match="cannot hold"):
        wbmlt.decode(wbmlt.encode(samples, 24000), 24000, sample_count=641)
    assert len(wbmlt.encode(numpy.zeros(0, numpy.int16), 24000)) == 0


def test_threads_code_alike():
    samples = signal(16000 * 4, seed=5)
    want = wbmlt.encode(samples, 24000)
    results = [None] * 4

    def work(i):
        results[i] = wbmlt.encode(samples, 24000)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == want for r in results)


def test_the_example_of_the_docs(tmp_path, monkeypatch):
    docs = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "docs",
                        "PYTHON.md")
    with open(docs) as f:
        text = f.read()
    example = text.split("```python\n", 1)[1].split("```", 1)[0]
    samples = signal(16000 + 77, seed=6)
    with wave.open(str(tmp_path / "speech.wav"), "wb") as w:
        w.setparams((1, 2, 16000, len(samples), "NONE", "not compressed"))
        w.writeframes(samples.astype("<i2").tobytes())
    monkeypatch.chdir(tmp_path)
    exec(compile(example, docs, "exec"), {})
    with wave.open(str(tmp_path / "decoded.wav"), "rb") as w:
        decoded = numpy.frombuffer(w.readframes(w.getnframes()), "<i2")
    assert numpy.array_equal(decoded, wbmlt.decode(wbmlt.encode(samples, 24000), 24000, len(samples)))
