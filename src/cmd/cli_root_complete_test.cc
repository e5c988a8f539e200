#include "cli/complete.h"

#include <gtest/gtest.h>

#include "cmd/cli_root.h"

namespace cmd {
namespace {

using namespace cli;

// The candidates' words, space-separated, then "/" and the kind.
std::string words(const Completion& c) {
  std::string out;
  for (const auto& cand : c.candidates) out += cand.word + " ";
  return out + "/" + std::to_string(static_cast<int>(c.kind));
}

TEST(CompleteWords, Table) {
  Settings settings;
  auto root = buildRootCommand(settings, {});
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "check completion help register start /0"},
      {{""}, "check completion help register start /0"},
      {{"c"}, "check completion /0"},
      {{"st"}, "start /0"},
      {{"x"}, "/0"},
      {{"__"}, "/0"},  // hidden commands are not offered
      {{"-p", "/k", ""}, "check completion help register start /0"},
      {{"check", ""}, "/0"},  // no positional words to offer
      {{"nosuch", ""}, "/0"},
      {{"completion", ""}, "bash fish powershell zsh /0"},
      {{"completion", "p"}, "powershell /0"},
      {{"help", ""}, "check completion help register start /0"},
      {{"help", "completion", "z"}, "zsh /0"},
      {{"help", "check", ""}, "/0"},
      {{"help", "nosuch", ""}, "/0"},
      // Flags.
      {{"-"}, "--help -h --key-path -p --mgr-endpoint -e --reward-address -r /0"},
      {{"--"}, "--help --key-path --mgr-endpoint --reward-address /0"},
      {{"check", "--k"}, "--key-path /0"},
      {{"-e"}, "-e /0"},
      {{"completion", "bash", "--"}, "--help --key-path --mgr-endpoint --no-descriptions --reward-address /0"},
      {{"check", "--", "-"}, "/0"},  // after "--" nothing is a flag
      // Flag values.
      {{"-p", ""}, "/1"},
      {{"check", "--key-path", "/tm"}, "/1"},
      {{"check", "--key-path=/tm"}, "/1"},
      {{"check", "-p=/tm"}, "/1"},
      {{"-e", ""}, "/0"},
      {{"register", "--reward-address="}, "/0"},
      {{"--nosuch=x"}, "/0"},
  };
  for (const auto& [args, want] : cases) {
    EXPECT_EQ(words(completeWords(*root, args)), want) << testing::PrintToString(args);
  }
}

TEST(FormatCompletion, WithAndWithoutDescriptions) {
  const Completion c{{{"check", "Check the dependencies"}, {"x", ""}, {"y", "two\nlines"}},
                     CompletionKind::kWords};
  EXPECT_EQ(formatCompletion(c, true), "check\tCheck the dependencies\nx\ny\ttwo\n:0\n");
  EXPECT_EQ(formatCompletion(c, false), "check\nx\ny\n:0\n");
  EXPECT_EQ(formatCompletion({{}, CompletionKind::kFolders}, true), ":1\n");
}

TEST(CompletionScript, EveryShellNamesTheProgramAndTheRequest) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    const std::string withDesc = completionScript(shell, "my-tool", true);
    const std::string noDesc = completionScript(shell, "my-tool", false);
    EXPECT_NE(withDesc.find("my-tool"), std::string::npos) << shell;
    EXPECT_NE(withDesc.find(" __complete "), std::string::npos) << shell;
    EXPECT_NE(noDesc.find(" __completeNoDesc "), std::string::npos) << shell;
    for (const char* placeholder : {"@ROOT@", "@FN@", "@REQUEST@"}) {
      EXPECT_EQ(withDesc.find(placeholder), std::string::npos) << shell;
    }
  }
  EXPECT_EQ(completionScript("tcsh", "my-tool", true), "");
}

}  // namespace
}  // namespace cmd
