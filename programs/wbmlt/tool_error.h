// The one kind of failure the tool reports: a message for the user, exit status 1.
#pragma once

#include <stdexcept>

namespace wbmlt::tool {

class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace wbmlt::tool
