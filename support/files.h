// Files of the tests and tools: whole files as bytes or as 16-bit words in
// the machine's byte order (the order of the PCM and bitstream files), the
// bundled speech sample, and paths into the source and build trees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace wbmlt::support {

// Empty when the file cannot be read.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

// A trailing odd byte is dropped.
std::vector<std::int16_t> read_words(const std::filesystem::path& file);
void write_words(const std::filesystem::path& file, const std::vector<std::int16_t>& words);

// relative to the top of the source tree, and of the build tree.
std::filesystem::path source_path(std::string_view relative);
std::filesystem::path build_path(std::string_view relative);
// programs/NAME of the build tree.
std::filesystem::path program_path(std::string_view name);

// The bundled six seconds of recorded speech (300 frames).
std::vector<std::int16_t> speech_sample();

}  // namespace wbmlt::support
