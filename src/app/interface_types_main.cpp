// Prints the TypeScript module generated from the native command and event
// tables; with --check FILE, fails when FILE differs from it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "app/event_table.h"

int main(int argc, char** argv) {
  auto generated = quillora::app::interface_types();
  if (argc == 3 && std::string_view(argv[1]) == "--check") {
    std::ifstream file(argv[2], std::ios::binary);
    std::string committed((std::istreambuf_iterator<char>(file)), {});
    if (committed == generated) return 0;
    std::fprintf(stderr, "%s is out of date with the native command or event table: run `make interface-types`\n",
                 argv[2]);
    return 1;
  }
  std::fputs(generated.c_str(), stdout);
  return 0;
}
