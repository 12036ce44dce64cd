/*
 * Moves whole files to and from memory, the word functions going through the byte functions with a
 * plain memory copy, and builds paths under WBMLT_SOURCE_DIR and WBMLT_BINARY_DIR.
 */
#include "support/files.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace wbmlt::support {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Stream buffer iterators take every byte as it is, whitespace included; a file that failed to
  // open yields the end at once.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::int16_t> read_words(const std::filesystem::path& file) {
  const std::vector<std::uint8_t> bytes = read_bytes(file);
  // The division rounds down: 5 bytes give 2 words.
  std::vector<std::int16_t> words(bytes.size() / 2);
  // An empty vector's data() may be null, which memcpy does not allow even for length 0.
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), 2 * words.size());
  return words;
}

void write_words(const std::filesystem::path& file, const std::vector<std::int16_t>& words) {
  std::vector<std::uint8_t> bytes(2 * words.size());
  if (!bytes.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  write_bytes(file, bytes);
}

std::filesystem::path source_path(std::string_view relative) {
  // An absolute argument would replace the root instead of being appended.
  return std::filesystem::path(WBMLT_SOURCE_DIR) / relative;
}

std::filesystem::path build_path(std::string_view relative) {
  return std::filesystem::path(WBMLT_BINARY_DIR) / relative;
}

std::filesystem::path program_path(std::string_view name) { return build_path("programs") / name; }

std::vector<std::int16_t> speech_sample() { return read_words(source_path("samples/speech.raw")); }

}  // namespace wbmlt::support
