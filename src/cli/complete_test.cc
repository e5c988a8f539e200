#include "cli/complete.h"

#include <gtest/gtest.h>

#include "cli/test_program.h"

namespace cli {
namespace {

using testkit::Kiln;

// The candidates' words, space-separated, then "/" and the kind.
std::string words(const Completion& c) {
  std::string out;
  for (const auto& cand : c.candidates) out += cand.word + " ";
  return out + "/" + std::to_string(static_cast<int>(c.kind));
}

TEST(CompleteWords, CommandsFlagsAndValuesOfAMadeUpProgram) {
  Kiln k;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      // Commands: visible ones, by name, that begin with the word.
      {{}, "completion fire help schedule status /0"},
      {{""}, "completion fire help schedule status /0"},
      {{"s"}, "schedule status /0"},
      {{"v"}, "/0"},  // the hidden command is not offered
      {{"schedule", ""}, "add list /0"},
      {{"schedule", "l"}, "list /0"},
      {{"fire", ""}, "/0"},  // no subcommands, and its words are its own
      {{"fire", "vase", ""}, "/0"},
      {{"schedule", "add", ""}, "/0"},
      {{"-c", "/k.conf", ""}, "completion fire help schedule status /0"},  // after a flag's value
      {{"-v", ""}, "completion fire help schedule status /0"},             // a boolean takes none
      {{"help", ""}, "completion fire help schedule status /0"},
      {{"help", "schedule", ""}, "add list /0"},
      {{"help", "fire", ""}, "/0"},
      // Flags: the long and short forms of all flags the command sees.
      {{"-"}, "--config -c --help -h --verbose -v --workdir -w /0"},
      {{"fire", "-"},
       "--config -c --dry-run -n --glaze --help -h --temp -t --verbose -v --workdir -w /0"},
      {{"fire", "--"}, "--config --dry-run --glaze --help --temp --verbose --workdir /0"},
      {{"fire", "--t"}, "--temp /0"},
      {{"fire", "-t"}, "-t /0"},
      {{"status", "--"}, "--config --help --verbose --workdir /0"},  // not fire's own
      {{"schedule", "add", "--r"}, "--repeat /0"},
      {{"fire", "--", "-"}, "/0"},  // after "--" nothing is a flag
      // Flag values: folder names for the folder flag, nothing for others.
      {{"-w", ""}, "/1"},
      {{"fire", "--workdir", "/sr"}, "/1"},
      {{"fire", "--workdir=/sr"}, "/1"},
      {{"fire", "-w=/sr"}, "/1"},
      {{"fire", "-nw", ""}, "/1"},
      {{"fire", "-t", ""}, "/0"},
      {{"fire", "--temp="}, "/0"},
      {{"fire", "--nosuch="}, "/0"},
  };
  for (const auto& [args, want] : cases) {
    EXPECT_EQ(words(completeWords(k.root, args)), want) << testing::PrintToString(args);
  }
}

TEST(CompleteWords, ThroughTheHiddenCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"__complete", "s"},
       "schedule\tManage firing schedules\nstatus\tShow the kiln's state\n:0\n"},
      {{"__completeNoDesc", "s"}, "schedule\nstatus\n:0\n"},
      // The words are the program's, flags included: none is taken as the
      // hidden command's own.
      {{"__complete", "fire", "--h"}, "--help\thelp for fire\n:0\n"},
      {{"__complete", "-w", ""}, ":1\n"},
      {{"__complete"},
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "fire\tFire the pieces\nhelp\tHelp about any command\n"
       "schedule\tManage firing schedules\nstatus\tShow the kiln's state\n:0\n"},
  };
  for (const auto& c : cases) {
    Kiln k;
    EXPECT_EQ(k.run(c.args), 0) << testing::PrintToString(c.args);
    EXPECT_EQ(k.out.str(), c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(k.err.str(), "") << testing::PrintToString(c.args);
    EXPECT_TRUE(k.calls.empty()) << testing::PrintToString(c.args);
  }
}

TEST(FormatCompletion, DescriptionsKeepTheirFirstLine) {
  const Completion c{{{"fire", "Fire the pieces\nin order"}, {"vent", ""}}, CompletionKind::kWords};
  EXPECT_EQ(formatCompletion(c, true), "fire\tFire the pieces\nvent\n:0\n");
  EXPECT_EQ(formatCompletion(c, false), "fire\nvent\n:0\n");
  EXPECT_EQ(formatCompletion({{}, CompletionKind::kFolders}, true), ":1\n");
}

// Each script binds the completion to every name the program is run by and
// asks the program through the hidden command that matches its descriptions.
TEST(CompletionScript, BindsEveryNameAndAsksTheProgram) {
  struct Case {
    std::string shell;
    std::string binding;
  };
  const std::vector<Case> cases = {
      {"bash", "\ncomplete -F __my_kiln_complete my-kiln kiln\n"},
      {"zsh", "#compdef my-kiln kiln\n"},
      {"fish",
       "\ncomplete -c my-kiln -f -a '(__my_kiln_complete)'\n"
       "complete -c kiln -f -a '(__my_kiln_complete)'\n"},
      {"powershell", " -CommandName 'my-kiln','kiln' -ScriptBlock {"},
  };
  for (const auto& c : cases) {
    for (const bool descriptions : {true, false}) {
      SCOPED_TRACE(c.shell + (descriptions ? " with descriptions" : " without descriptions"));
      const std::string script = completionScript(c.shell, "my-kiln", descriptions, "kiln");
      EXPECT_NE(script.find(c.binding), std::string::npos) << script;
      for (const char* placeholder :
           {"@ROOT@", "@FN@", "@NAMES@", "@REQUEST@", "@BIND_FISH@", "@NAMES_PS@"}) {
        EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
      }
      const bool asksNoDesc = script.find(" __completeNoDesc ") != std::string::npos;
      const bool asksDesc = script.find(" __complete ") != std::string::npos;
      EXPECT_EQ(asksNoDesc, !descriptions) << script;
      EXPECT_EQ(asksDesc, descriptions) << script;
    }
  }
  // The executable's name is bound once when it is the root's own.
  EXPECT_NE(
      completionScript("bash", "kiln", true, "kiln").find("\ncomplete -F __kiln_complete kiln\n"),
      std::string::npos);
  EXPECT_EQ(completionScript("tcsh", "kiln", true), "");
}

TEST(CompletionScript, TheCompletionCommandPrintsIt) {
  Kiln k;
  EXPECT_EQ(k.run({"completion", "zsh"}), 0);
  EXPECT_EQ(k.out.str(), completionScript("zsh", "kiln", true));
  Kiln plain;
  EXPECT_EQ(plain.run({"completion", "fish", "--no-descriptions"}), 0);
  EXPECT_EQ(plain.out.str(), completionScript("fish", "kiln", false));
}

}  // namespace
}  // namespace cli
