#include "cli/suggest.h"

#include <gtest/gtest.h>

#include "cli/test_program.h"

namespace cli {
namespace {

using testkit::Kiln;

TEST(Suggestions, MisspeltCommandsOfAMadeUpProgram) {
  Kiln k;
  struct Case {
    const Command* under;
    std::string typed;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {&k.root, "fier", {"fire"}},             // one transposition: distance 2
      {&k.root, "fiire", {"fire"}},            // one insertion
      {&k.root, "FIRE", {"fire"}},             // case is ignored
      {&k.root, "stat", {"status"}},           // a prefix
      {&k.root, "s", {"schedule", "status"}},  // a prefix of both, sorted
      {&k.root, "Sched", {"schedule"}},        // a prefix, case ignored
      {&k.root, "compleshun", {}},             // too far, and no prefix
      {&k.root, "vnt", {}},                    // hidden commands are never offered
      {&k.root, "hel", {}},                    // nor is help
      {&k.root, "add", {}},                    // only the commands right below
      {k.schedule, "lst", {"list"}},
      {k.schedule, "a", {"add"}},
      {k.schedule, "fire", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(suggestionsFor(*c.under, c.typed), c.want) << c.under->path() << ": " << c.typed;
  }
}

}  // namespace
}  // namespace cli
