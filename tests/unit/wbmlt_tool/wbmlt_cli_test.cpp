// The wbmlt executable as users run it: one table of command lines (shell
// pipelines among them), each with its exit status, its message and what it
// did to every file, the inputs unchanged byte for byte and no temporary file
// left behind; then runs stopped by a signal while writing, every write
// failure point of every output format, and the man pages against --help.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "wbmlt/codec.h"
#include "wbmlt/stream.h"
#include "wbmlt/wbm.h"

namespace wbmlt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using support::ChildOptions;
using support::ChildResult;
using support::read_bytes;
using support::write_bytes;

const fs::path kTool = support::build_path("programs/wbmlt/wbmlt");

// The samples of an audio file, any type libsndfile reads (raw: 16 kHz mono).
std::vector<short> audio_samples(const fs::path& file) {
  // Zeroed because libsndfile takes rate, channels and format from the file's header when it
  // reads. A raw file has no header, so these must be given.
  SF_INFO info{};
  if (file.extension() == ".raw") {
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  }
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  // A file that cannot be opened gives no samples rather than a failure here. check_case therefore
  // requires the samples to be non-empty before it compares them, or two unreadable files would
  // pass as equal.
  if (f == nullptr) return {};
  std::vector<short> all;
  std::vector<short> block(4096 * static_cast<std::size_t>(info.channels));
  // The call counts frames, not samples: a full block of a stereo file is 4096 frames, which are
  // 8192 shorts. It returns 0 at the end, which ends the loop.
  while (const sf_count_t n = sf_readf_short(f, block.data(), 4096)) {
    all.insert(all.end(), block.begin(), block.begin() + n * info.channels);
  }
  sf_close(f);
  return all;
}

// Returns void because ASSERT_NE needs that. A failed open returns from this function only; the
// caller goes on with the file missing.
void write_audio(const fs::path& file, int format, int rate, int channels, const std::vector<short>& frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << file << ": " << sf_strerror(nullptr);
  // frames holds interleaved samples, while libsndfile wants the number of frames: 96000 shorts of
  // stereo are 48000 frames.
  sf_writef_short(f, frames.data(), static_cast<sf_count_t>(frames.size() / static_cast<std::size_t>(channels)));
  sf_close(f);
}

// The first samples of the bundled speech sample.
std::vector<short> speech(std::size_t samples) {
  const std::vector<std::int16_t> all = support::speech_sample();
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(samples, all.size()))};
}

// A temporary file of the tool: ".NAME.wbmlt-XXXXXX".
bool is_temporary(const fs::path& p) {
  const std::string name = p.filename().string();
  // Both marks are needed, the leading dot and the ".wbmlt-" inside the name:
  // ".o.wav.wbmlt-Ab12Cd" counts, a plain "o.wbmlt-1" does not.
  return name.size() > 1 && name[0] == '.' && name.find(".wbmlt-") != std::string::npos;
}

// Looks through subdirectories too, since some cases write into dir/. It returns the paths instead
// of a flag so that a failed comparison with the empty list prints what was left behind.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (is_temporary(e.path())) found.push_back(e.path().string());
  }
  return found;
}

// The files every case starts from, made once.
class Fixture {
 public:
  // The static is built at the first call, once per process, so the tool runs of the constructor
  // take place inside a running test and a failure among them is reported there.
  static const Fixture& get() {
    static const Fixture fixture;
    return fixture;
  }
  [[nodiscard]] const fs::path& dir() const { return dir_; }

  // A fresh copy of the fixture for one case.
  [[nodiscard]] fs::path copy(const std::string& name) const {
    // The copy is made beside the fixture itself, so a case must not be named "fixture":
    // remove_all would delete the original.
    const fs::path to = scratch_.path() / name;
    // The scratch directory lives as long as the process, so a repeated test finds its old name
    // again and must clear it first.
    fs::remove_all(to);
    // With copy_symlinks speech_link.wav stays a link, and as its target is the relative name
    // speech.wav it points at the copy's own file. Followed instead, it would become a separate
    // file, and the case that writes to a link to the input would test nothing.
    fs::copy(dir_, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Made in each copy because fs::copy gives every name a file of its own, so a hard link in the
    // fixture would not survive it.
    fs::create_hard_link(to / "speech.wav", to / "hard.wav");
    return to;
  }

  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

 private:
  // The order matters: first the audio inputs, then the coded files that the tool makes of them,
  // last the damaged variants of those. As the reference files come from the tool itself, the
  // cases that compare with them show that another route, such as a pipe or another container,
  // gives the same result; they do not show that this result is right.
  Fixture() {
    fs::create_directories(dir_ / "dir");
    // One second at 16 kHz, which is 50 frames of 320 samples. The cases expect 51 frames, because
    // the encoder's flush adds one.
    const std::vector<short> mono = speech(16000);
    support::write_words(dir_ / "speech.raw", mono);
    // 48 kHz stereo: every sample three times on both channels.
    std::vector<short> stereo;
    // A sample of 7 becomes the three stereo frames 7 7, 7 7, 7 7. The file thus still lasts one
    // second, now 48000 frames long.
    for (const short x : mono) stereo.insert(stereo.end(), 6, x);
    write_audio(dir_ / "speech.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, stereo);
    write_audio(dir_ / "speech.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, stereo);
    write_audio(dir_ / "speech.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16000, 1, mono);
    write_audio(dir_ / "speech.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, stereo);
    write_audio(dir_ / "speech.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 2, stereo);
    std::vector<short> tone(8000);
    // A sawtooth that rises from 0 to 39 * 300 = 11700 and starts again every 40 samples, so 400
    // Hz at 16 kHz, for half a second.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<short>(i % 40 * 300);
    write_audio(dir_ / "music.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, tone);
    // Stands for a file the user already has. Its four bytes are like no coded output, so both an
    // unwanted write and a missing replacement can be seen.
    write_bytes(dir_ / "keep.wbm", Bytes{'k', 'e', 'e', 'p'});
    write_bytes(dir_ / "empty.wbm", Bytes{});
    // Two frames of full-scale alternation: at 29600 bit/s the encoder codes
    // frames that its decoder's frame check judges bad.
    std::vector<short> alternating(640);
    // The sign of the first sample matters: in the soak census test a frame that starts at -32768
    // is concealed at 29600 bit/s, and one that starts at 32767 is not. Two frames and the flush
    // frame make the "2 of 3 frames" of the cases.
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 == 0 ? -32768 : 32767;
    write_bytes(dir_ / "alternating.raw",
                Bytes(reinterpret_cast<const unsigned char*>(alternating.data()),
                      reinterpret_cast<const unsigned char*>(alternating.data() + alternating.size())));
    fs::create_symlink("speech.wav", dir_ / "speech_link.wav");
    const std::string d = dir_.string() + "/";
    // No bit rate is given here, and the cases count on the default being 24000 bit/s: they decode
    // c.bit's format with -b 24k and expect -b 24kbit to reproduce c.wbm exactly.
    tool({"encode", d + "speech.raw", d + "c.wbm"});
    tool({"encode", d + "speech.raw", d + "c.bit", "-f", "packed"});
    tool({"encode", d + "speech.raw", d + "c.sb", "-f", "softbit"});
    // The decoded samples that every other route from this speech is compared with, whatever the
    // coded format or the audio container.
    tool({"decode", d + "c.wbm", d + "ref.raw"});
    tool({"encode", d + "speech.wav", d + "wav.wbm"});
    tool({"encode", d + "speech.flac", d + "flac.bit", "-f", "packed"});
    tool({"encode", d + "speech.ogg", d + "ogg.wbm"});
    tool({"encode", d + "speech.mp3", d + "mp3.wbm"});
    tool({"encode", d + "alternating.raw", d + "alternating.wbm", "-b", "29600"});
    // The library's tuned encoder on the speech, as a packed bitstream: what
    // --encoder tuned must write.
    StreamEncoder tuned(EncoderOptions{24000, EncoderType::tuned});
    const std::vector<short> speech = audio_samples(dir_ / "speech.raw");
    tuned.push(std::span<const std::int16_t>(speech.data(), speech.size()));
    // Ends the input so that the last frame is made too; without it tuned.bit would be shorter
    // than what the tool writes.
    tuned.flush();
    Bytes tuned_bits;
    std::array<std::int16_t, kMaxFrameWords> words{};
    // Takes frames until none is left. Each fills only the first frame->words words of the buffer,
    // two bytes a word: at 24000 bit/s a frame of 20 ms has 480 bits, so 30 words and 60 bytes are
    // appended.
    while (const auto frame = tuned.pull(words)) {
      const auto* first = reinterpret_cast<const unsigned char*>(words.data());
      tuned_bits.insert(tuned_bits.end(), first, first + 2 * frame->words);
    }
    write_bytes(dir_ / "tuned.bit", tuned_bits);

    // A 32-bit float WAV with a NaN in every 100 samples.
    std::vector<float> floats(1600);
    // Indices 0, 100, ..., 1500 become NaN, which makes 16 in 1600 samples: the very number that
    // the message of the NaN case must give.
    for (std::size_t i = 0; i < floats.size(); ++i)
      floats[i] = i % 100 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.25f;
    SF_INFO info{16000, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0};
    SNDFILE* f = sf_open((dir_ / "nan.wav").c_str(), SFM_WRITE, &info);
    sf_writef_float(f, floats.data(), static_cast<sf_count_t>(floats.size()));
    sf_close(f);
    // A WAV at 1 Hz (3,244 bytes).
    write_audio(dir_ / "hz1.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, std::vector<short>(1600, 100));
    Bytes hz1 = read_bytes(dir_ / "hz1.wav");
    // Bytes 24 to 27 of this header are the sample rate and 28 to 31 the bytes per second, both
    // little-endian. One 16-bit mono sample per second is 2 bytes per second, so the two fields
    // still agree and only the rate itself is out of range.
    hz1[24] = 1;  // the rate field
    hz1[25] = hz1[26] = hz1[27] = 0;
    hz1[28] = 2;  // bytes per second
    hz1[29] = hz1[30] = hz1[31] = 0;
    write_bytes(dir_ / "hz1.wav", hz1);
    // FLAC of 1 s whose STREAMINFO says its length is not known, and one
    // that claims 4.3e10 samples: the 36 bits from bit 4 of byte 21 on.
    const Bytes flac = read_bytes(dir_ / "speech.flac");
    Bytes unknown = flac;
    // The upper half of byte 21 belongs to the sample size and must be kept; only its lower half
    // and the four bytes after it hold the length. In FLAC a length of 0 means that it is not
    // known.
    unknown[21] &= 0xF0;
    unknown[22] = unknown[23] = unknown[24] = unknown[25] = 0;
    write_bytes(dir_ / "unknown.flac", unknown);
    Bytes huge = unknown;
    const std::uint64_t claim = 43'000'000'000ull;
    // 43,000,000,000 is 10 * 2^32 + 50,327,040, so the lower half of byte 21 becomes 10. The loop
    // then writes the remaining 32 bits with the highest byte first: 2, 255, 238, 0.
    huge[21] = static_cast<unsigned char>((huge[21] & 0xF0) | (claim >> 32));
    for (int k = 0; k < 4; ++k)
      huge[22 + static_cast<std::size_t>(k)] = static_cast<unsigned char>(claim >> (24 - 8 * k));
    write_bytes(dir_ / "huge.flac", huge);
    // .wbm files whose header gives a source rate of 20 MHz and of 2^31 - 1 Hz.
    for (const auto& [name, rate] : {std::pair{"mhz.wbm", 20'000'000u}, std::pair{"max.wbm", 0x7FFFFFFFu}}) {
      // A well-formed file but for its source rate. Both rates lie above the 192000 Hz that the
      // tool accepts, so --rate source has to refuse them.
      WbmInfo w;
      w.bit_rate = 16000;
      w.frame_count = 2;
      w.sample_count = 320;
      w.source_rate = rate;
      WbmWriter writer(w);
      // The header goes first, followed by as many frame records as frame_count announces.
      Bytes file(writer.header().begin(), writer.header().end());
      const std::array<std::int16_t, kMaxFrameWords> zeros{};
      for (int i = 0; i < 2; ++i) {
        const auto r = writer.frame(zeros);
        file.insert(file.end(), r.begin(), r.end());
      }
      write_bytes(dir_ / name, file);
    }
    // The .wbm with 2000 bytes in its middle overwritten; the soft-bit file
    // whose first frame says 640 bits instead of 480; one whose tenth
    // frame's sync word is damaged; the .wbm cut in its last frame.
    Bytes wbm = read_bytes(dir_ / "c.wbm");
    // The new bytes follow a fixed pattern (0, 37, 74, ..., taken modulo 256), so that each run
    // has the same damage. The file must be at least 2000 bytes long, which it is: the coded bits
    // of 51 frames alone take 51 * 60 = 3060 bytes.
    for (std::size_t i = 0; i < 2000; ++i) wbm[wbm.size() / 2 - 1000 + i] = static_cast<unsigned char>(i * 37);
    write_bytes(dir_ / "damaged.wbm", wbm);
    Bytes sb = read_bytes(dir_ / "c.sb");
    // Bytes 2 and 3 are the length word that follows the sync word, low byte first: 640 is stored
    // as 128, 2. The word is plausible in itself, as 640 bits are a frame at 32000 bit/s, but
    // wrong for this stream.
    sb[2] = 640 & 0xFF;
    sb[3] = 640 >> 8;
    write_bytes(dir_ / "length.sb", sb);
    // Read afresh, so that this file has the damaged sync word as its only fault and not the
    // changed length as well.
    sb = read_bytes(dir_ / "c.sb");
    // A record has 964 bytes: a sync word, a length word and 480 soft bits, each of two bytes.
    // Byte 9640 is therefore the first byte of a record, with ten whole records before it.
    sb[10 * 964] = 0;
    write_bytes(dir_ / "sync.sb", sb);
    wbm = read_bytes(dir_ / "c.wbm");
    // The last frame has 60 bytes of coded bits, so taking 30 away ends the file inside that frame
    // and not between two frames.
    wbm.resize(wbm.size() - 30);
    write_bytes(dir_ / "cut.wbm", wbm);
  }

  // Runs the tool and expects success. It does not stop the constructor, so one broken command can
  // make later steps fail too; the first message is the one to look at. The message prints the
  // first two arguments, so there must be at least two.
  static void tool(const std::vector<std::string>& args) {
    const ChildResult r = support::run_child(kTool, args);
    EXPECT_EQ(r.exit_status, 0) << args[0] << " " << args[1] << ": " << r.err;
  }

  // Must stay declared before dir_, whose initial value is taken from it: members are initialized
  // in the order of their declaration.
  support::ScratchDir scratch_{"wbmlt_cli_test"};
  const fs::path dir_ = scratch_.path() / "fixture";
};

// One command line and what it must do. In args "@" stands for the case's
// directory and "W" for the tool; {"sh", LINE} runs LINE as a shell command
// line. Effects: "=F" F unchanged, "-F" F absent, "+F" F
// there, "wbm:F" F a .wbm file, "F~G" F's samples those of G.
struct Case {
  const char* what;
  std::vector<std::string> args;
  int status;
  // Any part of the output will do, and "@" is expanded here as well, so a message can name a file
  // of the case's directory.
  std::string message;  // in standard error; "out:" in standard output
  // One more form is "0F": F is there and has no bytes. The forms "+", "0", "wbm:" and "~" also
  // declare that the case writes F. A fixture file that no such effect names must come out of the
  // run unchanged, whether it is listed or not.
  std::vector<std::string> effects;
};

// Each row runs in a fresh copy of the fixture, so the rows may stand in any order and a new one
// needs no cleanup. Status 2 is for command lines that are refused, 1 for trouble with the files
// themselves, and 0 for success, which includes damaged streams that were decoded with frames
// concealed. A pipeline reports the status of its last command; where the tool stands earlier, as
// in the AIFF case, its status is saved in a file and passed to exit.
const std::vector<Case> kCases = {
    // Never lose a file.
    {"a coded output named like audio",
     {"encode", "@/speech.wav", "@/music.wav"},
     2,
     "named like an audio file",
     {"=music.wav"}},
    {"a coded output named .mp3", {"encode", "@/speech.wav", "@/x.mp3"}, 2, "name it .wbm", {"-x.mp3"}},
    {"a coded output named .opus", {"encode", "@/speech.wav", "@/x.opus"}, 2, "name it .wbm", {"-x.opus"}},
    {"output the input", {"roundtrip", "@/speech.flac", "@/speech.flac"}, 2, "is the same file as the input", {}},
    {"output a link to the input", {"roundtrip", "@/speech.wav", "@/speech_link.wav"}, 2, "same file as the input", {}},
    {"output a hard link to the input", {"roundtrip", "@/speech.wav", "@/hard.wav"}, 2, "same file as the input", {}},
    {"output the input by another spelling",
     {"decode", "@/c.wbm", "@/dir/../c.wbm", "-t", "wav"},
     2,
     "same file as the input",
     {}},
    {"--save the output",
     {"roundtrip", "@/speech.wav", "@/p", "-t", "wav", "--save", "@/p"},
     2,
     "same file as the output",
     {"-p"}},
    {"--save named like audio",
     {"roundtrip", "@/speech.wav", "@/p.wav", "--save", "@/p.wav"},
     2,
     "named like an audio file",
     {"-p.wav"}},
    {"--save /dev/null with standard output on it too",
     {"sh", "W roundtrip @/speech.wav /dev/null -t raw --save /dev/null > /dev/null"},
     0,
     "",
     {}},
    {"--save and the output both standard output on /dev/null",
     {"sh", "W roundtrip @/speech.wav - -t raw --save /dev/stdout > /dev/null"},
     2,
     "same file as the output",
     {}},
    {"--plot the input",
     {"roundtrip", "@/speech.wav", "@/o.wav", "--plot", "@/speech.wav"},
     2,
     "same file as the input",
     {"-o.wav"}},
    {"input /dev/stdin that is the output",
     {"sh", "W encode /dev/stdin @/c.wbm -f packed < @/c.wbm"},
     2,
     "same file as the input",
     {}},
    {"an open descriptor's name that is the input",
     {"sh", "W encode @/speech.wav /dev/fd/3 3<>@/speech.wav"},
     2,
     "same file as the input",
     {}},
    {"an open descriptor's name is written in place",
     {"sh", "W encode @/speech.raw /dev/fd/3 3<>@/keep.wbm"},
     0,
     "",
     {"keep.wbm~c.wbm"}},
    {"a directory as input", {"encode", "@/dir", "@/keep.wbm"}, 1, "wbmlt: @/dir: Is a directory", {"=keep.wbm"}},
    {"a missing input",
     {"encode", "@/none.wav", "@/keep.wbm"},
     1,
     "wbmlt: @/none.wav: No such file or directory",
     {"=keep.wbm"}},
    {"a missing input to decode",
     {"decode", "@/none.wbm", "@/o.wav"},
     1,
     "wbmlt: @/none.wbm: No such file or directory",
     {"-o.wav"}},
    {"a missing input to roundtrip",
     {"roundtrip", "@/none.wav", "@/o.wav"},
     1,
     "wbmlt: @/none.wav: No such file or directory",
     {"-o.wav"}},
    {"a missing input to info", {"info", "@/none.wav"}, 1, "wbmlt: @/none.wav: No such file or directory", {}},
    {"a device as input", {"encode", "/dev/zero", "@/keep.wbm"}, 1, "not a regular file or a pipe", {"=keep.wbm"}},
    {"an existing output under --no-clobber",
     {"encode", "@/speech.wav", "@/keep.wbm", "-n"},
     2,
     "--no-clobber",
     {"=keep.wbm"}},
    {"a new output under --no-clobber", {"encode", "@/speech.wav", "@/new.wbm", "-n"}, 0, "", {"wbm:new.wbm"}},
    {"an existing output is replaced", {"encode", "@/speech.wav", "@/keep.wbm"}, 0, "", {"wbm:keep.wbm"}},
    {"an output in a missing directory",
     {"encode", "@/speech.wav", "@/none/x.wbm"},
     1,
     "@/none/x.wbm: cannot be created (No such file or directory)",
     {}},
    {"a --plot in a missing directory, found before any work",
     {"roundtrip", "@/speech.wav", "@/o.wav", "--plot", "@/none/p.png"},
     1,
     "@/none/p.png: cannot be created",
     {"-o.wav"}},
    {"an output that is a directory", {"encode", "@/speech.wav", "@/dir"}, 1, "@/dir: Is a directory", {}},
    {"a failing second input leaves the first output",
     {"encode", "@/speech.raw", "@/none.wav", "-o", "@/dir"},
     1,
     "none.wav: No such file or directory",
     {"wbm:dir/speech.wbm", "-dir/none.wbm"}},

    // Pipes both ways.
    {".wbm through a pipe", {"sh", "W encode @/speech.raw - | W decode - @/o.raw"}, 0, "", {"o.raw~ref.raw"}},
    {"packed through a pipe",
     {"sh", "W encode @/speech.raw - -f packed | W decode - @/o.raw -b 24k"},
     0,
     "",
     {"o.raw~ref.raw"}},
    {"softbit through a pipe",
     {"sh", "W encode @/speech.raw - -f softbit | W decode - @/o.raw"},
     0,
     "",
     {"o.raw~ref.raw"}},
    {"raw PCM on standard input",
     {"sh", "cat @/speech.raw | W encode - @/o.wbm --raw-rate 16000"},
     0,
     "",
     {"o.wbm~c.wbm"}},
    {"WAV on standard input", {"sh", "cat @/speech.wav | W encode - @/o.wbm"}, 0, "", {"o.wbm~wav.wbm"}},
    {"FLAC on standard input", {"sh", "cat @/speech.flac | W encode - @/o.bit -f packed"}, 0, "", {"o.bit~flac.bit"}},
    {"Ogg on standard input", {"sh", "cat @/speech.ogg | W encode - @/o.wbm"}, 0, "", {"o.wbm~ogg.wbm"}},
    {"MP3 on standard input", {"sh", "cat @/speech.mp3 | W encode - @/o.wbm"}, 0, "", {"o.wbm~mp3.wbm"}},
    {"MP3 from a pipe without a temporary directory",
     {"sh", "cat @/speech.mp3 | TMPDIR=@/none W encode - @/keep.wbm"},
     1,
     "standard input: MPEG audio from a pipe is read from a temporary copy, which cannot be made in @/none",
     {"=keep.wbm"}},
    {"AIFF on standard input", {"sh", "cat @/speech.aiff | W encode - @/o.wbm"}, 0, "", {"o.wbm~c.wbm"}},
    {"a .wbm file on standard input", {"sh", "W decode - @/o.raw < @/c.wbm"}, 0, "", {"o.raw~ref.raw"}},
    {"WAV on standard output", {"sh", "W decode @/c.wbm - | cat > @/o.wav"}, 0, "", {"o.wav~ref.raw"}},
    {"FLAC on standard output", {"sh", "W decode @/c.wbm - -t flac | cat > @/o.flac"}, 0, "", {"o.flac~ref.raw"}},
    {"raw on standard output", {"sh", "W decode @/c.wbm - -t raw | cat > @/o.raw"}, 0, "", {"o.raw~ref.raw"}},
    {"AIFF cannot go to a pipe",
     {"sh", "{ W decode @/c.wbm - -t aiff; echo $? > @/st; } | cat > /dev/null; exit $(cat @/st)"},
     1,
     "cannot be written to a pipe",
     {}},
    {"/dev/stdout is standard output",
     {"sh", "W encode @/speech.wav /dev/stdout > @/p.wbm"},
     0,
     "/dev/stdout: wbm",
     {"p.wbm~wav.wbm"}},
    {"standard output on a file can be written back to",
     {"sh", "W encode @/speech.raw - > @/p.wbm"},
     0,
     "",
     {"p.wbm~c.wbm"}},
    {"info reads a FIFO once",
     {"sh", "mkfifo @/fifo && (cat @/c.wbm > @/fifo &) && W info @/fifo"},
     0,
     "out:.wbm file, version 2",
     {}},
    {"roundtrip from a pipe to a pipe",
     {"sh", "cat @/speech.flac | W roundtrip - - -t raw | cat > @/o.raw"},
     0,
     "quality:",
     {"+o.raw"}},
    {"a report goes to standard error when standard output is data",
     {"sh", "W decode @/c.wbm - > /dev/null"},
     0,
     "decoded at",
     {}},

    // Types are checked, not guessed.
    {"decode a WAV file",
     {"decode", "@/speech.wav", "@/y.wav", "-b", "24000"},
     1,
     "is audio (WAV), not a coded stream",
     {"-y.wav"}},
    {"decode a FLAC file", {"decode", "@/speech.flac", "@/y.wav"}, 1, "is audio (FLAC)", {"-y.wav"}},
    {"decode to an unknown audio type", {"decode", "@/c.wbm", "@/y.mp3"}, 2, "cannot tell the audio type", {"-y.mp3"}},
    {"an output rate of 7 Hz",
     {"decode", "@/c.wbm", "@/y.wav", "--rate", "7"},
     2,
     "sample rates are 8000 to 192000 Hz",
     {"-y.wav"}},
    {"bit rate 0", {"encode", "@/speech.wav", "@/x.wbm", "-b", "0"}, 2, "bit rates are in bit/s", {"-x.wbm"}},
    {"bit rate 24", {"encode", "@/speech.wav", "@/x.wbm", "-b", "24"}, 2, "did you mean 24000?", {"-x.wbm"}},
    {"bit rate 24k", {"encode", "@/speech.wav", "@/x.wbm", "-b", "24k"}, 0, "out:24000 bit/s", {"x.wbm~wav.wbm"}},
    {"bit rate 24kbit", {"encode", "@/speech.raw", "@/x.wbm", "-b", "24kbit"}, 0, "", {"x.wbm~c.wbm"}},
    {"a .wbm at another --bitrate",
     {"decode", "@/c.wbm", "@/y.wav", "-b", "16000"},
     1,
     "coded at 24000 bit/s",
     {"-y.wav"}},
    {"an empty file to decode", {"decode", "@/empty.wbm", "@/y.wav"}, 1, "@/empty.wbm: is empty", {"-y.wav"}},
    {"a packed file without --bitrate", {"decode", "@/c.bit", "@/y.wav"}, 1, "give --bitrate", {"-y.wav"}},
    {"a .wbm read as packed",
     {"decode", "@/c.wbm", "@/y.wav", "-f", "packed", "-b", "24000"},
     1,
     "is a .wbm file",
     {"-y.wav"}},

    // Damage is reported.
    {"a .wbm with 2000 bytes overwritten",
     {"decode", "@/damaged.wbm", "@/y.raw"},
     0,
     "failed the frame checksum",
     {"+y.raw"}},
    {"a soft-bit file whose first length word is damaged",
     {"decode", "@/length.sb", "@/y.raw"},
     0,
     "1 of 51 frames concealed (1 damaged in the file)",
     {"+y.raw"}},
    {"... and its rate given",
     {"decode", "@/length.sb", "@/y.raw", "-b", "24000"},
     0,
     "1 of 51 frames concealed",
     {"+y.raw"}},
    {"a soft-bit frame's sync word damaged",
     {"decode", "@/sync.sb", "@/y.raw"},
     0,
     "out:51 frames (1 concealed)",
     {"+y.raw"}},
    {"encode tells of the frames the decoder will judge bad",
     {"encode", "@/alternating.raw", "@/x.wbm", "-b", "29600"},
     0,
     "@/x.wbm: 2 of 3 frames will be judged bad by the decoder",
     {"x.wbm~alternating.wbm"}},
    {"... in its report too",
     {"encode", "@/alternating.raw", "@/x.bit", "-f", "packed", "-b", "29600"},
     0,
     "out:3 frames (2 the decoder conceals)",
     {"+x.bit"}},
    {"... and decode tells of them",
     {"decode", "@/alternating.wbm", "@/y.raw"},
     0,
     "2 of 3 frames concealed (2 judged bad by the decoder)",
     {"+y.raw"}},
    {"the tuned encoder",
     {"encode", "@/speech.raw", "@/x.bit", "-f", "packed", "-e", "tuned"},
     0,
     "",
     {"x.bit~tuned.bit"}},
    {"... makes no frame the decoder judges bad",
     {"encode", "@/alternating.raw", "@/x.bit", "-f", "packed", "-b", "29600", "--encoder", "tuned"},
     0,
     "out:3 frames,",
     {"+x.bit"}},
    {"an unknown encoder",
     {"encode", "@/speech.raw", "@/x.wbm", "--encoder", "best"},
     2,
     "--encoder is reference or tuned, not 'best'",
     {"-x.wbm"}},
    {"no such word for frames the decoder takes",
     {"sh", "W encode @/speech.raw @/x.wbm 2>&1 | grep -q -e 'judged bad' -e conceal; test $? = 1"},
     0,
     "",
     {"x.wbm~c.wbm"}},
    {"a .wbm cut in its last frame", {"decode", "@/cut.wbm", "@/y.raw"}, 0, "is cut short", {"+y.raw"}},
    {"--packet-loss on decode",
     {"decode", "@/c.wbm", "@/y.raw", "--packet-loss", "20", "--seed", "4"},
     0,
     "dropped by --packet-loss",
     {"+y.raw"}},
    {"--packet-loss on roundtrip",
     {"roundtrip", "@/speech.wav", "@/y.wav", "--packet-loss", "20"},
     0,
     "out:, under that loss",
     {"+y.wav"}},

    // The campaign's faults.
    {"a FLAC of unknown length", {"encode", "@/unknown.flac", "@/x.bit", "-f", "packed"}, 0, "", {"x.bit~flac.bit"}},
    {"a FLAC that claims 4.3e10 samples",
     {"encode", "@/huge.flac", "@/x.bit", "-f", "packed"},
     0,
     "ended after 1.000 s",
     {"x.bit~flac.bit"}},
    {"NaN in a float WAV",
     {"encode", "@/nan.wav", "@/x.wbm"},
     0,
     "16 samples of @/nan.wav were beyond 16-bit full scale (or not a number)",
     {"wbm:x.wbm"}},
    {"a 1 Hz WAV", {"encode", "@/hz1.wav", "@/x.wbm"}, 1, "sample rate 1 Hz is outside 8000 to 192000 Hz", {"-x.wbm"}},
    {"--rate source of 20 MHz",
     {"decode", "@/mhz.wbm", "@/y.wav", "--rate", "source"},
     1,
     "sample rate 20000000 Hz is outside",
     {"-y.wav"}},
    {"--rate source of 2^31 - 1 Hz",
     {"decode", "@/max.wbm", "@/y.wav", "--rate", "source"},
     1,
     "sample rate 2147483647 Hz",
     {"-y.wav"}},
    {"--rate source", {"decode", "@/wav.wbm", "@/y.wav", "--rate", "source"}, 0, "out:48000 Hz", {"+y.wav"}},
    {"info on a directory", {"info", "@/dir"}, 1, "wbmlt: @/dir: Is a directory", {}},

    // Conventions.
    {"--version", {"-V"}, 0, "out:wbmlt " + std::string(version()) + "\n", {}},
    {"a command's help", {"decode", "--help"}, 0, "out:Usage: wbmlt decode", {}},
    {"a command's bad option points at its help", {"decode", "--plot", "x"}, 2, "Try 'wbmlt decode --help'", {}},
    {"--quiet", {"sh", "W encode @/speech.raw @/x.wbm -q > @/report"}, 0, "", {"wbm:x.wbm", "0report"}},
    {"options before the command",
     {"sh", "W -q -b 24k encode @/speech.raw @/x.wbm > @/report"},
     0,
     "",
     {"x.wbm~c.wbm", "0report"}},
    {"... with --name=value and with the files",
     {"--bitrate=24k", "decode", "@/c.wbm", "-t", "raw", "@/o.raw"},
     0,
     "",
     {"o.raw~ref.raw"}},
    {"... checked as after it", {"-n", "encode", "@/speech.wav", "@/keep.wbm"}, 2, "--no-clobber", {"=keep.wbm"}},
    {"... against the command that follows",
     {"-b", "24k", "info", "@/c.wbm"},
     2,
     "--bitrate is not an option of info",
     {}},
    {"... which their help names", {"-q", "decode", "--plot", "x"}, 2, "Try 'wbmlt decode --help'", {}},
    {"an unknown option before the command",
     {"-z", "encode", "@/speech.raw", "@/x.wbm"},
     2,
     "unknown option '-z'",
     {"-x.wbm"}},
    {"--version after another option", {"-q", "-V"}, 0, "out:wbmlt " + std::string(version()) + "\n", {}},
    {"several inputs without -o",
     {"encode", "@/speech.wav", "@/music.wav", "@/x.wbm"},
     2,
     "several inputs need -o DIR",
     {"-x.wbm"}},
    {"several inputs with -o",
     {"encode", "@/speech.raw", "@/music.wav", "-o", "@/dir"},
     0,
     "",
     {"dir/speech.wbm~c.wbm", "wbm:dir/music.wbm"}},
    {"-o names two outputs alike",
     {"decode", "@/c.wbm", "@/c.sb", "-o", "@/dir"},
     2,
     "would be the output of both",
     {"-dir/c.wav"}},
};

// Runs a case in its own copy of the fixture and checks it.
void check_case(const Case& c, int index) {
  // Puts the row's description into every failure below, as all rows share one test.
  SCOPED_TRACE(c.what);
  const fs::path dir = Fixture::get().copy("case" + std::to_string(index));
  const std::string at = dir.string();
  const auto expand = [&](std::string s) {
    // The search goes on behind the inserted path, not inside it, so an "@" in the path itself is
    // not expanded again and the loop ends.
    for (std::size_t p = s.find('@'); p != std::string::npos; p = s.find('@', p + at.size())) s.replace(p, 1, at);
    return s;
  };
  std::vector<std::string> args;
  fs::path program = kTool;
  // Exactly two arguments with "sh" in front select the shell; any other row is passed to the tool
  // as it stands, with no shell to interpret it.
  if (c.args.size() == 2 && c.args[0] == "sh") {
    // A shell command line: "W" words are the tool.
    std::string line = expand(c.args[1]);
    // A W counts only as a word of its own: at the start of the line or after a space, "|", "(" or
    // "{", and with a space behind it. The character in front is matched too, so $1 puts it back.
    // In "cat x | W encode -" just the W is replaced by the tool's path.
    line = std::regex_replace(line, std::regex("(^|[ |({])W "), "$1" + kTool.string() + " ");
    program = "/bin/sh";
    args = {"-c", line};
  } else {
    for (const std::string& a : c.args) args.push_back(expand(a));
  }
  // Everything but what the case may write stays as it was.
  std::map<fs::path, Bytes> before;
  // Taken before the run, with names relative to the case's directory, so that they match the
  // names used in the effects. The links to speech.wav are included, as is_regular_file follows
  // them, so a write through any of its names is noticed.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) before[fs::relative(e.path(), dir)] = read_bytes(e.path());
  }
  const ChildResult r = support::run_child(program, args);
  EXPECT_EQ(r.exit_status, c.status) << r.err;
  EXPECT_FALSE(r.timed_out);
  std::string message = expand(c.message);
  // rfind with position 0 can match only at the start, so this asks whether the message begins
  // with "out:". "out:24000 bit/s" looks for "24000 bit/s" in standard output; a message without
  // the prefix is looked for in standard error.
  const bool in_out = message.rfind("out:", 0) == 0;
  if (in_out) message = message.substr(4);
  EXPECT_NE((in_out ? r.out : r.err).find(message), std::string::npos) << "'" << message << "' not in\n"
                                                                       << (in_out ? r.out : r.err);
  if (c.status != 0) {
    // Every failing run must also speak in the tool's own name, even where the row's message is
    // only a fragment such as "give --bitrate".
    EXPECT_NE(r.err.find("wbmlt: "), std::string::npos) << r.err;
  }
  EXPECT_EQ(r.err.find("std::"), std::string::npos) << r.err;  // no exception's name
  // Holds for failed runs as well as for successful ones: a temporary file must be renamed or
  // removed before the tool ends.
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});

  // Collects the names that the effects allow to change; the loop at the end checks all the
  // others.
  std::set<fs::path> written;
  for (const std::string& e : c.effects) {
    if (e[0] == '=') {
      // F must be a file of the fixture: before has no content to compare for any other name.
      EXPECT_EQ(read_bytes(dir / e.substr(1)), before[e.substr(1)]) << e;
    } else if (e[0] == '-') {
      EXPECT_FALSE(fs::exists(dir / e.substr(1))) << e;
    } else if (e[0] == '0') {
      EXPECT_TRUE(fs::exists(dir / e.substr(1)) && fs::file_size(dir / e.substr(1)) == 0) << e;
      written.insert(e.substr(1));
    } else if (e[0] == '+') {
      EXPECT_TRUE(fs::exists(dir / e.substr(1)) && fs::file_size(dir / e.substr(1)) > 0) << e;
      written.insert(e.substr(1));
    } else if (e.rfind("wbm:", 0) == 0) {
      const Bytes b = read_bytes(dir / e.substr(4));
      // Looks at the start of the file only. Rows use this form where the fixture has no reference
      // file, or where it is enough that the old content was replaced.
      EXPECT_TRUE(has_wbm_magic(std::span<const std::uint8_t>(b.data(), b.size()))) << e;
      written.insert(e.substr(4));
    } else if (const auto tilde = e.find('~'); tilde != std::string::npos) {
      // In "o.wav~ref.raw" the file before the "~" is the one the run made, the file after it the
      // reference.
      const fs::path made = dir / e.substr(0, tilde);
      const fs::path like = dir / e.substr(tilde + 1);
      // Audio is compared by its samples, because containers differ in their headers: a WAV or
      // FLAC file can thus be held against ref.raw. Coded files have to agree in every byte.
      if (made.extension() == ".raw" || made.extension() == ".wav" || made.extension() == ".flac") {
        const auto samples = audio_samples(made);
        EXPECT_FALSE(samples.empty()) << e;
        EXPECT_EQ(samples, audio_samples(like)) << e;
      } else {
        EXPECT_EQ(read_bytes(made), read_bytes(like)) << e;
      }
      written.insert(e.substr(0, tilde));
    }
  }
  // Every input and every file the case did not write: byte for byte as before.
  for (const auto& [name, bytes] : before) {
    if (written.count(name) == 0) {
      // Catches damage to files that the row does not mention, such as the input of a successful
      // run.
      EXPECT_EQ(read_bytes(dir / name), bytes) << name << " changed";
    }
  }
  // Removed at once, so that the scratch directory never holds a copy of the fixture for every
  // row.
  fs::remove_all(dir);
}

TEST(WbmltCommandLines, DoWhatTheyPromiseToEveryFile) {
  // The index serves only to name the directory. The checks of a row do not stop the loop, so one
  // run reports all failing rows.
  for (std::size_t i = 0; i < kCases.size(); ++i) check_case(kCases[i], static_cast<int>(i));
}

// A run stopped while it writes leaves the previous output as it was and no
// temporary file: the input comes through a FIFO that the test holds open, so
// the signal arrives with the output half written.
TEST(WbmltCommandLines, AnInterruptedRunLeavesThePreviousOutput) {
  // Each signal gets a run and a directory of its own, as a run ends with the signal it is sent.
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal_number));
    const fs::path dir = Fixture::get().copy("signal" + std::to_string(signal_number));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // The old content of the main output; keep.wbm, which the fixture already holds, plays the
    // same part for --save. Both outputs must survive.
    write_bytes(dir / "out.flac", Bytes{'o', 'l', 'd'});
    ChildOptions options;
    options.stdin_file = dir / "fifo";
    // Started without waiting for its end, because the test has to feed it and then stop it
    // halfway.
    support::Child child(
        kTool,
        {"roundtrip", "-", (dir / "out.flac").string(), "--raw-rate", "16000", "--save", (dir / "keep.wbm").string()},
        options);
    // Opening a FIFO for writing waits until the child has it open for reading. This descriptor
    // then stays open until the child has ended: closed earlier, it would mean the end of the
    // input, and the run could finish normally before the signal.
    const int fifo = ::open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    // Ten seconds of audio go in; then wait until the temporary files hold data.
    const Bytes second = read_bytes(dir / "speech.raw");
    // Ten times 32000 bytes. A write to a full pipe waits for the reader, so the loop also makes
    // sure that the tool is taking in data.
    for (int i = 0; i < 10; ++i)
      ASSERT_EQ(::write(fifo, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::uintmax_t written = 0;
    // A signal that came before any output was written would prove nothing, so the test waits
    // until the temporary files have grown. The deadline of 20 seconds keeps a tool that never
    // writes from hanging the test.
    while (written == 0 && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& t : temporaries(dir)) written += fs::file_size(t);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(written, 0u) << "the output never started";
    child.send_signal(signal_number);
    const ChildResult r = child.wait();
    ::close(fifo);
    // The child must have died of the signal itself, not left with an ordinary exit status. So the
    // tool has to remove its temporary files and still let the signal end it, which is how a shell
    // learns that a command was interrupted.
    EXPECT_EQ(r.signal, signal_number) << r.err;
    EXPECT_EQ(read_bytes(dir / "out.flac"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(read_bytes(dir / "keep.wbm"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    fs::remove_all(dir);
  }
}

// Every write of every output format fails once, at every byte it could fail
// at (a file size limit, as a full disk would), the last write and the one a
// close makes included: each such run ends with status 1 and a message, the
// previous file untouched and no temporary file; the run with room enough
// succeeds. The outputs are of one frame of audio, so that a sweep is short;
// roundtrip's --save and --plot files are swept with the audio going to
// /dev/null, which no file size limit touches.
TEST(WbmltCommandLines, EveryWriteFailureIsCaughtInEveryFormat) {
  const fs::path dir = Fixture::get().copy("sweep");
  const Bytes speech_bytes = read_bytes(dir / "speech.raw");
  // 640 bytes are 320 samples, one frame, taken from sample 8000 on, half a second into the
  // speech.
  const Bytes frame_of_audio(speech_bytes.begin() + 16000, speech_bytes.begin() + 16000 + 640);
  write_bytes(dir / "in.raw", frame_of_audio);
  // Made beforehand and without a limit, as the decode rows below need a valid input. Asserted,
  // since nothing after it would mean anything otherwise.
  ASSERT_EQ(support::run_child(kTool, {"encode", (dir / "in.raw").string(), (dir / "in.wbm").string()}).exit_status, 0);
  struct Output {
    const char* name;
    std::vector<std::string> args;  // "@" is the run's own output
    // 1: every byte. A picture, made whole in memory and written at once,
    // is cut at its first and last bytes and at every STRIDE-th between.
    std::uint64_t stride = 1;
  };
  const std::string in_raw = (dir / "in.raw").string();
  const std::string in_wbm = (dir / "in.wbm").string();
  const std::vector<Output> outputs = {
      {"out.wbm", {"encode", in_raw, "@"}},
      {"out.bit", {"encode", in_raw, "@", "-f", "packed"}},
      {"out.sb", {"encode", in_raw, "@", "-f", "softbit"}},
      {"out.wav", {"decode", in_wbm, "@"}},
      {"out.flac", {"decode", in_wbm, "@"}},
      {"out.aiff", {"decode", in_wbm, "@"}},
      {"out.raw", {"decode", in_wbm, "@"}},
      {"out.rf64", {"decode", in_wbm, "@"}},
      {"out.w64", {"decode", in_wbm, "@"}},
      {"rt.wav", {"roundtrip", in_raw, "@", "--rate", "48000"}},
      {"rt.flac", {"roundtrip", in_raw, "@", "--rate", "44100"}},
      {"save.wbm", {"roundtrip", in_raw, "/dev/null", "-t", "wav", "--save", "@"}},
      {"plot.png", {"roundtrip", in_raw, "/dev/null", "-t", "wav", "--plot", "@"}, 257},
  };
  for (const Output& o : outputs) {
    SCOPED_TRACE(o.name);
    // Prepares the directory for one limit and returns its command line. Every run has its own
    // directory, so what it leaves there can be judged by itself. The file with "old" in it is put
    // there first, to show afterwards whether the run touched it.
    const auto args_for = [&](std::uint64_t limit) {
      const fs::path run = dir / ("run" + std::to_string(limit));
      fs::create_directories(run);
      write_bytes(run / o.name, Bytes{'o', 'l', 'd'});
      std::vector<std::string> args = o.args;
      for (std::string& a : args) {
        // Here "@" must be the whole argument; it is not expanded inside a longer one as in
        // check_case.
        if (a == "@") a = (run / o.name).string();
      }
      args.push_back("-q");
      return args;
    };
    // A run with no limit at all: the number only names its directory. It shows that the command
    // works, and the size of its output tells how far the sweep has to go.
    ASSERT_EQ(support::run_child(kTool, args_for(1 << 30)).exit_status, 0);
    const std::uint64_t full = fs::file_size(dir / ("run" + std::to_string(1 << 30)) / o.name);
    std::vector<std::uint64_t> limits;
    // Stops one short of full, the first limit at which the whole output fits. An output of 100
    // bytes is tried with the limits 0 to 99, each of which must fail.
    for (std::uint64_t limit = 0; limit < full; ++limit) {
      // With a stride of 1 this takes every limit. With 257 it takes 0 to 63, then 257, 514 and so
      // on, and the last 64. Written as limit + 64 >= full because full - 64 would wrap around for
      // an output of fewer than 64 bytes.
      if (limit % o.stride == 0 || limit < 64 || limit + 64 >= full) limits.push_back(limit);
    }
    int failures = 0;
    support::sweep_file_size_limit(
        kTool, limits, args_for,
        [&](std::uint64_t limit, const ChildResult& r) {
          const fs::path run = dir / ("run" + std::to_string(limit));
          // All four must hold: status 1, so the run ended by itself and not of the signal that a
          // write beyond the limit can raise; a message from the tool; the old file intact;
          // nothing temporary left.
          const bool ok = r.exit_status == 1 && r.err.find("wbmlt: ") != std::string::npos &&
                          read_bytes(run / o.name) == Bytes{'o', 'l', 'd'} && temporaries(run).empty();
          // Only the first three failures of a format are printed, as a broken format is likely to
          // fail at nearly every limit.
          if (!ok && ++failures <= 3) {
            ADD_FAILURE() << "cut at byte " << limit << " of " << full << ": status " << r.exit_status << ", signal "
                          << r.signal << ": " << r.err;
          }
          // Removed run by run, since a sweep makes one directory for each limit.
          fs::remove_all(run);
        },
        8);
    fs::remove_all(dir / ("run" + std::to_string(1 << 30)));
  }
  fs::remove_all(dir);
}

// The man pages describe every option the help lists, for every command, and
// render without a warning.
TEST(ManPages, HoldEveryOptionOfTheHelp) {
  const fs::path man = support::source_path("docs/man");
  const auto text = [](const fs::path& f) {
    const Bytes b = read_bytes(f);
    return std::string(b.begin(), b.end());
  };
  // The page with roff's "\-" read as the "-" it renders.
  const std::string page = std::regex_replace(text(man / "wbmlt.1"), std::regex(R"(\\-)"), "-");
  ASSERT_FALSE(page.empty());
  for (const char* command : {"", "encode", "decode", "roundtrip", "info"}) {
    std::vector<std::string> args;
    // Without a command name the tool's general help is read; the other rounds read the help of
    // one command each.
    if (*command != '\0') args.push_back(command);
    args.push_back("--help");
    const ChildResult help = support::run_child(kTool, args);
    ASSERT_EQ(help.exit_status, 0);
    // Every "--name" and "-x" of the help.
    const std::regex option("(^|[ ,])(--?[a-zA-Z][a-z-]*)");
    // A dash counts only at the start, after a space or after a comma, and with a letter behind
    // it. A line with "-o, --output" would give both names, while the hyphen inside a word like
    // "bit-rate" gives none.
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator(); ++it) {
      // Group 2 is the option alone, without the space or comma that the expression matched in
      // front of it.
      const std::string name = (*it)[2];
      EXPECT_NE(page.find(name), std::string::npos) << name << " (" << command << ") not in wbmlt.1";
    }
  }
  // encode and decode take their four arguments; their pages name them and
  // the usage message.
  for (const char* program : {"encode", "decode"}) {
    // The two programs have pages of their own, which must at least hold these headings and terms.
    const std::string p = text(man / (std::string(program) + ".1"));
    for (const char* word : {"SYNTAX", "BIT_RATE", "packed bitstream", "soft-bit", "EXIT STATUS"}) {
      EXPECT_NE(p.find(word), std::string::npos) << word << " not in " << program << ".1";
    }
  }
  // groff is not needed to build or test the rest, so this part is left out where it is not
  // installed.
  if (::access("/usr/bin/groff", X_OK) == 0) {
    for (const char* page_name : {"wbmlt.1", "encode.1", "decode.1"}) {
      // -z suppresses the formatted page and -ww turns on all warnings, which 2>&1 brings into
      // standard output. What is left in r.out is therefore only complaints, and it has to be
      // empty.
      const ChildResult r =
          support::run_child("/bin/sh", {"-c", "groff -man -Tutf8 -ww -z " + (man / page_name).string() + " 2>&1"});
      EXPECT_EQ(r.exit_status, 0) << page_name;
      EXPECT_EQ(r.out, "") << page_name;
    }
  }
}

}  // namespace
}  // namespace wbmlt
