/*
 * Turns a command line into encode, decode, roundtrip or info runs and an exit status. run_wbmlt
 * parses the arguments, lists one Job per output or inspected file and runs the jobs in turn, each
 * with its own Reporter, turning exceptions into messages and exit codes. The coding commands open
 * the input and outputs, check that no two are the same file, then stream 16 kHz mono blocks from
 * reader to codec to writer through callbacks. Outputs are committed only when all of them are
 * complete, and warnings and reports follow the commit because they use the final counts.
 */
#include "programs/wbmlt/cli.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "programs/wbmlt/audio_file.h"
#include "programs/wbmlt/coded_stream.h"
#include "programs/wbmlt/input_file.h"
#include "programs/wbmlt/options.h"
#include "programs/wbmlt/output_file.h"
#include "programs/wbmlt/plot.h"
#include "programs/wbmlt/quality.h"
#include "programs/wbmlt/tool_error.h"
#include "programs/wbmlt/transcode.h"
#include "wbmlt/codec.h"

namespace wbmlt::tool {
namespace {

namespace fs = std::filesystem;

constexpr int kDefaultBitRate = 24000;
constexpr int kCodecRate = 16000;
// 4096 samples are 256 ms of audio; the progress display moves once per chunk.
constexpr std::size_t kChunk = 4096;  // 16 kHz samples per step of the loops

// Declared apart from the definition to carry the attribute, which lets the compiler check the
// arguments (from parameter 2 on) against the format (parameter 1). The result is cut at 511
// characters, so callers join file names to it with + instead of passing them through it.
std::string printf_string(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_string(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// ---- reports ----

std::string seconds_text(double s) { return printf_string("%.3f s", s); }

// Not-a-number and infinity are caught first, because the format below would print them as "nan
// dB" and "inf dB".
std::string db_text(double db) {
  if (std::isnan(db)) return "n/a";
  if (std::isinf(db)) return "inf";
  return printf_string("%.2f dB", db);
}

// Either time can be zero, for an empty input or a run too short to measure, and then there is no
// ratio to give. 10 s of audio coded in 0.05 s gives "200x real time".
std::string speed_text(double audio_seconds, double codec_seconds) {
  if (codec_seconds <= 0 || audio_seconds <= 0) return "n/a";
  return printf_string("%.0fx real time", audio_seconds / codec_seconds);
}

std::string channels_text(int channels) {
  return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

// The length is a parameter of its own because info may have none: encode and roundtrip pass the
// frames really read, info passes what the header says. Frames are counted per channel, so 48000
// at 48000 Hz is 1.000 s, mono or stereo. Without a length the duration is left out.
std::string audio_text(const AudioInfo& info, std::optional<std::uint64_t> frames) {
  std::string text =
      printf_string("%s, %d Hz, %s", info.format.c_str(), info.rate, channels_text(info.channels).c_str());
  if (frames) text += ", " + seconds_text(static_cast<double>(*frames) / info.rate);
  return text;
}

double duration_16k(std::uint64_t samples) { return static_cast<double>(samples) / kCodecRate; }

std::string plural(std::uint64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Where a command reports: standard output, unless its data goes there;
// nowhere when it is quiet. Warnings always go to standard error.
class Reporter {
 public:
  Reporter(std::ostream& out, std::ostream& err, bool quiet) : out_(out), err_(err), quiet_(quiet) {}
  // Call this before the first report(): the choice of stream is made at each report() call, and
  // text already written stays where it went.
  void data_on_stdout() { data_on_stdout_ = true; }
  // Null when quiet, even if data goes to standard output, so callers must test the pointer before
  // they write.
  std::ostream* report() { return quiet_ ? nullptr : data_on_stdout_ ? &err_ : &out_; }
  void warn(const std::string& text) { err_ << "wbmlt: warning: " << text << "\n"; }
  [[nodiscard]] bool quiet() const { return quiet_; }

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool quiet_;
  bool data_on_stdout_ = false;
};

void warn_clipped(Reporter& r, std::uint64_t clipped, const std::string& where) {
  if (clipped != 0) {
    r.warn(plural(clipped, "sample") + " of " + where +
           " were beyond 16-bit full scale (or not a number) and were clipped");
  }
}

// ---- names and files ----

// A coded output must not look like audio: the name would lie about it.
void check_coded_name(const std::string& name) {
  // Standard output has no name that could mislead, so it passes whatever the format.
  if (name == kStdioName || !is_audio_name(name)) return;
  throw OutputRefused(name +
                      ": named like an audio file, but it would hold a coded stream; "
                      "name it .wbm, .bit or .softbit (the wbm, packed and softbit formats)");
}

AudioType audio_output_type(const Options& o, const std::string& name) {
  // --type wins over the name, so out.wav with --type flac is written as FLAC. Decode and
  // roundtrip call this before they open a file, so a name without a known type fails before
  // anything is touched.
  if (o.type) return *o.type;
  if (name == kStdioName) return AudioType::wav;
  if (const auto type = audio_type_of_name(name)) return *type;
  throw UsageError(name +
                   ": cannot tell the audio type from the name; use .wav, .flac, .aif/.aiff, .rf64, .w64 or .raw, "
                   "or --type");
}

// One unit of work. The info command leaves output empty and never reads it.
struct Job {
  std::string input;
  std::string output;
};

// IN OUT, or every input with an output of its name in -o DIR.
std::vector<Job> jobs_of(const Options& o) {
  // The two names are taken by position without a check, so the parsed options must hold at least
  // two files when there is no -o.
  if (o.output_dir.empty()) return {{o.files[0], o.files[1]}};
  struct stat st {};
  if (::stat(o.output_dir.c_str(), &st) != 0) throw ToolError(o.output_dir + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) throw UsageError("-o " + o.output_dir + ": not a directory");
  // The defaults must match those used later: run_encode also falls back to wbm, and a decode
  // without --type finds WAV again from the .wav ending given here.
  const std::string extension = o.command == kEncode ? coded_extension(o.format.value_or(StreamFormat::wbm))
                                                     : audio_extension(o.type.value_or(AudioType::wav));
  std::vector<Job> jobs;
  std::map<std::string, std::string> taken;  // output -> its input
  for (const std::string& in : o.files) {
    // Only the last extension is dropped and the input's directory is ignored, so a/x.flac and
    // b/x.wav both lead to DIR/x.wbm. The second one is refused here, before any job has run.
    const std::string out = (fs::path(o.output_dir) / (fs::path(in).stem().string() + extension)).string();
    if (const auto it = taken.find(out); it != taken.end()) {
      throw OutputRefused(out + ": would be the output of both " + it->second + " and " + in);
    }
    taken.emplace(out, in);
    jobs.push_back({in, out});
  }
  // An output of one input must not be another input.
  for (const Job& j : jobs) {
    struct stat out_st {};
    // An output that does not exist yet cannot be one of the inputs.
    if (::stat(j.output.c_str(), &out_st) != 0) continue;
    // Compared with every input, not just the job's own: the first job could otherwise replace a
    // file that the third has still to read. Device and inode are compared rather than names, so
    // links and different spellings of a path are caught.
    for (const std::string& in : o.files) {
      struct stat in_st {};
      if (::stat(in.c_str(), &in_st) == 0 && in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
        throw OutputRefused(j.output + ": is the input " + in + "; refusing to overwrite it");
      }
    }
  }
  return jobs;
}

// No output may be the input or another output (whatever names lead there).
void check_distinct(const Input& in, std::initializer_list<const Output*> outputs) {
  for (const Output* out : outputs) {
    // Callers pass null for an optional output that was not asked for.
    if (out == nullptr) continue;
    if (out->id() && *out->id() == in.id()) {
      throw OutputRefused(out->label() + ": is the same file as the input " + in.label() +
                          "; refusing to overwrite it");
    }
    // Stops at out itself, so each pair is compared once: for outputs a, b, c the pairs are b-a,
    // c-a and c-b.
    for (const Output* other : outputs) {
      if (other == out) break;
      if (other != nullptr && out->same_file_as(*other)) {
        throw OutputRefused(out->label() + ": is the same file as the output " + other->label());
      }
    }
  }
}

// Puts every output in place once all of them are complete.
void finish_and_commit(std::initializer_list<Output*> outputs) {
  // Two loops on purpose: if finishing any output throws, none has been committed. With one loop
  // the audio could be in place already when the plot fails.
  for (Output* out : outputs) {
    if (out != nullptr) out->finish();
  }
  for (Output* out : outputs) {
    if (out != nullptr) out->commit();
  }
}

std::optional<double> seconds_of(std::optional<std::uint64_t> frames, int rate) {
  // An unknown length stays unknown, and the progress display is then made without a total.
  if (!frames) return std::nullopt;
  return static_cast<double>(*frames) / rate;
}

// A buffer of the input samples the decoded audio has not caught up with.
class SampleQueue {
 public:
  void push(std::span<const std::int16_t> s) {
    // Used samples are erased only once they make up at least half of the buffer, so an erase
    // never moves more samples than it removes. With 10000 held and 6000 used, the 4000 left move
    // to the front; with 4000 used, the new ones are just appended. The test for zero skips the
    // erase on an empty buffer.
    if (start_ > 0 && start_ >= samples_.size() / 2) {
      samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    samples_.insert(samples_.end(), s.begin(), s.end());
  }
  // Returns fewer than n samples when fewer are waiting. The span points into the buffer and is
  // good only until the next push, which may move or reallocate it.
  [[nodiscard]] std::span<const std::int16_t> front(std::size_t n) const {
    return std::span<const std::int16_t>(samples_).subspan(start_, std::min(n, samples_.size() - start_));
  }
  // Only moves the start index, so spans from front() stay valid; asking for more than is waiting
  // empties the queue.
  void pop(std::size_t n) { start_ += std::min(n, samples_.size() - start_); }

 private:
  std::vector<std::int16_t> samples_;
  std::size_t start_ = 0;
};

// ---- commands ----

// The encoder makes, now and then, a frame that its own decoder's frame
// check judges bad: decoding it gives a concealed frame, a drop-out. The
// frame is the encoder's faithful output and stays; the user hears of it.
// The report names the encoder only when it is not the default one.
const char* encoder_text(EncoderType type) { return type == EncoderType::tuned ? "tuned encoder, " : ""; }

void warn_decoder_conceals(Reporter& r, const std::string& name, const TimedStreamEncoder& encoder) {
  // Reads the encoder's final counts, so it belongs after flush().
  if (encoder.decoder_conceals() == 0) return;
  r.warn(name + ": " + std::to_string(encoder.decoder_conceals()) + " of " + plural(encoder.frames(), "frame") +
         " will be judged bad by the decoder and concealed (a short drop-out each)");
}

void run_encode(const Options& o, const Job& job, Reporter& reporter) {
  // Zero stands for a bit rate that was not given.
  const int bit_rate = o.bit_rate != 0 ? o.bit_rate : kDefaultBitRate;
  const StreamFormat format = o.format.value_or(StreamFormat::wbm);
  // Checked before the files are opened, so a refused name leaves nothing behind.
  check_coded_name(job.output);
  Input in(job.input);
  Output out(job.output, o.no_clobber);
  check_distinct(in, {&out});
  if (out.to_stdout()) reporter.data_on_stdout();

  AudioReader reader(in, o.raw);
  const AudioInfo& info = reader.info();
  const auto max_samples = max_coded_samples(format);
  // Fails before any coding when the header gives a length that can be relied on. The length is
  // converted to 16 kHz first: 441000 frames at 44100 Hz count as 160000 samples. Multiplying
  // before dividing keeps the fraction of the rate ratio.
  if (max_samples && info.frames && *info.frames * kCodecRate / static_cast<std::uint64_t>(info.rate) > *max_samples) {
    throw ToolError(out.label() + ": " + in.label() +
                    " is too long for a .wbm file (at most 2^32 - 1 samples, 74 hours); use --format packed");
  }
  // The input's own rate goes to the writer, as the coded samples are at 16 kHz whatever the
  // source was; run_decode can ask for it back as source_rate().
  CodedWriter writer(out, format, bit_rate, static_cast<std::uint32_t>(info.rate));
  TimedStreamEncoder encoder(bit_rate, o.encoder);
  const FrameSink on_frame = [&](std::span<const std::int16_t> words) { writer.write(words); };
  {
    const auto total = seconds_of(info.frames, info.rate);
    // The enclosing block ends the progress display before any warning or report is printed.
    Progress progress(progress_stream(reporter.quiet(), total), "encoding", total);
    std::vector<std::int16_t> chunk(kChunk);
    while (const std::size_t n = reader.read(chunk)) {
      encoder.push(std::span(chunk).first(n), on_frame);
      // Measured in input frames at the input's rate, the same scale as the total.
      progress.update(static_cast<double>(reader.frames_read()) / info.rate);
    }
    // Codes what is still held from the last chunk. It must come before writer.finish(), which
    // needs the final sample count.
    encoder.flush(on_frame);
  }
  writer.finish(encoder.samples());
  finish_and_commit({&out});

  // Only meaningful once the input has been read to its end. A short input is a warning, not a
  // failure: the output is already in place and stays.
  if (const auto short_read = reader.short_read()) reporter.warn(*short_read);
  warn_clipped(reporter, reader.clipped(), in.label());
  warn_decoder_conceals(reporter, out.label(), encoder);
  if (std::ostream* r = reporter.report()) {
    *r << in.label() << ": " << audio_text(info, reader.frames_read()) << "\n";
    *r << out.label() << ": " << stream_format_name(format) << ", " << bit_rate << " bit/s, " << encoder_text(o.encoder)
       << encoder.frames() << " frames";
    if (encoder.decoder_conceals() != 0) *r << " (" << encoder.decoder_conceals() << " the decoder conceals)";
    *r << ", " << out.length() << " bytes (coded at " << speed_text(duration_16k(encoder.samples()), encoder.seconds())
       << ")\n";
  }
}

// What a decode concealed, for the warning.
std::string concealed_text(std::uint64_t concealed, std::uint64_t frames, std::uint64_t damaged, bool cut,
                           std::uint64_t dropped, std::uint64_t judged_bad) {
  // Collects just the causes that occurred. Of 500 frames with one cut short and two dropped, the
  // text is "3 of 500 frames concealed (1 cut short, 2 dropped by --packet-loss)".
  std::vector<std::string> why;
  if (damaged != 0) why.push_back(std::to_string(damaged) + " damaged in the file");
  if (cut) why.push_back("1 cut short");
  if (dropped != 0) why.push_back(std::to_string(dropped) + " dropped by --packet-loss");
  if (judged_bad != 0) why.push_back(std::to_string(judged_bad) + " judged bad by the decoder");
  std::string text = std::to_string(concealed) + " of " + plural(frames, "frame") + " concealed";
  for (std::size_t i = 0; i < why.size(); ++i) text += (i == 0 ? " (" : ", ") + why[i];
  if (!why.empty()) text += ")";
  return text;
}

void run_decode(const Options& o, const Job& job, Reporter& reporter) {
  const AudioType type = audio_output_type(o, job.output);
  Input in(job.input);
  Output out(job.output, o.no_clobber);
  check_distinct(in, {&out});
  if (out.to_stdout()) reporter.data_on_stdout();

  CodedReader reader(in, CodedReadOptions{o.format, o.bit_rate});
  // 16 kHz unless --rate gives another; the rate of the source, if asked for, replaces both below.
  int rate = o.rate != 0 ? o.rate : kCodecRate;
  if (o.rate_source) {
    if (reader.source_rate() == 0) {
      throw ToolError(in.label() + " does not record the rate of the audio it was coded from: give --rate N");
    }
    // This number comes from the file, so it must pass the range check before it is narrowed to
    // int and used to set up the writer.
    check_sample_rate(reader.source_rate(), in.label() + " (the rate of its source)");
    rate = static_cast<int>(reader.source_rate());
  }
  // The 16 kHz samples the stream promises, where it says how many frames it holds.
  std::optional<std::uint64_t> promised;
  if (reader.expected_frames()) promised = samples_for_frames(*reader.expected_frames(), reader.sample_count());
  std::optional<std::uint64_t> expected;
  // The division rounds down, so one is added to keep the estimate from falling below the true
  // length: 16001 samples at 44100 Hz are 44102.76 frames, estimated as 44103. The writer uses it
  // to choose or refuse a file type.
  if (promised) expected = *promised * static_cast<std::uint64_t>(rate) / kCodecRate + 1;
  AudioWriter writer(out, type, rate, expected);
  TimedStreamDecoder decoder(reader.bit_rate());
  std::optional<PacketLoss> loss;
  if (o.packet_loss) loss.emplace(*o.packet_loss, o.seed);
  std::uint64_t dropped_good = 0;  // frames --packet-loss dropped that were not lost already
  const SampleSink on_samples = [&](std::span<const std::int16_t> samples) { writer.write(samples); };
  {
    const auto total = promised ? std::optional<double>(duration_16k(*promised)) : std::nullopt;
    Progress progress(progress_stream(reporter.quiet(), total), "decoding", total);
    std::array<std::int16_t, kMaxFrameWords> words{};
    const auto wpf = static_cast<std::size_t>(reader.words_per_frame());
    bool lost = false;
    while (reader.next(words, lost)) {
      // Asked for after every next(), so a count the reader learns only part way through still
      // reaches the decoder before the frame is pushed.
      if (const auto count = reader.sample_count()) decoder.set_sample_count(*count);
      // Drawn for every frame, including those already lost, so damage in the file does not shift
      // which later frames are dropped.
      const bool dropped = loss && loss->drop();
      // A frame both damaged and dropped counts as damaged only, so the causes in the warning do
      // not count it twice.
      if (dropped && !lost) ++dropped_good;
      // An empty span stands for a missing frame, which the decoder conceals. The buffer has room
      // for the largest frame, so a good one is cut to its own word count.
      decoder.push(lost || dropped ? std::span<const std::int16_t>() : std::span(words).first(wpf), on_samples);
      progress.update(duration_16k(decoder.samples()));
    }
  }
  // Sends what the resampler still holds to the output, so it must precede finish_and_commit();
  // frames_written() and clipped() are final only after it.
  writer.finish();
  finish_and_commit({&out});

  for (const std::string& w : reader.warnings()) reporter.warn(w);
  if (decoder.concealed() != 0) {
    reporter.warn(in.label() + ": " +
                  concealed_text(decoder.concealed(), decoder.frames(), reader.frames_damaged(), reader.partial_frame(),
                                 dropped_good, decoder.judged_bad()));
  }
  warn_clipped(reporter, writer.clipped(), out.label());
  if (std::ostream* r = reporter.report()) {
    *r << in.label() << ": " << stream_format_name(reader.format()) << ", " << reader.bit_rate() << " bit/s, "
       << decoder.frames() << " frames";
    if (decoder.concealed() != 0) *r << " (" << decoder.concealed() << " concealed)";
    *r << "\n"
       << out.label() << ": " << rate << " Hz, mono, "
       << seconds_text(static_cast<double>(writer.frames_written()) / rate) << ", " << out.length()
       << " bytes (decoded at " << speed_text(duration_16k(decoder.samples()), decoder.seconds()) << ")\n";
  }
}

void run_roundtrip(const Options& o, const Job& job, Reporter& reporter) {
  const AudioType type = audio_output_type(o, job.output);
  if (!o.save.empty()) check_coded_name(o.save);
  const int bit_rate = o.bit_rate != 0 ? o.bit_rate : kDefaultBitRate;
  Input in(job.input);
  Output out(job.output, o.no_clobber);
  std::optional<Output> save;
  if (!o.save.empty()) save.emplace(o.save, o.no_clobber);
  std::optional<Output> plot_file;
  if (!o.plot.empty()) plot_file.emplace(o.plot, o.no_clobber);
  // Plain pointers, null when the output was not asked for, let the checks and the commit treat
  // all three alike. They point into the optionals above, which must not be emplaced again.
  Output* save_out = save ? &*save : nullptr;
  Output* plot_out = plot_file ? &*plot_file : nullptr;
  check_distinct(in, {&out, save_out, plot_out});
  for (const Output* x :
       {static_cast<const Output*>(&out), static_cast<const Output*>(save_out), static_cast<const Output*>(plot_out)}) {
    // One output on standard output is enough to move the report to standard error.
    if (x != nullptr && x->to_stdout()) reporter.data_on_stdout();
  }

  AudioReader reader(in, o.raw);
  const AudioInfo& info = reader.info();
  // The default is the input's own rate, unlike decode, which defaults to 16 kHz.
  const int rate = o.rate != 0 ? o.rate : info.rate;
  std::optional<std::uint64_t> expected;
  if (info.frames)
    expected = *info.frames * static_cast<std::uint64_t>(rate) / static_cast<std::uint64_t>(info.rate) + 1;
  AudioWriter writer(out, type, rate, expected);
  std::optional<CodedWriter> saver;
  // Always the wbm format here, whatever --format says; the coded size in the report is worked out
  // for the same format.
  if (save) saver.emplace(*save, StreamFormat::wbm, bit_rate, static_cast<std::uint32_t>(info.rate));
  std::optional<RoundtripPlot> plot;
  if (plot_file) plot.emplace();
  std::optional<PacketLoss> loss;
  if (o.packet_loss) loss.emplace(*o.packet_loss, o.seed);

  TimedStreamEncoder encoder(bit_rate, o.encoder);
  TimedStreamDecoder decoder(bit_rate);
  QualityMeter quality;
  SampleQueue pending;  // input the decoded audio has not reached yet
  // Pairs decoded samples with the oldest input still waiting, which works only if the first
  // sample decoded answers to the first one read. The same pairs go to the quality meter and the
  // plot.
  const SampleSink on_samples = [&](std::span<const std::int16_t> decoded) {
    // The frames that flush the codec decode past the input's end: cut there.
    const std::span<const std::int16_t> reference = pending.front(decoded.size());
    // With 1000 samples of input in frames of 320, four frames decode to 1280. For the last one
    // the queue holds only 40 samples, so 280 are cut and the output is as long as the 16 kHz
    // input.
    decoded = decoded.first(reference.size());
    quality.add(reference, decoded);
    if (plot) plot->add(reference, decoded);
    writer.write(decoded);
    // Done last, when the meter and the plot have used the reference.
    pending.pop(reference.size());
  };
  const FrameSink on_frame = [&](std::span<const std::int16_t> words) {
    // Saved before the loss is applied, so the saved file holds every coded frame even when the
    // decoder is denied some.
    if (saver) saver->write(words);
    const bool dropped = loss && loss->drop();
    decoder.push(dropped ? std::span<const std::int16_t>() : words, on_samples);
  };
  {
    const auto total = seconds_of(info.frames, info.rate);
    Progress progress(progress_stream(reporter.quiet(), total), "roundtrip", total);
    std::vector<std::int16_t> chunk(kChunk);
    while (const std::size_t n = reader.read(chunk)) {
      // Must come before encoder.push(), which can run through both callbacks at once: decoded
      // samples that find no input waiting would be cut as if past the end.
      pending.push(std::span(chunk).first(n));
      encoder.push(std::span(chunk).first(n), on_frame);
      progress.update(static_cast<double>(reader.frames_read()) / info.rate);
    }
    encoder.flush(on_frame);
  }
  writer.finish();
  // Completes the coded file with the final sample count, before finish_and_commit() closes its
  // output.
  if (saver) saver->finish(encoder.samples());
  // The picture needs the whole signal, so it is drawn and written only now, still ahead of the
  // commit.
  if (plot) {
    const std::string title = printf_string("decoded, %d bit/s", bit_rate) +
                              (loss ? printf_string(", %g%% of the frames lost", *o.packet_loss) : std::string());
    plot_out->write(plot->png(title));
  }
  finish_and_commit({&out, save_out, plot_out});

  if (const auto short_read = reader.short_read()) reporter.warn(*short_read);
  warn_clipped(reporter, reader.clipped(), in.label());
  warn_clipped(reporter, writer.clipped(), out.label());
  warn_decoder_conceals(reporter, "the coded " + in.label(), encoder);
  std::ostream* r = reporter.report();
  if (r == nullptr) return;
  const double duration = duration_16k(encoder.samples());
  // Computed from the frame count rather than measured, since the coded stream need not have been
  // saved.
  const std::uint64_t coded_bytes = coded_file_bytes(StreamFormat::wbm, bit_rate, encoder.frames());
  *r << "input:     " << in.label() << " (" << audio_text(info, reader.frames_read());
  if (info.file_bytes) *r << ", " << *info.file_bytes << " bytes";
  *r << ")\n";
  *r << "coded:     " << bit_rate << " bit/s, " << encoder_text(o.encoder) << encoder.frames() << " frames of 20 ms, "
     << coded_bytes << " bytes as .wbm";
  if (encoder.decoder_conceals() != 0) *r << " (" << encoder.decoder_conceals() << " the decoder conceals)";
  // An empty input file would make the percentage divide by zero.
  if (info.file_bytes && *info.file_bytes != 0) {
    *r << printf_string(", %.2f%% of the input file",
                        100.0 * static_cast<double>(coded_bytes) / static_cast<double>(*info.file_bytes));
  }
  *r << "\n";
  if (save) *r << "saved:     " << save->label() << "\n";
  if (loss) {
    *r << "loss:      " << loss->dropped() << " of " << plural(decoder.frames(), "frame")
       << printf_string(" dropped at random (%g%% asked, seed %llu) and concealed\n", *o.packet_loss,
                        static_cast<unsigned long long>(o.seed));
  }
  *r << "output:    " << out.label() << " (" << rate << " Hz, mono, "
     << seconds_text(static_cast<double>(writer.frames_written()) / rate) << ", " << out.length() << " bytes)\n";
  *r << "duration:  " << seconds_text(duration) << "\n";
  *r << "speed:     encode " << speed_text(duration, encoder.seconds()) << ", decode "
     << speed_text(duration, decoder.seconds()) << "\n";
  const Quality q = quality.result();
  *r << "quality:   SNR " << db_text(q.snr_db) << ", segmental SNR " << db_text(q.segmental_snr_db) << " ("
     << q.segments << " of " << (encoder.samples() + kSegmentSamples - 1) / kSegmentSamples
     << " segments of 20 ms above silence), at 16 kHz mono, codec delay removed" << (loss ? ", under that loss" : "")
     << "\n";
  if (plot_file)
    *r << "plot:      " << plot_file->label() << " (" << kPlotWidth << " x " << kPlotHeight << " pixels)\n";
}

void print_coded_info(Input& in, Reporter& reporter) {
  CodedReader reader(in, CodedReadOptions{});
  std::array<std::int16_t, kMaxFrameWords> words{};
  bool lost = false;
  // Reads the whole stream and ignores the words, because damaged and cut frames show up only in
  // reading. It also leaves in.position() at the number of bytes read, which stands in for the
  // size below when the input has none.
  while (reader.next(words, lost)) {
  }
  for (const std::string& w : reader.warnings()) reporter.warn(w);
  std::ostream* r = reporter.report();
  if (r == nullptr) return;
  const StreamFormat format = reader.format();
  *r << in.label() << ": "
     << (format == StreamFormat::wbm ? ".wbm file, version " + std::to_string(reader.wbm_version())
                                     : std::string("soft-bit test bitstream"))
     << "\n";
  *r << "  bit rate:    " << reader.bit_rate() << " bit/s (" << reader.words_per_frame() << " words per frame)\n";
  *r << "  frames:      " << reader.frames_read();
  if (const std::uint64_t bad = reader.frames_damaged() + (reader.partial_frame() ? 1 : 0); bad != 0) {
    *r << " (" << bad << " damaged or incomplete)";
  }
  *r << "\n";
  const std::uint64_t samples = samples_for_frames(reader.frames_read(), reader.sample_count());
  *r << "  duration:    " << seconds_text(duration_16k(samples)) << " (" << samples << " samples at 16 kHz)";
  // Fewer samples than the stream records, as when the file was cut short: both lengths are shown.
  if (reader.sample_count() && samples < *reader.sample_count()) {
    *r << " of " << seconds_text(duration_16k(*reader.sample_count())) << " coded";
  }
  *r << "\n";
  if (format == StreamFormat::wbm) {
    *r << "  coded from:  ";
    if (reader.source_rate() != 0)
      *r << reader.source_rate() << " Hz audio\n";
    else
      *r << "audio of unknown rate\n";
  }
  *r << "  size:        " << (in.size() ? *in.size() : in.position()) << " bytes\n";
}

void run_info(const Options& o, const std::string& name, Reporter& reporter) {
  Input in(name);
  if (!o.raw.raw && !is_raw_pcm_name(name)) {
    // Peeking leaves the bytes in the input, so whichever reader is chosen next still starts at
    // the beginning.
    const auto head = in.peek(static_cast<std::size_t>(kVoteFrames * coded_frame_bytes(StreamFormat::softbit, 32000)));
    // Without a magic number the soft-bit format is recognised by a vote: a rate must be found and
    // more than half of the examined frames must agree on it. Of 10 frames, 6 are enough and 5 are
    // not.
    const SoftbitVote vote = vote_softbit_rate(head);
    if (has_wbm_magic(std::span<const std::uint8_t>(head.data(), head.size())) ||
        (vote.bit_rate != 0 && 2 * vote.agreeing > vote.examined)) {
      print_coded_info(in, reporter);
      return;
    }
  }
  std::optional<AudioReader> reader;
  try {
    reader.emplace(in, o.raw);
  } catch (const ToolError& e) {
    // Tells errors apart by their text: the message of check_sample_rate contains "sample rate"
    // and is passed on, as the file was audio after all. Rewording that message would replace it
    // with the general one below.
    if (std::string(e.what()).find("sample rate") != std::string::npos) throw;
    throw ToolError(in.label() +
                    ": not a .wbm file, a soft-bit bitstream or an audio file that wbmlt reads "
                    "(a packed bitstream has no header to describe)");
  }
  const AudioInfo& info = reader->info();
  if (std::ostream* r = reporter.report()) {
    *r << in.label() << ": " << audio_text(info, info.frames ? info.frames : info.claimed_frames);
    if (!info.frames && !info.claimed_frames) *r << ", length not known";
    if (info.file_bytes) *r << ", " << *info.file_bytes << " bytes";
    *r << "\n";
  }
}

int run_job(const Options& o, const Job& job, Reporter& reporter) {
  switch (o.command) {
    case kEncode:
      run_encode(o, job, reporter);
      break;
    case kDecode:
      run_decode(o, job, reporter);
      break;
    case kRoundtrip:
      run_roundtrip(o, job, reporter);
      break;
    default:
      run_info(o, job.input, reporter);
      break;
  }
  return kExitOk;
}

}  // namespace

int run_wbmlt(std::span<const char* const> args, std::ostream& out, std::ostream& err) {
  Options o;
  // The help to point at: the command's, when the line names one.
  std::string help_command = "wbmlt";
  // Looked up before parsing, so that even a line that fails to parse points to the help of the
  // command it names.
  if (const std::string_view command = command_named_in(args); !command.empty()) {
    help_command += ' ';
    help_command += command;
  }
  const auto usage_error = [&](const std::string& message) {
    err << "wbmlt: " << message << "\nTry '" << help_command << " --help'.\n";
    return kExitUsage;
  };
  try {
    o = parse_command_line(args);
  } catch (const UsageError& e) {
    return usage_error(e.what());
  }
  // Help and version are answered before any job is listed, so no file is touched.
  if (o.help) {
    out << help_text(o.command);
    return kExitOk;
  }
  if (o.version) {
    out << "wbmlt " << version() << "\n";
    return kExitOk;
  }
  std::vector<Job> jobs;
  try {
    if (o.command == kInfo) {
      for (const std::string& f : o.files) jobs.push_back({f, ""});
    } else {
      // Name clashes and a bad -o directory are found here for all inputs together, so such an
      // error ends the run before the first job starts.
      jobs = jobs_of(o);
    }
  } catch (const UsageError& e) {
    return usage_error(e.what());
  } catch (const OutputRefused& e) {
    err << "wbmlt: " << e.what() << "\n";
    return kExitUsage;
  } catch (const ToolError& e) {
    err << "wbmlt: " << e.what() << "\n";
    return kExitFailure;
  }
  int status = kExitOk;
  for (const Job& job : jobs) {
    // A fresh one for each job, so that a job with data on standard output does not redirect the
    // reports of the next.
    Reporter reporter(out, err, o.quiet);
    try {
      // A failed job does not stop those after it; unwinding closes its input and outputs before
      // the next one begins.
      run_job(o, job, reporter);
    } catch (const UsageError& e) {
      // Keeps the highest code seen, so a later success cannot hide an earlier failure.
      status = std::max(status, usage_error(e.what()));
    } catch (const OutputRefused& e) {
      err << "wbmlt: " << e.what() << "\n";
      status = std::max(status, kExitUsage);
    } catch (const ToolError& e) {
      err << "wbmlt: " << e.what() << "\n";
      status = std::max(status, kExitFailure);
    } catch (const std::bad_alloc&) {
      // std::bad_alloc is itself a std::exception, so this clause must stay ahead of the general
      // one to give its own message.
      err << "wbmlt: " << file_label(job.input, false) << ": out of memory\n";
      status = std::max(status, kExitFailure);
    } catch (const std::exception& e) {
      // Nothing else should get here; if it does, the run still fails
      // cleanly: its temporary files are gone and it says so.
      err << "wbmlt: " << file_label(job.input, false) << ": " << e.what() << "\n";
      status = std::max(status, kExitFailure);
    }
  }
  return status;
}

}  // namespace wbmlt::tool
