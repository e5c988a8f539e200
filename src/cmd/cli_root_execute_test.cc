#include "cli/execute.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/help.h"
#include "cmd/cli_root.h"

namespace cmd {
namespace {

using namespace cli;

// The program's tree with actions that record what they were given.
struct Harness {
  Settings settings{"/default/keys", "https://mgr.test/reved/endpoint", ""};
  std::vector<std::string> calls;  // "<command> <keyPath>|<mgrEndpoint>|<rewardAddress>"
  int actionStatus = 0;
  std::unique_ptr<Command> root;
  std::ostringstream out, err;

  Harness() {
    auto record = [this](const char* name) {
      return [this, name](const Settings& s) {
        calls.push_back(std::string(name) + " " + s.keyPath + "|" + s.mgrEndpoint + "|" +
                        s.rewardAddress);
        return actionStatus;
      };
    };
    root = buildRootCommand(settings, {record("register"), record("check"), record("start")});
  }

  int run(const std::vector<std::string>& args) { return execute(*root, args, out, err); }
  std::string usageOf(const std::vector<std::string>& path) {
    return usageText(*findCommand(*root, path).command);
  }
};

TEST(Execute, ActionsSeeTheFlagsWhereverTheyStand) {
  struct Case {
    std::vector<std::string> args;
    std::string call;
  };
  const std::vector<Case> cases = {
      {{"check"}, "check /default/keys|https://mgr.test/reved/endpoint|"},
      {{"-p", "/k", "check"}, "check /k|https://mgr.test/reved/endpoint|"},
      {{"check", "-p", "/k"}, "check /k|https://mgr.test/reved/endpoint|"},
      {{"check", "-p/k"}, "check /k|https://mgr.test/reved/endpoint|"},
      {{"check", "--key-path=/k"}, "check /k|https://mgr.test/reved/endpoint|"},
      {{"check", "--key-path="}, "check |https://mgr.test/reved/endpoint|"},
      {{"check", "-p", "/a", "--key-path", "/b"}, "check /b|https://mgr.test/reved/endpoint|"},
      {{"check", "extra", "words", "-p", "/k"}, "check /k|https://mgr.test/reved/endpoint|"},
      {{"check", "--", "-p", "/k"}, "check /default/keys|https://mgr.test/reved/endpoint|"},
      {{"register"}, "register /default/keys|https://mgr.test/reved/endpoint|"},
      {{"-r", "0xabc", "-e", "http://x", "register"}, "register /default/keys|http://x|0xabc"},
      {{"start", "-e=http://y", "-p", "/k"}, "start /k|http://y|"},
  };
  for (const auto& c : cases) {
    Harness h;
    EXPECT_EQ(h.run(c.args), 0) << testing::PrintToString(c.args);
    EXPECT_EQ(h.calls, std::vector<std::string>{c.call}) << testing::PrintToString(c.args);
    EXPECT_EQ(h.out.str(), "");
    EXPECT_EQ(h.err.str(), "");
  }
}

TEST(Execute, TheActionsStatusIsTheExitStatus) {
  Harness h;
  h.actionStatus = 1;
  EXPECT_EQ(h.run({"check"}), 1);
  EXPECT_EQ(h.out.str(), "");
  EXPECT_EQ(h.err.str(), "");
}

TEST(Execute, HelpInsteadOfTheAction) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> helpOf;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"-p", "/k"}, {}},
      {{"--key-path="}, {}},
      {{"-h"}, {}},
      {{"--help"}, {}},
      {{"-", ""}, {}},
      {{"--", "check"}, {}},
      {{"start", "-h"}, {"start"}},
      {{"-h", "start"}, {"start"}},
      {{"--help", "check", "-p", "/k"}, {"check"}},
      {{"register", "-hp", "/k"}, {"register"}},
      {{"help"}, {}},
      {{"help", "start"}, {"start"}},
      {{"help", "start", "extra"}, {"start"}},
      {{"help", "-p", "/k", "check"}, {"check"}},
      {{"help", "help"}, {"help"}},
      {{"help", "-h"}, {"help"}},
      {{"help", "completion", "zsh"}, {"completion", "zsh"}},
      {{"completion"}, {"completion"}},
      {{"completion", "fish", "--help"}, {"completion", "fish"}},
  };
  for (const auto& c : cases) {
    Harness h;
    EXPECT_EQ(h.run(c.args), 0) << testing::PrintToString(c.args);
    EXPECT_TRUE(h.calls.empty()) << testing::PrintToString(c.args);
    EXPECT_EQ(h.out.str(), helpText(*findCommand(*h.root, c.helpOf).command))
        << testing::PrintToString(c.args);
    EXPECT_EQ(h.err.str(), "") << testing::PrintToString(c.args);
  }
  // --help=false leaves the command to run.
  Harness h;
  EXPECT_EQ(h.run({"check", "--help=false"}), 0);
  EXPECT_EQ(h.calls.size(), 1u);
}

TEST(Execute, UnknownCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"regster"},
       "unknown command \"regster\" for \"zelk_agent\"\n\nDid you mean this?\n\tregister\n"},
      {{"sta"}, "unknown command \"sta\" for \"zelk_agent\"\n\nDid you mean this?\n\tstart\n"},
      {{"-p", "/k", "nosuch", "--foo"}, "unknown command \"nosuch\" for \"zelk_agent\""},
      {{"START"}, "unknown command \"START\" for \"zelk_agent\"\n\nDid you mean this?\n\tstart\n"},
  };
  for (const auto& c : cases) {
    Harness h;
    EXPECT_EQ(h.run(c.args), 1);
    EXPECT_TRUE(h.calls.empty());
    EXPECT_EQ(h.err.str(), "Error: " + c.message + "\nRun 'zelk_agent --help' for usage.\n");
    EXPECT_EQ(h.out.str(), c.message + "\n");
  }
  // Below the root, the command that has the subcommands is named.
  Harness h;
  EXPECT_EQ(h.run({"completion", "bashh"}), 1);
  EXPECT_EQ(h.err.str(),
            "Error: unknown command \"bashh\" for \"zelk_agent completion\"\n\n"
            "Did you mean this?\n\tbash\n\n"
            "Run 'zelk_agent completion --help' for usage.\n");
}

TEST(Execute, FlagErrorsShowTheUsageOfTheSelectedCommand) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> usageOf;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"start", "--foo"}, {"start"}, "unknown flag: --foo"},
      {{"--foo", "start"}, {"start"}, "unknown flag: --foo"},
      {{"check", "-p"}, {"check"}, "flag needs an argument: 'p' in -p"},
      {{"check", "--key-path"}, {"check"}, "flag needs an argument: --key-path"},
      {{"register", "-x"}, {"register"}, "unknown shorthand flag: 'x' in -x"},
      {{"---x"}, {}, "bad flag syntax: ---x"},
      {{"--=p", "check"}, {"check"}, "bad flag syntax: --=p"},
      {{"start", "--help", "--foo"}, {"start"}, "unknown flag: --foo"},
      {{"help", "--foo"}, {"help"}, "unknown flag: --foo"},
      {{"check", "--no-descriptions"}, {"check"}, "unknown flag: --no-descriptions"},
  };
  for (const auto& c : cases) {
    Harness h;
    EXPECT_EQ(h.run(c.args), 1) << testing::PrintToString(c.args);
    EXPECT_TRUE(h.calls.empty());
    EXPECT_EQ(h.err.str(), "Error: " + c.message + "\n" + h.usageOf(c.usageOf) + "\n")
        << testing::PrintToString(c.args);
    EXPECT_EQ(h.out.str(), c.message + "\n");
  }
}

TEST(Execute, UnknownHelpTopic) {
  Harness h;
  EXPECT_EQ(h.run({"help", "nosuch", "more"}), 0);
  EXPECT_EQ(h.out.str(), "");
  EXPECT_EQ(h.err.str(), "Unknown help topic [`nosuch` `more`]\n" + h.usageOf({}));

  Harness sub;
  EXPECT_EQ(sub.run({"help", "completion", "bsh"}), 0);
  EXPECT_EQ(sub.err.str(), "Unknown help topic [`completion` `bsh`]\n" + sub.usageOf({}));
}

TEST(Execute, CompletionCommandsWriteScripts) {
  Harness h;
  EXPECT_EQ(h.run({"completion", "bash"}), 0);
  EXPECT_NE(h.out.str().find("complete -F __zelk_agent_complete zelk_agent zelk-agent\n"),
            std::string::npos);
  EXPECT_NE(h.out.str().find(" __complete "), std::string::npos);

  Harness noDesc;
  EXPECT_EQ(noDesc.run({"completion", "--no-descriptions", "zsh"}), 0);
  EXPECT_TRUE(noDesc.out.str().starts_with("#compdef zelk_agent zelk-agent\n"));
  EXPECT_NE(noDesc.out.str().find(" __completeNoDesc "), std::string::npos);
  EXPECT_EQ(noDesc.out.str().find(" __complete "), std::string::npos);
}

TEST(Execute, HiddenCompleteCommandTakesItsWordsRaw) {
  Harness h;
  EXPECT_EQ(h.run({"__complete", "check", "--key"}), 0);
  EXPECT_EQ(h.out.str(), "--key-path\tPath to store the ECDSA keys\n:0\n");
  EXPECT_TRUE(h.calls.empty());
  // "-p" after the hidden command is a word to complete, not a flag.
  EXPECT_EQ(h.settings.keyPath, "/default/keys");
}

}  // namespace
}  // namespace cmd
