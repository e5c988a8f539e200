#include "cmd/app.h"

#include "platform/executable.h"

namespace cmd {
int runApp(int argc, char** argv) {  // placeholder until the parser lands
  platform::initProcessInfo(argc, argv);
  return 0;
}
}  // namespace cmd
