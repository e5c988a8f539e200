// The main of a test build that cannot work: as `start` it ends the process
// with status 1 two seconds in, as a build that crashes early in its first
// minutes does; every other command (`--help` included, which the update's
// start check runs) behaves as the real agent. The probation bookkeeping
// of `start` runs before, as it does in every build.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "cmd/app.h"

int main(int argc, char** argv) {
  bool starting = false;
  for (int i = 1; i < argc; ++i) starting = starting || std::strcmp(argv[i], "start") == 0;
  if (starting) {
    // A thread ends with the process image: a restart into another build
    // before the two seconds are up leaves that build alone.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      static constexpr char kLine[] = "fatal: this test build fails in its start-up\n";
      (void)!::write(2, kLine, sizeof kLine - 1);
      ::_exit(1);
    }).detach();
  }
  return cmd::runApp(argc, argv);
}
