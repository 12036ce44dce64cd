// What the measurement tools (encoder_report, table_stats) are given: the
// recorded audio they read, raw 16 kHz mono 16-bit little-endian files named
// one by one or every .raw file under a folder, and the bit rates they code
// it at. fail is the tool's own way to stop with a message; it does not
// return.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "api/checked_bit_rate.h"
#include "wbmlt/codec.h"

namespace wbmlt::tools {

using Fail = void (*)(const std::string& message);

// The name a PATH of recordings is reported under: its last component
// (trailing slashes ignored).
inline std::string group_name(const std::string& path) {
  std::filesystem::path p(path);
  while (!p.empty() && p.filename().empty()) p = p.parent_path();
  return p.filename().string();
}

// The bit rates of a --rates LIST: decimal bit rates of the codec separated
// by commas ("16000,24000"), at least one.
inline std::vector<int> parse_rates(std::string_view text, Fail fail) {
  std::vector<int> rates;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    int rate = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), rate);
    if (error != std::errc() || end != item.data() + item.size() || !is_valid_bit_rate(rate)) {
      fail("not a bit rate: " + std::string(item) + " (" + kBitRateRange + ")");
    }
    rates.push_back(rate);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  if (rates.empty()) fail("--rates needs at least one bit rate");
  return rates;
}

inline std::vector<std::int16_t> read_pcm(const std::filesystem::path& path, Fail fail) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path.string());
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read " + path.string());
  if (bytes.size() % 2 != 0) fail(path.string() + " has an odd number of bytes, not 16-bit samples");
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
  return samples;
}

// path itself if it is a file, else every .raw file under it, in name order.
inline std::vector<std::filesystem::path> raw_files(const std::filesystem::path& path, Fail fail) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code error;
  if (fs::is_regular_file(path, error)) {
    files.push_back(path);
  } else if (fs::is_directory(path, error)) {
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      if (entry.is_regular_file() && entry.path().extension() == ".raw") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
  } else {
    fail("no such file or directory: " + path.string());
  }
  if (files.empty()) fail("no .raw files under " + path.string());
  return files;
}

// The samples of every file raw_files finds under path, read before any work
// starts: a file that cannot be read stops the tool once, with one message,
// rather than in every parallel job that codes it.
struct RawFile {
  std::filesystem::path path;
  std::vector<std::int16_t> samples;
};

inline std::vector<RawFile> read_raw_files(const std::filesystem::path& path, Fail fail) {
  std::vector<RawFile> files;
  for (std::filesystem::path& file : raw_files(path, fail)) {
    std::vector<std::int16_t> samples = read_pcm(file, fail);
    files.push_back({std::move(file), std::move(samples)});
  }
  return files;
}

}  // namespace wbmlt::tools
