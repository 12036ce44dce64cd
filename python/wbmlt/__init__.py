"""wbmlt: a bit-exact fixed-point wideband audio codec.

Audio is 16000 samples per second, mono, as numpy int16 arrays; frames are
320 samples (20 ms); bit rates are 16000 to 32000 bit/s in steps of 800.
Coded frames are bytes in one fixed order (the frame's first bit in the most
significant bit of its first byte), bit_rate / 400 bytes per frame.

    encode(samples, bit_rate) -> bytes
    decode(data, bit_rate, sample_count=None) -> numpy.ndarray
    Encoder(bit_rate), Decoder(bit_rate)           one frame at a time
    write_wbm(path, samples, bit_rate), read_wbm(path) -> WbmFile

Bad bit rates, shapes and lengths raise ValueError, arrays of another type
than int16 TypeError, refused .wbm headers wbmlt.WbmError (a ValueError).
"""
import dataclasses
import os
from typing import Optional, Union

import numpy

from ._wbmlt import (FRAME_SAMPLES, SAMPLE_RATE, Decoder, Encoder, WbmError, __version__, decode_frames, frame_bytes,
                     is_valid_bit_rate, read_wbm_bytes, wbm_bytes)
from ._wbmlt import decode as _decode
from ._wbmlt import encode as _encode

__all__ = ["SAMPLE_RATE", "FRAME_SAMPLES", "BIT_RATES", "Encoder", "Decoder", "WbmError", "WbmFile", "encode",
           "decode", "read_wbm", "write_wbm", "frame_bytes", "is_valid_bit_rate", "__version__"]

BIT_RATES = tuple(range(16000, 32001, 800))


def encode(samples: numpy.ndarray, bit_rate: int) -> bytes:
    """Codes all samples into frames: the last partial frame padded with
    zeros, then one frame that flushes the codec's one-frame delay, so n
    samples give ceil(n / 320) + 1 frames (none for none)."""
    return _encode(samples, bit_rate)


def decode(data: bytes, bit_rate: int, sample_count: Optional[int] = None) -> numpy.ndarray:
    """Decodes frames made by encode: the codec's delay taken out, so the
    output lines up with the encoder's input; sample_count (the input's
    length) cuts off the encoder's padding."""
    return _decode(bytes(data), bit_rate, sample_count)


@dataclasses.dataclass
class WbmFile:
    """What a .wbm file holds: its header, its frames (fixed byte order) and
    what became of each (status: 0 good, 1 corrupt, 2 partial; the last two
    are concealed by decode())."""
    version: int
    bit_rate: int
    length_known: bool
    source_rate: int
    sample_count: Optional[int]
    frames: bytes
    status: numpy.ndarray
    frames_missing: int
    trailing_bytes: int
    end_record_missing: bool

    def decode(self) -> numpy.ndarray:
        """The audio, aligned with the coded input and of its length where
        the file gives it."""
        return decode_frames(self.frames, self.status, self.bit_rate, self.sample_count)


def read_wbm(source: Union[str, os.PathLike, bytes, bytearray]) -> WbmFile:
    """Reads a .wbm file (version 1 or 2) from a path or from its bytes."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = bytes(source)
    else:
        with open(source, "rb") as f:
            data = f.read()
    return WbmFile(**read_wbm_bytes(data))


def write_wbm(path: Union[str, os.PathLike], samples: numpy.ndarray, bit_rate: int, source_rate: int = 0) -> None:
    """Codes samples and writes them as a .wbm file (version 2)."""
    data = wbm_bytes(samples, bit_rate, source_rate)
    with open(path, "wb") as f:
        f.write(data)
