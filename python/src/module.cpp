// wbmlt._wbmlt: the library's C++ API for Python (the package wbmlt wraps
// it). Samples are numpy int16 arrays; frames and streams are bytes in the
// library's fixed byte order (the frame's first bit in the most significant
// bit of its first byte). Loops over frames run without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wbmlt/codec.h"
#include "wbmlt/stream.h"
#include "wbmlt/wbm.h"
#include "wbmlt/wbmlt.h"

namespace py = pybind11;

namespace {

using Samples = py::array_t<std::int16_t>;

// Held as std::size_t so that it can serve as an array or span extent and be compared with
// container sizes without mixing signed and unsigned.
constexpr std::size_t kFrame = wbmlt::kSamplesPerFrame;

// The samples of a 1-D numpy int16 array (any other type is refused rather
// than converted, which could lose values silently), copied.
std::vector<std::int16_t> samples_of(const py::handle& object, const char* what) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(what) + " must be a numpy array of int16");
  }
  const auto array = py::reinterpret_borrow<py::array>(object);
  // Compares dtype objects by identity. numpy keeps one object for native int16, so float64 and
  // uint16 arrays are refused, and so is int16 in the other byte order.
  if (!array.dtype().is(py::dtype::of<std::int16_t>())) {
    throw py::type_error(std::string(what) + " must be int16, not " + std::string(py::str(array.dtype())));
  }
  if (array.ndim() != 1) {
    throw py::value_error(std::string(what) + " must be one-dimensional (mono), not of shape " +
                          std::string(py::str(py::tuple(
                              py::cast(std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()))))));
  }
  // The dtype already matches, so forcecast has no values to convert.
  const auto typed = py::array_t<std::int16_t, py::array::forcecast>::ensure(array);
  // The view follows the array's strides, so a slice such as a[::2] gives its own elements in
  // order, which a plain block copy from the data pointer would not.
  const auto view = typed.unchecked<1>();
  std::vector<std::int16_t> out(static_cast<std::size_t>(view.shape(0)));
  for (py::ssize_t i = 0; i < view.shape(0); ++i) out[static_cast<std::size_t>(i)] = view(i);
  return out;
}

// Creates a Python object, so the GIL must be held: callers leave their gil_scoped_release block
// before they come here.
Samples to_array(const std::vector<std::int16_t>& samples) {
  Samples out(static_cast<py::ssize_t>(samples.size()));
  std::copy(samples.begin(), samples.end(), out.mutable_data());
  return out;
}

// The result owns its memory and, like that of samples_of, can be used without the GIL.
std::vector<std::uint8_t> bytes_of(const py::bytes& data) {
  const std::string s = data;
  return {s.begin(), s.end()};
}

// The length is passed along, so zero bytes within coded data do not end the object early. Needs
// the GIL, as to_array does.
py::bytes to_bytes(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Turns a bad rate into a Python ValueError. Entry points call it first, before the rate is used
// to size frames or to set up a codec object.
void check_rate(int bit_rate) {
  if (!wbmlt::is_valid_bit_rate(bit_rate)) {
    throw py::value_error(std::string(wbmlt_status_message(WBMLT_ERROR_BAD_BIT_RATE)) + ", not " +
                          std::to_string(bit_rate));
  }
}

// One frame of 320 samples.
std::array<std::int16_t, kFrame> frame_of(const py::handle& object) {
  const std::vector<std::int16_t> s = samples_of(object, "frame");
  if (s.size() != kFrame) {
    throw py::value_error("a frame is 320 samples, not " + std::to_string(s.size()));
  }
  std::array<std::int16_t, kFrame> frame;
  std::copy(s.begin(), s.end(), frame.begin());
  return frame;
}

// The words of one coded frame at bit_rate from its bytes.
std::array<std::int16_t, wbmlt::kMaxFrameWords> words_of(const py::bytes& data, int bit_rate) {
  const std::vector<std::uint8_t> b = bytes_of(data);
  // Two bytes a word: at 24000 bit/s a frame is 30 words, so 60 bytes.
  const auto n = static_cast<std::size_t>(2 * wbmlt::words_per_frame_at(bit_rate));
  if (b.size() != n) {
    throw py::value_error("a frame at " + std::to_string(bit_rate) + " bit/s is " + std::to_string(n) + " bytes, not " +
                          std::to_string(b.size()));
  }
  // Sized for the highest rate; at lower rates the words after the frame stay zero.
  std::array<std::int16_t, wbmlt::kMaxFrameWords> words{};
  wbmlt::frame_from_bytes(b, words);
  return words;
}

// One encoder kept across calls, for callers that go frame by frame. Its methods hold the GIL
// throughout, unlike the whole-buffer functions below. decoder_conceals_ describes the latest
// encode() only, and is false before the first one and after reset().
class PyEncoder {
 public:
  // The comma expression runs check_rate before encoder_ is constructed; a check in the
  // constructor's body would come too late.
  explicit PyEncoder(int bit_rate) : encoder_((check_rate(bit_rate), bit_rate)) {}
  [[nodiscard]] int bit_rate() const { return encoder_.bit_rate(); }
  void set_bit_rate(int bit_rate) {
    check_rate(bit_rate);
    encoder_.set_bit_rate(bit_rate);
  }
  py::bytes encode(const py::handle& frame) {
    // A frame of the wrong type or length throws here, before the encoder has seen it, so the
    // caller can carry on with the next good frame.
    const auto samples = frame_of(frame);
    std::array<std::int16_t, wbmlt::kMaxFrameWords> words;
    const wbmlt::EncodedFrame coded = encoder_.encode(samples, words);
    decoder_conceals_ = coded.decoder_conceals;
    std::array<std::uint8_t, wbmlt::kMaxFrameBytes> bytes;
    // Only the first coded.words entries are converted. The arrays start uninitialised, so what
    // lies past them must not be read.
    const std::size_t n =
        wbmlt::frame_to_bytes(std::span<const std::int16_t>(words).first(static_cast<std::size_t>(coded.words)), bytes);
    return to_bytes(std::span(bytes).first(n));
  }
  [[nodiscard]] bool decoder_conceals() const { return decoder_conceals_; }
  void reset() {
    encoder_.reset();
    decoder_conceals_ = false;
  }

 private:
  wbmlt::Encoder encoder_;
  bool decoder_conceals_ = false;
};

// The decoding counterpart, also stateful: each received or missing frame should go through
// exactly one call, decode() or conceal(), in stream order. concealed_ tells what happened to the
// latest one.
class PyDecoder {
 public:
  explicit PyDecoder(int bit_rate) : decoder_((check_rate(bit_rate), bit_rate)) {}
  [[nodiscard]] int bit_rate() const { return decoder_.bit_rate(); }
  void set_bit_rate(int bit_rate) {
    check_rate(bit_rate);
    decoder_.set_bit_rate(bit_rate);
  }
  Samples decode(const py::bytes& frame) {
    // The length is checked against the current rate, so bit_rate must be set before the first
    // frame of a new rate is passed in.
    const auto words = words_of(frame, decoder_.bit_rate());
    std::vector<std::int16_t> samples(kFrame);
    // The span has a fixed extent and does not check it, so the vector must hold exactly kFrame
    // samples.
    concealed_ = decoder_.decode(words, std::span<std::int16_t, kFrame>(samples.data(), kFrame)).concealed;
    return to_array(samples);
  }
  Samples conceal() {
    std::vector<std::int16_t> samples(kFrame);
    decoder_.conceal(std::span<std::int16_t, kFrame>(samples.data(), kFrame));
    // Set by hand, as this call is by definition a concealment, whereas decode() reports the
    // decoder's own verdict.
    concealed_ = true;
    return to_array(samples);
  }
  [[nodiscard]] bool concealed() const { return concealed_; }
  void reset() {
    decoder_.reset();
    concealed_ = false;
  }

 private:
  wbmlt::Decoder decoder_;
  bool concealed_ = false;
};

// The result of encode_all. bytes is twice as long as words, and both hold the frames back to
// back, so frame f starts at word f times the words per frame.
struct Coded {
  std::vector<std::uint8_t> bytes;  // every frame in the fixed byte order
  std::vector<std::int16_t> words;  // the same frames as words
  std::size_t frames = 0;
  std::size_t flagged = 0;  // frames the decoder will conceal
};

// The streaming layer over a whole buffer: pad, flush, every frame.
Coded encode_all(const std::vector<std::int16_t>& samples, int bit_rate) {
  wbmlt::StreamEncoder encoder(bit_rate);
  encoder.push(samples);
  encoder.flush();
  Coded c;
  const auto wpf = static_cast<std::size_t>(encoder.words_per_frame());
  // Sized after flush(), when the number of frames is final. For example, 1000 samples pad to 4
  // frames and the flush adds a fifth; at 24000 bit/s that is 150 words and 300 bytes.
  c.words.resize(encoder.frames_ready() * wpf);
  c.bytes.resize(2 * c.words.size());
  while (const auto f = encoder.pull(std::span(c.words).subspan(c.frames * wpf, wpf))) {
    if (f->decoder_conceals) ++c.flagged;
    ++c.frames;
  }
  wbmlt::frame_to_bytes(c.words, c.bytes);
  return c;
}

py::bytes py_encode(const py::handle& samples_object, int bit_rate) {
  check_rate(bit_rate);
  const std::vector<std::int16_t> samples = samples_of(samples_object, "samples");
  // Declared outside the block below because its bytes are turned into a Python object once the
  // GIL is back.
  Coded c;
  {
    // From here to the end of the block only C++ data may be touched. The samples were copied out
    // of numpy beforehand for this reason.
    py::gil_scoped_release released;
    c = encode_all(samples, bit_rate);
  }
  return to_bytes(c.bytes);
}

// The stream decoder over frames; lost[f] marks frames to conceal.
std::vector<std::int16_t> decode_all(std::span<const std::int16_t> words, std::span<const bool> lost, int bit_rate,
                                     std::optional<std::uint32_t> sample_count) {
  wbmlt::StreamDecoder decoder(bit_rate);
  // Passed on before any frame is pushed, so that the output is cut to this length.
  if (sample_count) decoder.set_sample_count(*sample_count);
  const auto wpf = static_cast<std::size_t>(decoder.words_per_frame());
  // The mask's length sets the number of frames, and words must hold that many. A lost frame keeps
  // its slot in words, but its content is not read.
  for (std::size_t f = 0; f < lost.size(); ++f) {
    if (lost[f]) {
      decoder.push_lost();
    } else {
      decoder.push(words.subspan(f * wpf, wpf));
    }
  }
  // All frames are in by now, so one pull into a buffer of this size collects the whole output.
  // Five frames give 4 * 320 = 1280 samples, or 1000 if that is the sample count.
  std::vector<std::int16_t> out(decoder.samples_ready());
  decoder.pull(out);
  return out;
}

Samples py_decode(const py::bytes& data, int bit_rate, std::optional<std::uint32_t> sample_count) {
  check_rate(bit_rate);
  const std::vector<std::uint8_t> bytes = bytes_of(data);
  const auto frame_bytes = static_cast<std::size_t>(2 * wbmlt::words_per_frame_at(bit_rate));
  if (bytes.size() % frame_bytes != 0) {
    throw py::value_error(std::to_string(bytes.size()) + " bytes are not whole frames of " +
                          std::to_string(frame_bytes) + " bytes (" + std::to_string(bit_rate) + " bit/s)");
  }
  const std::size_t frames = bytes.size() / frame_bytes;
  // The first frame carries no audio of its own, so 5 frames hold at most 1280 samples. Without
  // the test for zero frames the unsigned subtraction would wrap and let any count through.
  if (sample_count && *sample_count > (frames == 0 ? 0 : (frames - 1) * kFrame)) {
    throw py::value_error(std::to_string(frames) + " frames cannot hold " + std::to_string(*sample_count) + " samples");
  }
  std::vector<std::int16_t> out;
  {
    py::gil_scoped_release released;
    std::vector<std::int16_t> words(bytes.size() / 2);
    wbmlt::frame_from_bytes(bytes, words);
    // A plain bool array, since std::vector<bool> packs its bits and cannot be viewed as a span of
    // bool. The trailing () sets every entry to false: no frame is lost.
    const std::unique_ptr<bool[]> lost(new bool[frames]());
    out = decode_all(words, std::span<const bool>(lost.get(), frames), bit_rate, sample_count);
  }
  return to_array(out);
}

// The .wbm writer: the whole file's bytes.
py::bytes py_wbm_bytes(const py::handle& samples_object, int bit_rate, std::uint32_t source_rate) {
  check_rate(bit_rate);
  const std::vector<std::int16_t> samples = samples_of(samples_object, "samples");
  // Padding and the flush frame add at most 639 samples, so even the rounded-up total stays within
  // 32 bits, and the casts to the 32-bit header fields below lose nothing.
  if (samples.size() > 0xFFFFFFFFu - 2 * kFrame) throw py::value_error("too many samples for a .wbm file");
  std::vector<std::uint8_t> file;
  {
    py::gil_scoped_release released;
    // Coding comes before the writer is created because the header, which goes first in the file,
    // needs the final frame count.
    const Coded c = encode_all(samples, bit_rate);
    wbmlt::WbmInfo info;
    info.bit_rate = bit_rate;
    info.frame_count = static_cast<std::uint32_t>(c.frames);
    info.sample_count = static_cast<std::uint32_t>(samples.size());
    info.source_rate = source_rate;
    wbmlt::WbmWriter writer(info);
    file.assign(writer.header().begin(), writer.header().end());
    const auto wpf = static_cast<std::size_t>(wbmlt::words_per_frame_at(bit_rate));
    for (std::size_t f = 0; f < c.frames; ++f) {
      const auto r = writer.frame(std::span(c.words).subspan(f * wpf, wpf));
      file.insert(file.end(), r.begin(), r.end());
    }
    writer.finish(info.sample_count);
  }
  return to_bytes(file);
}

// Holds what the reader found as plain C++ data, so that it can be collected without the GIL and
// turned into Python objects afterwards. status has one entry per frame, in the order of words.
struct WbmContents {
  wbmlt::WbmInfo info;
  std::vector<std::int16_t> words;
  std::vector<std::uint8_t> status;  // 0 good, 1 corrupt, 2 partial
  std::optional<std::uint32_t> sample_count;
  std::uint64_t frames_missing = 0;
  std::uint64_t trailing_bytes = 0;
  bool end_record_missing = false;
};

// The .wbm reader over a whole file's bytes; a refused header raises
// wbmlt.WbmError (ValueError) with the reader's reason.
py::dict py_read_wbm(const py::bytes& data) {
  const std::vector<std::uint8_t> bytes = bytes_of(data);
  WbmContents c;
  std::optional<std::string> error;
  std::string code;
  {
    py::gil_scoped_release released;
    wbmlt::WbmReader reader;
    // The exception is caught inside the block and kept as strings, because a Python error can
    // only be set with the GIL held.
    try {
      reader.push(bytes);
      reader.finish();
      std::array<std::int16_t, wbmlt::kMaxFrameWords> w;
      // Asked for only after the data has been pushed, since the rate comes from the file's own
      // header.
      const auto wpf = static_cast<std::size_t>(wbmlt::words_per_frame_at(reader.info().bit_rate));
      while (const auto s = reader.next(w)) {
        // w has room for the longest frame; only this rate's words are kept, so the frames lie
        // back to back.
        c.words.insert(c.words.end(), w.begin(), w.begin() + static_cast<std::ptrdiff_t>(wpf));
        c.status.push_back(static_cast<std::uint8_t>(*s));
      }
      c.info = reader.info();
      c.sample_count = reader.sample_count();
      c.frames_missing = reader.frames_missing();
      c.trailing_bytes = reader.trailing_bytes();
      c.end_record_missing = reader.end_record_missing();
    } catch (const wbmlt::WbmError& e) {
      error = e.what();
      // Indexed by the number of the error code, so the order must match that enumeration. A new
      // code needs an entry here and in the WbmError text at the end.
      static constexpr const char* kCodes[] = {"not_wbm",        "header_cut_short", "unsupported_version",
                                               "header_damaged", "bad_bit_rate",     "inconsistent_counts"};
      code = kCodes[static_cast<int>(e.code())];
    }
  }
  if (error) {
    // The class is looked up by name on this module, where the init code below stores it, so no
    // static Python object has to outlive the interpreter.
    const py::object wbm_error = py::module_::import("wbmlt._wbmlt").attr("WbmError");
    // A tuple as the value becomes the exception's arguments: args[0] is the message and args[1]
    // the code.
    PyErr_SetObject(wbm_error.ptr(), py::make_tuple(*error, code).ptr());
    throw py::error_already_set();
  }
  // Frames of every status are included, so frame f matches status[f]. Both can go straight to
  // decode_frames, which conceals each frame whose entry is not zero.
  std::vector<std::uint8_t> frame_bytes(2 * c.words.size());
  wbmlt::frame_to_bytes(c.words, frame_bytes);
  py::dict d;
  d["version"] = c.info.version;
  d["bit_rate"] = c.info.bit_rate;
  d["length_known"] = c.info.length_known;
  d["source_rate"] = c.info.source_rate;
  d["sample_count"] = c.sample_count ? py::cast(*c.sample_count) : py::none();
  d["frames"] = to_bytes(frame_bytes);
  // Without a base object the array copies the data, so it outlives c.
  d["status"] = py::array_t<std::uint8_t>(static_cast<py::ssize_t>(c.status.size()), c.status.data());
  d["frames_missing"] = c.frames_missing;
  d["trailing_bytes"] = c.trailing_bytes;
  d["end_record_missing"] = c.end_record_missing;
  return d;
}

// Decodes frames (fixed byte order) with a mask of frames to conceal.
Samples py_decode_frames(const py::bytes& data, const py::array_t<std::uint8_t>& conceal_mask, int bit_rate,
                         std::optional<std::uint32_t> sample_count) {
  check_rate(bit_rate);
  const std::vector<std::uint8_t> bytes = bytes_of(data);
  const auto frame_bytes = static_cast<std::size_t>(2 * wbmlt::words_per_frame_at(bit_rate));
  const std::size_t frames = bytes.size() / frame_bytes;
  // The remainder is tested as well as the count, because the division above rounds down: at 24000
  // bit/s, 130 bytes would otherwise pass as 2 frames.
  if (bytes.size() % frame_bytes != 0 || static_cast<std::size_t>(conceal_mask.size()) != frames) {
    throw py::value_error("frames and their mask do not match");
  }
  const std::unique_ptr<bool[]> lost(new bool[frames]());
  // Copied while the GIL is still held, as the mask is a Python object. at() with one index raises
  // IndexError for a mask that is not one-dimensional.
  for (std::size_t f = 0; f < frames; ++f) lost[f] = conceal_mask.at(static_cast<py::ssize_t>(f)) != 0;
  std::vector<std::int16_t> out;
  {
    py::gil_scoped_release released;
    std::vector<std::int16_t> words(bytes.size() / 2);
    wbmlt::frame_from_bytes(bytes, words);
    out = decode_all(words, std::span<const bool>(lost.get(), frames), bit_rate, sample_count);
  }
  return to_array(out);
}

}  // namespace

// Runs once, on import. The names given here are the Python interface; py_read_wbm also relies on
// the attribute name WbmError.
PYBIND11_MODULE(_wbmlt, m) {
  m.doc() = "The wbmlt codec library (see the package wbmlt).";
  m.attr("SAMPLE_RATE") = 16000;
  m.attr("FRAME_SAMPLES") = wbmlt::kSamplesPerFrame;
  m.attr("__version__") = std::string(wbmlt::version());

  // With ValueError as the base class, Python code that catches ValueError also catches a refused
  // header.
  const py::object value_error = py::module_::import("builtins").attr("ValueError");
  // The C call returns a new reference, which reinterpret_steal takes over without adding another.
  m.attr("WbmError") = py::reinterpret_steal<py::object>(
      PyErr_NewExceptionWithDoc("wbmlt.WbmError",
                                "A .wbm header that is refused; args[1] names the reason (not_wbm, header_cut_short, "
                                "unsupported_version, header_damaged, bad_bit_rate, inconsistent_counts).",
                                value_error.ptr(), nullptr));

  // Bound without check_rate, so a bad rate gives False here instead of raising.
  m.def("is_valid_bit_rate", &wbmlt::is_valid_bit_rate, py::arg("bit_rate"));
  m.def(
      "frame_bytes",
      [](int bit_rate) {
        check_rate(bit_rate);
        return 2 * wbmlt::words_per_frame_at(bit_rate);  // two bytes a word
      },
      py::arg("bit_rate"), "Bytes of one coded frame at bit_rate.");

  // bit_rate is a property: assigning to it runs set_bit_rate, so a bad value raises ValueError
  // and leaves the old rate in place.
  py::class_<PyEncoder>(m, "Encoder")
      .def(py::init<int>(), py::arg("bit_rate"))
      .def_property("bit_rate", &PyEncoder::bit_rate, &PyEncoder::set_bit_rate)
      .def("encode", &PyEncoder::encode, py::arg("frame"))
      .def_property_readonly("decoder_conceals", &PyEncoder::decoder_conceals)
      .def("reset", &PyEncoder::reset);

  py::class_<PyDecoder>(m, "Decoder")
      .def(py::init<int>(), py::arg("bit_rate"))
      .def_property("bit_rate", &PyDecoder::bit_rate, &PyDecoder::set_bit_rate)
      .def("decode", &PyDecoder::decode, py::arg("frame"))
      .def("conceal", &PyDecoder::conceal)
      .def_property_readonly("concealed", &PyDecoder::concealed)
      .def("reset", &PyDecoder::reset);

  m.def("encode", &py_encode, py::arg("samples"), py::arg("bit_rate"));
  // None arrives as an empty std::optional, through pybind11/stl.h, and leaves the output uncut.
  m.def("decode", &py_decode, py::arg("data"), py::arg("bit_rate"), py::arg("sample_count") = py::none());
  m.def("decode_frames", &py_decode_frames, py::arg("frames"), py::arg("conceal"), py::arg("bit_rate"),
        py::arg("sample_count") = py::none());
  m.def("wbm_bytes", &py_wbm_bytes, py::arg("samples"), py::arg("bit_rate"), py::arg("source_rate") = 0);
  m.def("read_wbm_bytes", &py_read_wbm, py::arg("data"));
}
