/*
 * Passes argv and standard output to run_complexity, whose result is the exit status.
 */
#include <iostream>

#include "programs/run_complexity.h"

int main(int argc, char** argv) { return wbmlt::run_complexity({argv, static_cast<std::size_t>(argc)}, std::cout); }
