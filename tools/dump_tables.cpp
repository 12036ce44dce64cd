// Prints every designed table as JSON on standard output.
#include "tools/dump_tables.h"

#include <iostream>

int main() {
  wbmlt::write_tables_json(std::cout);
  return std::cout.good() ? 0 : 1;
}
