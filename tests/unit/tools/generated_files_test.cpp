// Every generated file in the tree is exactly what its generator makes of
// it: scripts/regenerate.sh --check, which holds the one list of them (the
// transform's tables, the code tables and the model's counts, the fuzz
// seeds), run on this build's tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"

namespace wbmlt {
namespace {

TEST(GeneratedFiles, RegeneratingReproducesEveryCommittedFile) {
  if (support::run_child("/usr/bin/env", {"python3", "--version"}).exit_status != 0) {
    GTEST_SKIP() << "python3 not available";
  }
  const support::ChildResult run =
      support::run_child(support::source_path("scripts/regenerate.sh"), {"--check", support::build_path("").string()});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
}

}  // namespace
}  // namespace wbmlt
