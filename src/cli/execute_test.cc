// The dispatcher against a made-up program: which action runs with which
// words and flag values, and what the user sees on a bad command line.
#include "cli/execute.h"

#include <gtest/gtest.h>

#include "cli/help.h"
#include "cli/test_program.h"

namespace cli {
namespace {

using testkit::Kiln;

TEST(Execute, FlagFormsReachTheAction) {
  struct Case {
    std::vector<std::string> args;
    std::string call;
  };
  const std::vector<Case> cases = {
      {{"fire"}, "kiln fire []"},
      {{"fire", "vase", "bowl"}, "kiln fire [vase bowl]"},
      // Short forms: separate, attached, with "=".
      {{"fire", "-t", "1300", "vase"}, "kiln fire [vase] temp=1300"},
      {{"fire", "-t1300"}, "kiln fire [] temp=1300"},
      {{"fire", "-t=1300"}, "kiln fire [] temp=1300"},
      // Long forms.
      {{"fire", "--temp", "1300"}, "kiln fire [] temp=1300"},
      {{"fire", "--temp=1300"}, "kiln fire [] temp=1300"},
      {{"fire", "--glaze=", "vase"}, "kiln fire [vase]"},
      {{"fire", "--glaze", "tenmoku", "--temp", "1280"}, "kiln fire [] glaze=tenmoku temp=1280"},
      // The last of several values wins.
      {{"fire", "-t", "900", "--temp", "1000"}, "kiln fire [] temp=1000"},
      // Boolean flags take no value, and group with others.
      {{"fire", "-n"}, "kiln fire [] dry-run=true"},
      {{"fire", "--dry-run", "vase"}, "kiln fire [vase] dry-run=true"},
      {{"fire", "-nv"}, "kiln fire [] dry-run=true verbose=true"},
      {{"fire", "-nvt", "900"}, "kiln fire [] dry-run=true temp=900 verbose=true"},
      {{"fire", "-n", "--dry-run=false"}, "kiln fire []"},
      {{"fire", "--dry-run=F"}, "kiln fire []"},
      // Persistent flags, before or after the command word; a local flag of
      // the command may also stand before its name.
      {{"-c", "/k.conf", "fire"}, "kiln fire [] config=/k.conf"},
      {{"fire", "--config=/k.conf"}, "kiln fire [] config=/k.conf"},
      {{"-w", "/srv", "-v", "schedule", "list"}, "kiln schedule list [] verbose=true workdir=/srv"},
      {{"--temp=1300", "fire"}, "kiln fire [] temp=1300"},
      // A runnable command takes other words as its own.
      {{"fire", "schedule"}, "kiln fire [schedule]"},
      // "--" ends the flags; "-" is a word.
      {{"fire", "--", "-n", "--temp=1"}, "kiln fire [-n --temp=1]"},
      {{"fire", "-", "-n"}, "kiln fire [-] dry-run=true"},
      {{"schedule", "add", "-r", "weekly", "friday"}, "kiln schedule add [friday] repeat=weekly"},
      // Hidden commands run; they are only left out of help and completion.
      {{"vent"}, "kiln vent []"},
  };
  for (const auto& c : cases) {
    Kiln k;
    EXPECT_EQ(k.run(c.args), 0) << testing::PrintToString(c.args);
    EXPECT_EQ(k.calls, std::vector<std::string>{c.call}) << testing::PrintToString(c.args);
    EXPECT_EQ(k.out.str(), "") << testing::PrintToString(c.args);
    EXPECT_EQ(k.err.str(), "") << testing::PrintToString(c.args);
  }
}

TEST(Execute, TheActionsStatusIsTheExitStatus) {
  Kiln k;
  k.status = 3;
  EXPECT_EQ(k.run({"status"}), 3);
  EXPECT_EQ(k.calls, std::vector<std::string>{"kiln status []"});
}

TEST(Execute, FlagErrorsShowTheMessageAndTheCommandsUsage) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> command;  // whose usage follows the message
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"fire", "--tmp", "1300"}, {"fire"}, "unknown flag: --tmp"},
      {{"fire", "-x"}, {"fire"}, "unknown shorthand flag: 'x' in -x"},
      {{"fire", "-nx"}, {"fire"}, "unknown shorthand flag: 'x' in -x"},
      {{"fire", "-t"}, {"fire"}, "flag needs an argument: 't' in -t"},
      {{"fire", "--temp"}, {"fire"}, "flag needs an argument: --temp"},
      {{"fire", "---temp"}, {"fire"}, "bad flag syntax: ---temp"},
      {{"fire", "--dry-run=maybe"},
       {"fire"},
       "invalid argument \"maybe\" for \"-n, --dry-run\" flag: parsing \"maybe\": invalid syntax"},
      // A local flag belongs to its own command only.
      {{"status", "--temp=1"}, {"status"}, "unknown flag: --temp"},
      {{"schedule", "list", "-r", "daily"},
       {"schedule", "list"},
       "unknown shorthand flag: 'r' in -r"},
      // A command without an action still checks its flags.
      {{"schedule", "--bogus"}, {"schedule"}, "unknown flag: --bogus"},
  };
  for (const auto& c : cases) {
    Kiln k;
    EXPECT_EQ(k.run(c.args), 1) << testing::PrintToString(c.args);
    EXPECT_TRUE(k.calls.empty()) << testing::PrintToString(c.args);
    const std::string usage = usageText(*findCommand(k.root, c.command).command);
    EXPECT_EQ(k.err.str(), "Error: " + c.message + "\n" + usage + "\n")
        << testing::PrintToString(c.args);
    EXPECT_EQ(k.out.str(), c.message + "\n") << testing::PrintToString(c.args);
  }
}

TEST(Execute, FlagErrorScreen) {
  Kiln k;
  EXPECT_EQ(k.run({"status", "--temp", "1"}), 1);
  EXPECT_EQ(k.err.str(),
            "Error: unknown flag: --temp\n"
            "Usage:\n"
            "  kiln status [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for status\n"
            "\n"
            "Global Flags:\n"
            "  -c, --config string    config file (default \"/etc/kiln.conf\")\n"
            "  -v, --verbose          say more\n"
            "  -w, --workdir string   work folder\n"
            "\n");
}

TEST(Execute, UnknownCommandsAreNamedWithSuggestions) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string usagePath;
  };
  const std::vector<Case> cases = {
      {{"firee"}, "unknown command \"firee\" for \"kiln\"\n\nDid you mean this?\n\tfire\n", "kiln"},
      {{"-c", "/k.conf", "stauts"},
       "unknown command \"stauts\" for \"kiln\"\n\nDid you mean this?\n\tstatus\n",
       "kiln"},
      {{"S", "-v"},
       "unknown command \"S\" for \"kiln\"\n\nDid you mean this?\n\tschedule\n\tstatus\n",
       "kiln"},
      {{"bake"}, "unknown command \"bake\" for \"kiln\"", "kiln"},
      {{"schedule", "ad", "friday"},
       "unknown command \"ad\" for \"kiln schedule\"\n\nDid you mean this?\n\tadd\n",
       "kiln schedule"},
      {{"schedule", "fire"}, "unknown command \"fire\" for \"kiln schedule\"", "kiln schedule"},
  };
  for (const auto& c : cases) {
    Kiln k;
    EXPECT_EQ(k.run(c.args), 1) << testing::PrintToString(c.args);
    EXPECT_TRUE(k.calls.empty()) << testing::PrintToString(c.args);
    EXPECT_EQ(k.err.str(),
              "Error: " + c.message + "\nRun '" + c.usagePath + " --help' for usage.\n")
        << testing::PrintToString(c.args);
    EXPECT_EQ(k.out.str(), c.message + "\n") << testing::PrintToString(c.args);
  }
}

TEST(Execute, HelpInsteadOfTheAction) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> helpOf;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"-v"}, {}},
      {{"schedule"}, {"schedule"}},
      {{"fire", "-h"}, {"fire"}},
      {{"fire", "vase", "--help"}, {"fire"}},
      {{"-h", "schedule", "add"}, {"schedule", "add"}},
      {{"fire", "-nh"}, {"fire"}},
      {{"help", "schedule", "add"}, {"schedule", "add"}},
      {{"help", "vent"}, {"vent"}},
  };
  for (const auto& c : cases) {
    Kiln k;
    EXPECT_EQ(k.run(c.args), 0) << testing::PrintToString(c.args);
    EXPECT_TRUE(k.calls.empty()) << testing::PrintToString(c.args);
    EXPECT_EQ(k.out.str(), helpText(*findCommand(k.root, c.helpOf).command))
        << testing::PrintToString(c.args);
    EXPECT_EQ(k.err.str(), "") << testing::PrintToString(c.args);
  }
}

// An unknown topic is reported with the root's usage, but is no command-line
// error: the status stays 0.
TEST(Execute, HelpOnAnUnknownTopic) {
  Kiln k;
  EXPECT_EQ(k.run({"help", "schedule", "bake"}), 0);
  EXPECT_EQ(k.out.str(), "");
  EXPECT_EQ(k.err.str(), "Unknown help topic [`schedule` `bake`]\n" + usageText(k.root));
}

}  // namespace
}  // namespace cli
