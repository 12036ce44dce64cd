// A fresh directory of its own for the files of one test, made with mkdtemp
// under the system's temporary directory and removed with the object.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wbmlt::support {

class ScratchDir {
 public:
  // The directory is named PREFIX_ and six random characters. Throws
  // std::runtime_error when it cannot be made.
  explicit ScratchDir(std::string_view prefix = "wbmlt");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The path of a file in the directory.
  [[nodiscard]] std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace wbmlt::support
