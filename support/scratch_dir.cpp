/*
 * The constructor stores the name mkdtemp creates in path_, and the destructor deletes that tree.
 */
#include "support/scratch_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>
#include <vector>

namespace wbmlt::support {

ScratchDir::ScratchDir(std::string_view prefix) {
  const std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
  // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a scratch directory from " + pattern);
  path_ = name.data();
}

ScratchDir::~ScratchDir() {
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace wbmlt::support
