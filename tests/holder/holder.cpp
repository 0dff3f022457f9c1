// holder: takes a shared directory as a run of the runner does, puts the
// file "held" in it, and once the file RELEASE exists, ends without
// removing the directory, as a run that was killed would. For the tests of
// SharedDir.
//   holder DIR RELEASE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shared_dir.hpp"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fputs("usage: holder DIR RELEASE\n", stderr);
    return 2;
  }
  try {
    const SharedDir taken(argv[1]);
    std::ofstream(taken.path() / "held").close();
    while (!std::filesystem::exists(argv[2]))
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    // Before the destructor, which would remove the directory.
    std::_Exit(EXIT_SUCCESS);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "holder: %s\n", e.what());
    return 1;
  }
}
