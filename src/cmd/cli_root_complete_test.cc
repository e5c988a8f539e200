#include "cli/complete.h"

#include <string>
#include <vector>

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
      {{"completion", "bash", "--"},
       "--help --key-path --mgr-endpoint --no-descriptions --reward-address /0"},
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
    for (const char* placeholder :
         {"@ROOT@", "@FN@", "@REQUEST@", "@NAMES@", "@BIND_FISH@", "@NAMES_PS@"}) {
      EXPECT_EQ(withDesc.find(placeholder), std::string::npos) << shell;
    }
  }
  EXPECT_EQ(completionScript("tcsh", "my-tool", true), "");
}

// The lines that bind the completion function to the program's names: the
// root's, and the executable's when it has another one.
TEST(CompletionScript, BindsTheExecutableNameToo) {
  struct Case {
    const char* shell;
    const char* exe;
    std::vector<std::string> lines;  // each must appear as a whole line
  };
  const Case cases[] = {
      {"bash", "my-tool", {"complete -F __my_tool_complete my_tool my-tool"}},
      {"bash", "", {"complete -F __my_tool_complete my_tool"}},
      {"bash", "my_tool", {"complete -F __my_tool_complete my_tool"}},
      {"zsh",
       "my-tool",
       {"#compdef my_tool my-tool", "    compdef __my_tool_complete my_tool my-tool"}},
      {"zsh", "", {"#compdef my_tool", "    compdef __my_tool_complete my_tool"}},
      {"fish",
       "my-tool",
       {"complete -c my_tool -f -a '(__my_tool_complete)'",
        "complete -c my-tool -f -a '(__my_tool_complete)'"}},
      {"powershell",
       "my-tool",
       {"Register-ArgumentCompleter -Native -CommandName 'my_tool','my-tool' -ScriptBlock {"}},
      {"powershell",
       "",
       {"Register-ArgumentCompleter -Native -CommandName 'my_tool' -ScriptBlock {"}},
  };
  for (const Case& c : cases) {
    const std::string script = "\n" + completionScript(c.shell, "my_tool", true, c.exe);
    for (const std::string& line : c.lines) {
      EXPECT_NE(script.find("\n" + line + "\n"), std::string::npos)
          << c.shell << " '" << c.exe << "': " << line << "\n"
          << script;
    }
  }
  // Without another name, fish gets one binding only.
  const std::string fish = completionScript("fish", "my_tool", true, "");
  EXPECT_EQ(fish.find("complete -c my-tool"), std::string::npos);
}

}  // namespace
}  // namespace cmd
