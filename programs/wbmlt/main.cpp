/*
 * Passes the command line and standard streams to run_wbmlt, whose result becomes the exit code.
 */
#include <iostream>
#include <span>

#include "programs/wbmlt/cli.h"

int main(int argc, char** argv) {
  return wbmlt::tool::run_wbmlt(std::span<const char* const>(argv, static_cast<std::size_t>(argc)), std::cout,
                                std::cerr);
}
