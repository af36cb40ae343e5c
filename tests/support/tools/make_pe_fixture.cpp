// Writes small Windows programs for demo drives and benchmarks:
//   make_pe_fixture folder FILE   a program whose icon is the folder picture
//   make_pe_fixture disc FILE     the same program with another picture
//   make_pe_fixture plain FILE    a program without resources
// An optional third argument N appends N bytes of filler after the program.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "support/pe_builder.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: make_pe_fixture folder|disc|plain FILE [FILLER_BYTES]\n";
    return 2;
  }
  std::string kind = argv[1];
  std::string program;
  if (kind == "folder") {
    program = tvx::testing::FolderIconProgram();
  } else if (kind == "disc") {
    program = tvx::testing::DiscIconProgram();
  } else if (kind == "plain") {
    program = tvx::testing::ProgramWithoutIcon();
  } else {
    std::cerr << "make_pe_fixture: unknown kind " << kind << "\n";
    return 2;
  }
  if (argc == 4) program.append(std::strtoull(argv[3], nullptr, 10), '\0');
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << program;
  out.close();
  if (!out) {
    std::cerr << "make_pe_fixture: cannot write " << argv[2] << "\n";
    return 2;
  }
  return 0;
}
