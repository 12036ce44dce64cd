/*
 * Gives run_encode argv and both output streams; its result is the exit status.
 */
#include <iostream>

#include "programs/run_encode.h"

int main(int argc, char** argv) {
  return wbmlt::run_encode({argv, static_cast<std::size_t>(argc)}, std::cout, std::cerr);
}
