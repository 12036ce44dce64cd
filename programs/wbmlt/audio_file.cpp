#include "programs/wbmlt/audio_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "programs/wbmlt/coded_stream.h"
#include "programs/wbmlt/tool_error.h"

namespace wbmlt::tool {
namespace {

constexpr int kCodecRate = 16000;
constexpr std::size_t kBlock = 4096;            // sample frames per read or write
constexpr std::size_t kBlockSamples = 1 << 16;  // at most, all channels together, per read
// Lengths past this are not a header's real word (libsndfile's "unknown").
constexpr sf_count_t kUnknownFrames = sf_count_t{1} << 62;
// WAV and AIFF count their bytes in 32 bits; 16-bit mono leaves this many
// frames, with room for the header's chunks.
constexpr std::uint64_t kMax32BitFileFrames = (0xFFFFFFFFull - 4096) / 2;

// Lower case makes the name tests accept "A.WAV" like "a.wav". A name that is just ".wav" counts
// as a file without an extension and gives an empty string.
std::string lower_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // plain char can give for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Needs no open file: libsndfile looks the name up from the format code alone. An unknown code
// gives "?".
std::string format_info_name(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) return "?";
  return info.name;
}

std::string describe_format(int format) {
  std::string major = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW ? std::string("raw")
                                                                     : format_info_name(format & SF_FORMAT_TYPEMASK);
  // "WAV (Microsoft)" reads better as "WAV".
  if (const auto paren = major.find(" ("); paren != std::string::npos) major.resize(paren);
  std::string sub = format_info_name(format & SF_FORMAT_SUBMASK);
  if (sub.size() > 1 && std::islower(static_cast<unsigned char>(sub[1])) != 0)
    sub[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sub[0])));
  return major + ", " + sub;
}

// Full scale is +-1 in the converter and +-32768 in the file.
void append_int16(std::span<const double> in, std::vector<std::int16_t>& out, std::uint64_t& clipped) {
  for (const double x : in) {
    const double v = std::nearbyint(x * 32768.0);
    if (v > 32767.0 || v < -32768.0) ++clipped;
    out.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
  }
}

// Copies standard input (or any stream) into a pipe of its own, the bytes
// already read first, so that libsndfile reads a pipe from its first byte in
// the way it reads pipes (it needs to know it is one).
class PipeRelay {
 public:
  PipeRelay(std::span<const unsigned char> head, int source, const std::string& label)
      : head_(head.begin(), head.end()), source_(source), label_(label) {
    if (::pipe2(pipe_.data(), O_CLOEXEC) != 0 || ::pipe2(stop_.data(), O_CLOEXEC) != 0) {
      throw ToolError(label + ": " + std::strerror(errno));
    }
    thread_ = std::thread([this] { pump(); });
  }
  PipeRelay(const PipeRelay&) = delete;
  PipeRelay& operator=(const PipeRelay&) = delete;
  ~PipeRelay() {
    const char stop = 1;
    (void)!::write(stop_[1], &stop, 1);
    ::close(pipe_[0]);  // a write the reader no longer waits for fails
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  [[nodiscard]] int read_end() const { return pipe_[0]; }
  // A read error of the source, once the reader has seen the end.
  [[nodiscard]] std::string error() {
    std::lock_guard lock(mutex_);
    return error_;
  }
  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }

 private:
  bool put(const unsigned char* data, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(pipe_[1], data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  void pump() {
    // A reader that stopped early closes its end: the write then fails
    // with EPIPE, and the SIGPIPE stays with this thread, blocked.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    bool ok = put(head_.data(), head_.size());
    bytes_ += head_.size();
    std::array<unsigned char, 64 * 1024> buffer;
    while (ok) {
      std::array<pollfd, 2> fds{{{source_, POLLIN, 0}, {stop_[0], POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      const ssize_t got = ::read(source_, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        std::lock_guard lock(mutex_);
        error_ = std::strerror(errno);
        break;
      }
      if (got == 0) break;
      bytes_ += static_cast<std::uint64_t>(got);
      ok = put(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(pipe_[1]);
  }

  std::vector<unsigned char> head_;
  int source_;
  std::string label_;
  std::array<int, 2> pipe_{-1, -1};
  std::array<int, 2> stop_{-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::string error_;
  std::atomic<std::uint64_t> bytes_ = 0;
};

}  // namespace

void check_sample_rate(long long rate, const std::string& what) {
  if (!is_sample_rate(rate)) {
    throw ToolError(what + ": sample rate " + std::to_string(rate) + " Hz is outside " +
                    std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) + " Hz");
  }
}

bool is_raw_pcm_name(const std::string& path) {
  const std::string ext = lower_extension(path);
  return ext == ".raw" || ext == ".pcm";
}

// ---- resampling ----

// One streaming sample-rate converter, mono, double in and out.
class AudioReader::Resampler {
 public:
  Resampler(double in_rate, double out_rate) : ratio_(out_rate / in_rate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(in_rate, out_rate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr) throw ToolError(std::string("resampler: ") + error);
  }
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  ~Resampler() { soxr_delete(soxr_); }

  // Appends the output that in (empty: the end of the input) gives.
  void process(std::span<const double> in, std::vector<double>& out) {
    const bool end = in.empty();
    const std::size_t room = static_cast<std::size_t>(static_cast<double>(in.size()) * ratio_) + 256;
    buffer_.resize(room);
    std::size_t used = 0;
    for (;;) {
      std::size_t in_done = 0;
      std::size_t out_done = 0;
      const soxr_error_t error = soxr_process(soxr_, end ? nullptr : in.data() + used, end ? 0 : in.size() - used,
                                              &in_done, buffer_.data(), buffer_.size(), &out_done);
      if (error != nullptr) throw ToolError(std::string("resampler: ") + error);
      out.insert(out.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(out_done));
      used += in_done;
      if (end ? out_done == 0 : used == in.size()) break;
    }
  }

 private:
  double ratio_;
  soxr_t soxr_ = nullptr;
  std::vector<double> buffer_;
};

// ---- reading ----

// Interleaved samples of the input, full scale +-1.
class AudioReader::Source {
 public:
  virtual ~Source() = default;
  // Up to frames sample frames into out; 0 at the end. Throws ToolError.
  virtual std::size_t read(std::span<double> out, std::size_t frames) = 0;
};

namespace {

class RawSource final : public AudioReader::Source {
 public:
  RawSource(Input& in, int channels) : in_(in), channels_(static_cast<std::size_t>(channels)) {}
  std::size_t read(std::span<double> out, std::size_t frames) override {
    bytes_.resize(frames * channels_ * 2);
    const std::size_t got = in_.read(bytes_) / (2 * channels_);
    for (std::size_t i = 0; i < got * channels_; ++i) {
      const auto v = static_cast<std::int16_t>(bytes_[2 * i] | (bytes_[2 * i + 1] << 8));
      out[i] = v / 32768.0;
    }
    return got;
  }

 private:
  Input& in_;
  std::size_t channels_;
  std::vector<unsigned char> bytes_;
};

// The rest of a pipe, copied into a file of its own that has no name (gone
// when closed), under the system's temporary directory. Returns its
// descriptor, at its start.
int spool_to_unnamed_file(Input& in) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = dir + "/.wbmlt-input-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  const auto fail = [&](int error) {
    return ToolError(in.label() + ": MPEG audio from a pipe is read from a temporary copy, which cannot be made in " +
                     dir + " (" + std::strerror(error) + "; TMPDIR names another directory)");
  };
  if (fd < 0) throw fail(errno);
  std::array<unsigned char, 64 * 1024> piece;
  try {
    while (const std::size_t got = in.read(piece)) {
      for (std::size_t done = 0; done < got;) {
        const ssize_t n = ::write(fd, piece.data() + done, got - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fail(errno);
        done += static_cast<std::size_t>(n);
      }
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// libsndfile on the input: through its virtual I/O on the tool's buffered
// reader for a regular file and for FLAC on a pipe (which libsndfile's own
// pipe reading loses), on a relay pipe for the other streams but MPEG audio.
// libsndfile reads MPEG audio on a pipe from before the start of one of its
// buffers and refuses it through virtual I/O of unknown length; from a pipe
// it is copied into an unnamed temporary file first.
class SndfileSource final : public AudioReader::Source {
 public:
  SndfileSource(Input& in, SF_INFO& info) : in_(in) {
    const auto kind = audio_file_kind(in.peek(16));
    if (in.regular() || kind == "FLAC") {
      SF_VIRTUAL_IO io{&length, &seek, &read_bytes, &write_bytes, &tell};
      file_ = sf_open_virtual(&io, SFM_READ, &info, this);
    } else if (kind == "MP3" || kind == "MPEG audio") {
      file_ = sf_open_fd(spool_to_unnamed_file(in), SFM_READ, &info, SF_TRUE);
    } else {
      relay_ = std::make_unique<PipeRelay>(in.buffered(), in.fd(), in.label());
      file_ = sf_open_fd(relay_->read_end(), SFM_READ, &info, SF_FALSE);
    }
    if (file_ == nullptr) {
      check_io();
      throw ToolError(in.label() + ": not audio that wbmlt reads (" + sf_strerror(nullptr) + ")");
    }
  }
  ~SndfileSource() override {
    if (file_ != nullptr) sf_close(file_);
  }

  std::size_t read(std::span<double> out, std::size_t frames) override {
    const sf_count_t got = sf_readf_double(file_, out.data(), static_cast<sf_count_t>(frames));
    check_io();
    if (got <= 0) {
      if (relay_ && !relay_->error().empty()) throw ToolError(in_.label() + ": read error (" + relay_->error() + ")");
      if (sf_error(file_) != SF_ERR_NO_ERROR)
        throw ToolError(in_.label() + ": read error (" + sf_strerror(file_) + ")");
      return 0;
    }
    return static_cast<std::size_t>(got);
  }

 private:
  void check_io() const {
    if (!io_error_.empty()) throw ToolError(io_error_);
  }
  static SndfileSource& self(void* user) { return *static_cast<SndfileSource*>(user); }
  static sf_count_t length(void* user) {
    const auto size = self(user).in_.size();
    return size ? static_cast<sf_count_t>(*size) : -1;
  }
  // No exception may pass through libsndfile: the callbacks keep the
  // failure for the caller, who throws it once libsndfile has returned.
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    SndfileSource& s = self(user);
    sf_count_t target = offset;
    if (whence == SEEK_CUR) target += static_cast<sf_count_t>(s.in_.position());
    if (whence == SEEK_END) {
      if (!s.in_.size()) return -1;
      target += static_cast<sf_count_t>(*s.in_.size());
    }
    try {
      return target >= 0 && s.in_.seek(static_cast<std::uint64_t>(target)) ? target : -1;
    } catch (const ToolError& e) {
      s.io_error_ = e.what();
      return -1;
    }
  }
  static sf_count_t read_bytes(void* data, sf_count_t count, void* user) {
    SndfileSource& s = self(user);
    try {
      return static_cast<sf_count_t>(
          s.in_.read(std::span(static_cast<unsigned char*>(data), static_cast<std::size_t>(count))));
    } catch (const ToolError& e) {
      s.io_error_ = e.what();
      return 0;
    }
  }
  static sf_count_t write_bytes(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t tell(void* user) { return static_cast<sf_count_t>(self(user).in_.position()); }

  Input& in_;
  std::unique_ptr<PipeRelay> relay_;  // outlives file_
  SNDFILE* file_ = nullptr;
  std::string io_error_;
};

}  // namespace

AudioReader::AudioReader(Input& in, const RawPcmFormat& raw) : in_(in) {
  info_.file_bytes = in.size();
  if (raw.raw || is_raw_pcm_name(in.name())) {
    check_sample_rate(raw.rate, in.label());
    if (raw.channels <= 0) throw ToolError(in.label() + ": raw PCM needs a channel count above 0");
    info_.format = "raw, signed 16 bit PCM";
    info_.rate = raw.rate;
    info_.channels = raw.channels;
    if (in.size()) info_.frames = *in.size() / (2 * static_cast<std::uint64_t>(raw.channels));
    info_.claimed_frames = info_.frames;
    source_ = std::make_unique<RawSource>(in, raw.channels);
  } else {
    SF_INFO sf{};
    source_ = std::make_unique<SndfileSource>(in, sf);
    info_.format = describe_format(sf.format);
    info_.rate = sf.samplerate;
    info_.channels = sf.channels;
    if (sf.frames >= 0 && sf.frames < kUnknownFrames) info_.claimed_frames = static_cast<std::uint64_t>(sf.frames);
    if (in.regular()) info_.frames = info_.claimed_frames;
    if (sf.channels <= 0) throw ToolError(in.label() + ": has no channels");
    check_sample_rate(sf.samplerate, in.label());
  }
  block_frames_ = std::max<std::size_t>(1, std::min(kBlock, kBlockSamples / static_cast<std::size_t>(info_.channels)));
  block_.resize(block_frames_ * static_cast<std::size_t>(info_.channels));
  mono_.resize(block_frames_);
  if (info_.rate != kCodecRate) resampler_ = std::make_unique<Resampler>(info_.rate, kCodecRate);
}

AudioReader::~AudioReader() = default;

bool AudioReader::read_block() {
  const std::size_t n = source_->read(block_, block_frames_);
  const auto channels = static_cast<std::size_t>(info_.channels);
  frames_read_ += n;
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0;
    for (std::size_t c = 0; c < channels; ++c) {
      double x = block_[i * channels + c];
      // A float file can hold what no sample is: not a number is silence,
      // infinity is full scale; both count as clipped.
      if (std::isnan(x)) {
        x = 0;
        ++clipped_;
      } else if (std::isinf(x)) {
        x = x > 0 ? 32767.0 / 32768.0 : -1.0;
        ++clipped_;
      }
      sum += x;
    }
    mono_[i] = sum / static_cast<double>(channels);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_));
  pending_start_ = 0;
  const auto mono = std::span<const double>(mono_).first(n);
  if (resampler_) {
    resampled_.clear();
    resampler_->process(mono, resampled_);  // at the end (n = 0), what the filter holds
    append_int16(resampled_, pending_, clipped_);
  } else {
    append_int16(mono, pending_, clipped_);
  }
  return n != 0;
}

std::size_t AudioReader::read(std::span<std::int16_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (pending_start_ == pending_.size()) {
      if (ended_) break;
      ended_ = !read_block();
      continue;
    }
    const std::size_t n = std::min(out.size() - done, pending_.size() - pending_start_);
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_), n,
                out.begin() + static_cast<std::ptrdiff_t>(done));
    pending_start_ += n;
    done += n;
  }
  return done;
}

std::optional<std::string> AudioReader::short_read() const {
  if (!ended_ || !info_.frames || frames_read_ >= *info_.frames) return std::nullopt;
  const auto seconds = [&](std::uint64_t frames) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frames) / info_.rate);
    return std::string(text);
  };
  return in_.label() + " ended after " + seconds(frames_read_) + " of the " + seconds(*info_.frames) +
         " its header gives (cut short, or changed while it was read); the rest is missing";
}

// ---- writing ----

namespace {

// The names of each audio type written: in --type (and another word for it),
// in messages, and as the ending of an output name.
struct AudioTypeNames {
  AudioType type;
  std::string_view word;
  std::string_view other_word;
  const char* title;
  const char* extension;
};
constexpr std::array<AudioTypeNames, 6> kAudioTypeNames = {{
    {AudioType::wav, "wav", "", "WAV", ".wav"},
    {AudioType::rf64, "rf64", "", "RF64", ".rf64"},
    {AudioType::w64, "w64", "", "W64", ".w64"},
    {AudioType::flac, "flac", "", "FLAC", ".flac"},
    {AudioType::aiff, "aiff", "aif", "AIFF", ".aiff"},
    {AudioType::raw, "raw", "pcm", "raw", ".raw"},
}};

constexpr bool in_enum_order(const std::array<AudioTypeNames, 6>& table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (static_cast<std::size_t>(table[i].type) != i) return false;
  }
  return true;
}
static_assert(in_enum_order(kAudioTypeNames), "each type at its own place");

const AudioTypeNames& names_of(AudioType type) { return kAudioTypeNames.at(static_cast<std::size_t>(type)); }

}  // namespace

std::optional<AudioType> parse_audio_type(std::string_view text) {
  for (const AudioTypeNames& n : kAudioTypeNames) {
    if (text == n.word || (!n.other_word.empty() && text == n.other_word)) return n.type;
  }
  return std::nullopt;
}

const char* audio_type_name(AudioType type) { return names_of(type).title; }

const char* audio_extension(AudioType type) { return names_of(type).extension; }

std::optional<AudioType> audio_type_of_name(const std::string& path) {
  const std::string ext = lower_extension(path);
  if (ext.size() < 2) return std::nullopt;
  return parse_audio_type(std::string_view(ext).substr(1));
}

bool is_audio_name(const std::string& path) {
  static constexpr std::array<std::string_view, 19> kAudioExtensions = {
      ".wav", ".wave", ".rf64", ".w64", ".flac", ".aif", ".aiff", ".aifc", ".mp3", ".ogg",
      ".oga", ".opus", ".m4a",  ".aac", ".wma",  ".au",  ".caf",  ".raw",  ".pcm"};
  const std::string ext = lower_extension(path);
  return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) != kAudioExtensions.end();
}

// 16-bit mono PCM to an output.
class AudioWriter::Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::span<const std::int16_t> pcm) = 0;
  virtual void finish() = 0;
};

namespace {

// Raw PCM, and WAV on a pipe: a WAV header whose sizes say "to the end of
// the stream" (0xFFFFFFFF, as streaming writers leave them), then the samples.
class PcmSink final : public AudioWriter::Sink {
 public:
  PcmSink(Output& out, bool wav_header, int rate) : out_(out) {
    if (!wav_header) return;
    std::array<unsigned char, 44> h{};
    const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) h[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    std::memcpy(&h[0], "RIFF", 4);
    put(4, 0xFFFFFFFFu, 4);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put(16, 16, 4);                                    // fmt chunk size
    put(20, 1, 2);                                     // PCM
    put(22, 1, 2);                                     // mono
    put(24, static_cast<std::uint32_t>(rate), 4);      // frames per second
    put(28, static_cast<std::uint32_t>(2 * rate), 4);  // bytes per second
    put(32, 2, 2);                                     // bytes per frame
    put(34, 16, 2);                                    // bits per sample
    std::memcpy(&h[36], "data", 4);
    put(40, 0xFFFFFFFFu, 4);
    out.write(h);
  }
  void write(std::span<const std::int16_t> pcm) override {
    bytes_.resize(2 * pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) {
      const auto v = static_cast<std::uint16_t>(pcm[i]);
      bytes_[2 * i] = static_cast<unsigned char>(v & 0xFF);
      bytes_[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    out_.write(bytes_);
  }
  void finish() override {}

 private:
  Output& out_;
  std::vector<unsigned char> bytes_;
};

// libsndfile through its virtual I/O on the tool's output, which sees every
// write fail (libsndfile's close does not always say so, FLAC's last write
// among them); or, for FLAC on a pipe, on the descriptor itself.
class SndfileSink final : public AudioWriter::Sink {
 public:
  SndfileSink(Output& out, int format, int rate, bool downgrade) : out_(out) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    if (sf_format_check(&info) == 0) {
      throw ToolError(out.label() + ": " + format_info_name(format & SF_FORMAT_TYPEMASK) + " cannot be written at " +
                      std::to_string(rate) + " Hz");
    }
    if (out.seekable()) {
      SF_VIRTUAL_IO io{&length, &seek, &read_bytes, &write_bytes, &tell};
      file_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
    } else {
      file_ = sf_open_fd(out.fd(), SFM_WRITE, &info, SF_FALSE);
    }
    if (!io_error_.empty() && file_ != nullptr) {
      // The header's write failed: a constructor that throws gets no
      // destructor, so the file is closed here.
      sf_close(file_);
      file_ = nullptr;
    }
    check_io();
    if (file_ == nullptr) throw ToolError(out.label() + ": cannot be written (" + sf_strerror(nullptr) + ")");
    if (downgrade) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  }
  ~SndfileSink() override {
    if (file_ != nullptr) sf_close(file_);
  }
  void write(std::span<const std::int16_t> pcm) override {
    const sf_count_t n = static_cast<sf_count_t>(pcm.size());
    const sf_count_t written = sf_writef_short(file_, pcm.data(), n);
    check_io();
    if (written != n) throw ToolError(out_.label() + ": write error (" + sf_strerror(file_) + ")");
  }
  void finish() override {
    const int closed = sf_close(file_);
    file_ = nullptr;
    check_io();
    if (closed != 0) throw ToolError(out_.label() + ": write error (" + sf_error_number(closed) + ")");
  }

 private:
  void check_io() const {
    if (!io_error_.empty()) throw ToolError(io_error_);
  }
  static SndfileSink& self(void* user) { return *static_cast<SndfileSink*>(user); }
  static sf_count_t length(void* user) { return static_cast<sf_count_t>(self(user).out_.length()); }
  // As for reading: no exception may pass through libsndfile.
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    SndfileSink& s = self(user);
    sf_count_t target = offset;
    if (whence == SEEK_CUR) target += static_cast<sf_count_t>(s.out_.position());
    if (whence == SEEK_END) target += static_cast<sf_count_t>(s.out_.length());
    try {
      return target >= 0 && s.out_.seek(static_cast<std::uint64_t>(target)) ? target : -1;
    } catch (const ToolError& e) {
      if (s.io_error_.empty()) s.io_error_ = e.what();
      return -1;
    }
  }
  static sf_count_t read_bytes(void*, sf_count_t, void*) { return 0; }
  static sf_count_t write_bytes(const void* data, sf_count_t count, void* user) {
    SndfileSink& s = self(user);
    if (!s.io_error_.empty()) return 0;
    try {
      s.out_.write(std::span(static_cast<const unsigned char*>(data), static_cast<std::size_t>(count)));
      return count;
    } catch (const ToolError& e) {
      s.io_error_ = e.what();
      return 0;
    }
  }
  static sf_count_t tell(void* user) { return static_cast<sf_count_t>(self(user).out_.position()); }

  Output& out_;
  SNDFILE* file_ = nullptr;
  std::string io_error_;
};

}  // namespace

AudioWriter::AudioWriter(Output& out, AudioType type, int rate, std::optional<std::uint64_t> expected_frames)
    : out_(out), rate_(rate) {
  check_sample_rate(rate, out.label());
  const auto refuse_pipe = [&] {
    throw ToolError(out.label() + ": " + audio_type_name(type) +
                    " cannot be written to a pipe (its header is completed at the end); use WAV, FLAC or raw");
  };
  const auto limit = [&](const char* what) {
    max_frames_ = kMax32BitFileFrames;
    limit_message_ = out.label() + ": the audio passes the 4 GiB that a " + what +
                     " file can hold; name the output .rf64, .w64 or .flac";
    // (A WAV is chosen only when the input said it would fit: this stops an
    // input that was longer than it said, instead of wrapping the sizes.)
    if (expected_frames && *expected_frames > max_frames_) throw ToolError(limit_message_);
  };
  switch (type) {
    case AudioType::raw:
      sink_ = std::make_unique<PcmSink>(out, false, rate);
      break;
    case AudioType::wav:
      if (!out.seekable()) {
        sink_ = std::make_unique<PcmSink>(out, true, rate);
      } else if (expected_frames && *expected_frames <= kMax32BitFileFrames) {
        limit("WAV");
        sink_ = std::make_unique<SndfileSink>(out, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, false);
      } else {
        // Too long for WAV, or of a length not known: RF64, which becomes
        // a WAV when closed if it fits after all.
        sink_ = std::make_unique<SndfileSink>(out, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, rate, true);
      }
      break;
    case AudioType::rf64:
      if (!out.seekable()) refuse_pipe();
      sink_ = std::make_unique<SndfileSink>(out, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, rate, false);
      break;
    case AudioType::w64:
      if (!out.seekable()) refuse_pipe();
      sink_ = std::make_unique<SndfileSink>(out, SF_FORMAT_W64 | SF_FORMAT_PCM_16, rate, false);
      break;
    case AudioType::flac:
      sink_ = std::make_unique<SndfileSink>(out, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, rate, false);
      break;
    case AudioType::aiff:
      if (!out.seekable()) refuse_pipe();
      limit("AIFF");
      sink_ = std::make_unique<SndfileSink>(out, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, rate, false);
      break;
  }
  in_.resize(kBlock);
  if (rate != kCodecRate) resampler_ = std::make_unique<AudioReader::Resampler>(kCodecRate, rate);
}

AudioWriter::~AudioWriter() = default;

void AudioWriter::put(std::span<const std::int16_t> pcm) {
  if (max_frames_ != 0 && frames_written_ + pcm.size() > max_frames_) throw ToolError(limit_message_);
  sink_->write(pcm);
  frames_written_ += pcm.size();
}

void AudioWriter::write(std::span<const std::int16_t> samples) {
  if (!resampler_) {
    put(samples);
    return;
  }
  for (std::size_t i = 0; i < samples.size(); i += kBlock) {
    const std::size_t n = std::min(kBlock, samples.size() - i);
    for (std::size_t k = 0; k < n; ++k) in_[k] = samples[i + k] / 32768.0;
    resampled_.clear();
    resampler_->process(std::span<const double>(in_).first(n), resampled_);
    pcm_.clear();
    append_int16(resampled_, pcm_, clipped_);
    put(pcm_);
  }
}

void AudioWriter::finish() {
  if (resampler_) {
    resampled_.clear();
    resampler_->process({}, resampled_);
    pcm_.clear();
    append_int16(resampled_, pcm_, clipped_);
    put(pcm_);
  }
  sink_->finish();
}

}  // namespace wbmlt::tool
