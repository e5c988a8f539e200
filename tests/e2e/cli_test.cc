// The command line as the user sees it: the built agent is run with
// arguments and its streams and exit status compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/build_config.h"
#include "tests/support/run_agent.h"

namespace {

using testsupport::runAgent;
using testsupport::RunOutput;
using testsupport::TempDir;

const std::string kEndpoint = std::string("https://") + buildcfg::kMgrHost + "/reved/endpoint";

const std::string kFlagLines =
    "  -p, --key-path string         Path to store the ECDSA keys (default "
    "\"/opt/korvanet/zelk-agent/keys\")\n"
    "  -e, --mgr-endpoint string     management platform endpoint (default \"" +
    kEndpoint +
    "\")\n"
    "  -r, --reward-address string   reward address\n";

const std::string kRootUsage =
    "Usage:\n"
    "  zelk_agent [command]\n"
    "\n"
    "Available Commands:\n"
    "  check       Check the dependencies\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  help        Help about any command\n"
    "  register    Register zelk agent\n"
    "  start       Start zelk agent\n"
    "\n"
    "Flags:\n"
    "  -h, --help                    help for zelk_agent\n" +
    kFlagLines +
    "\n"
    "Use \"zelk_agent [command] --help\" for more information about a command.\n";

// The usage text of a command of the root; `use` is its use text when that
// says more than its name.
std::string commandUsage(const std::string& name, const std::string& use = "") {
  return "Usage:\n"
         "  zelk_agent " +
         (use.empty() ? name : use) +
         " [flags]\n"
         "\n"
         "Flags:\n"
         "  -h, --help   help for " +
         name +
         "\n"
         "\n"
         "Global Flags:\n" +
         kFlagLines;
}

std::string show(const std::vector<std::string>& args) { return testing::PrintToString(args); }

TEST(CommandLine, RootHelp) {
  TempDir dir;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--help"}, {"-h"}, {"help"}, {"-p", dir.path()}, {"--key-path="}}) {
    const RunOutput r = runAgent(args);
    EXPECT_EQ(r.status, 0) << show(args);
    EXPECT_EQ(r.out, kRootUsage) << show(args);
    EXPECT_EQ(r.err, "") << show(args);
  }
}

TEST(CommandLine, CommandHelp) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"help", "start"}, "Start zelk agent\n\n" + commandUsage("start")},
      {{"start", "--help"}, "Start zelk agent\n\n" + commandUsage("start")},
      {{"check", "-h", "extra"}, "Check the dependencies\n\n" + commandUsage("check")},
      {{"-h", "register"}, "Register zelk agent\n\n" + commandUsage("register")},
      {{"help", "help"},
       "Help provides help for any command in the application.\n"
       "Simply type zelk_agent help [path to command] for full details.\n\n" +
           commandUsage("help", "help [command]")},
  };
  for (const auto& [args, want] : cases) {
    const RunOutput r = runAgent(args);
    EXPECT_EQ(r.status, 0) << show(args);
    EXPECT_EQ(r.out, want) << show(args);
    EXPECT_EQ(r.err, "") << show(args);
  }
}

TEST(CommandLine, UnknownHelpTopicIsNotAnError) {
  const RunOutput r = runAgent({"help", "nosuch"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unknown help topic [`nosuch`]\n" + kRootUsage);
}

TEST(CommandLine, UnknownCommand) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"regster",
       "unknown command \"regster\" for \"zelk_agent\"\n\nDid you mean this?\n\tregister\n"},
      {"sta", "unknown command \"sta\" for \"zelk_agent\"\n\nDid you mean this?\n\tstart\n"},
      {"bogus", "unknown command \"bogus\" for \"zelk_agent\""},
  };
  for (const auto& [word, message] : cases) {
    const RunOutput r = runAgent({word});
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.err, "Error: " + message + "\nRun 'zelk_agent --help' for usage.\n") << word;
    EXPECT_EQ(r.out, message + "\n") << word;
  }
}

TEST(CommandLine, FlagErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string usage;
  };
  const std::vector<Case> cases = {
      {{"start", "--foo"}, "unknown flag: --foo", commandUsage("start")},
      {{"check", "-p"}, "flag needs an argument: 'p' in -p", commandUsage("check")},
      {{"check", "--key-path"}, "flag needs an argument: --key-path", commandUsage("check")},
      {{"register", "-x"}, "unknown shorthand flag: 'x' in -x", commandUsage("register")},
      {{"---x"}, "bad flag syntax: ---x", kRootUsage},
  };
  for (const auto& c : cases) {
    const RunOutput r = runAgent(c.args);
    EXPECT_EQ(r.status, 1) << show(c.args);
    EXPECT_EQ(r.err, "Error: " + c.message + "\n" + c.usage + "\n") << show(c.args);
    EXPECT_EQ(r.out, c.message + "\n") << show(c.args);
  }
}

// The key folder flag works before and after the command word, in every
// form, and extra words are ignored: each run sees the same folder.
TEST(CommandLine, KeyPathBeforeAndAfterTheCommandWord) {
  TempDir dir;
  const std::string& p = dir.path();
  const RunOutput first = runAgent({"-p", p, "check"});
  EXPECT_TRUE(first.status == 0 || first.status == 1) << first.status;
  EXPECT_EQ(first.err.find("Error:"), std::string::npos) << first.err;
  if (!first.out.empty()) {
    EXPECT_NE(first.out.find(p), std::string::npos) << first.out;
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"check", "-p", p},
           {"check", "--key-path", p},
           {"check", "--key-path=" + p},
           {"check", "-p" + p},
           {"check", "-p=" + p},
           {"--key-path", "/elsewhere", "check", "extra", "-p", p, "words"}}) {
    const RunOutput r = runAgent(args);
    EXPECT_EQ(r.status, first.status) << show(args);
    EXPECT_EQ(r.out, first.out) << show(args);
    EXPECT_EQ(r.err, first.err) << show(args);
  }
}

TEST(CommandLine, RootNameDoesNotDependOnTheExecutablesName) {
  const RunOutput r = runAgent({}, {.argv0 = "/some/where/other-name"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kRootUsage);
}

// The bash script is loaded into a real bash, whose completion function is
// then called the way bash calls it on <Tab>.
class BashCompletion : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"zelk_agent", "zelk-agent"}) {
      std::filesystem::create_symlink(ZELK_AGENT_EXE, bin_.file(name));
    }
    const RunOutput script = runAgent({"completion", "bash"});
    ASSERT_EQ(script.status, 0);
    ASSERT_EQ(script.err, "");
    std::ofstream(bin_.file("completion.bash")) << script.out;
    std::filesystem::create_directory(data_.file("keys-a"));
    std::filesystem::create_directory(data_.file("keys-b"));
    std::ofstream(data_.file("keys-file")) << "x";
  }

  // Runs `commands` in bash after loading the script; `comp LINE` prints the
  // completions for LINE (cursor at its end) sorted and separated by "|".
  RunOutput bash(const std::string& commands) {
    const std::string prelude =
        "source " + bin_.file("completion.bash") +
        " || exit 9\n"
        "comp() {\n"
        "  COMP_LINE=$1; COMP_POINT=${#COMP_LINE}\n"
        "  read -r -a COMP_WORDS <<< \"$COMP_LINE\"\n"
        "  [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
        "  COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=()\n"
        "  __zelk_agent_complete; show\n"
        "}\n"
        "show() { printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | paste -sd'|' -; }\n";
    return runAgent({"--noprofile", "--norc", "-c", prelude + commands},
                    {.pathPrefix = bin_.path(), .exe = "/bin/bash"});
  }

  TempDir bin_, data_;
};

TEST_F(BashCompletion, RegistersForTheRootName) {
  const RunOutput r = bash("complete -p zelk_agent");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "complete -F __zelk_agent_complete zelk_agent\n");
}

// The file users run is zelk-agent: after loading the script, <Tab> works
// for it just as for the root command's name.
TEST_F(BashCompletion, RegistersForTheExecutableNameToo) {
  const RunOutput r = bash(
      "complete -p zelk-agent\n"
      "comp 'zelk-agent st'\n"
      "comp 'zelk-agent check --k'\n"
      "comp 'zelk-agent -p /x re'\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "complete -F __zelk_agent_complete zelk-agent\n"
            "start\n"
            "--key-path\n"
            "register\n");
}

TEST_F(BashCompletion, CommandsAndFlags) {
  const RunOutput r = bash(
      "comp 'zelk_agent '\n"
      "comp 'zelk_agent st'\n"
      "comp 'zelk_agent c'\n"
      "comp 'zelk_agent -p /x re'\n"
      "comp 'zelk_agent check --k'\n"
      "comp 'zelk_agent check extra '\n"
      "comp 'zelk_agent completion '\n"
      "comp 'zelk_agent help completion f'\n"
      "comp 'zelk_agent __comp'\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "check  (Check the dependencies)|"
            "completion  (Generate the autocompletion script for the specified shell)|"
            "help  (Help about any command)|register  (Register zelk agent)|"
            "start  (Start zelk agent)\n"
            "start\n"
            "check  (Check the dependencies)|"
            "completion  (Generate the autocompletion script for the specified shell)\n"
            "register\n"
            "--key-path\n"
            "\n"
            "bash  (Generate the autocompletion script for bash)|"
            "fish  (Generate the autocompletion script for fish)|"
            "powershell  (Generate the autocompletion script for powershell)|"
            "zsh  (Generate the autocompletion script for zsh)\n"
            "fish\n"
            "\n");
}

TEST_F(BashCompletion, KeyFolderValuesAreFolders) {
  const std::string d = data_.path();
  const RunOutput r = bash("comp 'zelk_agent check -p " + d +
                           "/k'\n"
                           "comp 'zelk_agent --key-path " +
                           d +
                           "/keys-'\n"
                           // bash splits "--key-path=..." at "=" into three words.
                           "COMP_LINE='zelk_agent check --key-path=" +
                           d +
                           "/k'; COMP_POINT=${#COMP_LINE}\n"
                           "COMP_WORDS=(zelk_agent check --key-path = " +
                           d +
                           "/k); COMP_CWORD=4; COMPREPLY=()\n"
                           "__zelk_agent_complete; show\n"
                           "comp 'zelk_agent -e " +
                           d + "/k'\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string folders = d + "/keys-a|" + d + "/keys-b\n";
  EXPECT_EQ(r.out, folders + folders + folders + "\n");
}

TEST_F(BashCompletion, NoDescriptionsScript) {
  const RunOutput script = runAgent({"completion", "bash", "--no-descriptions"});
  ASSERT_EQ(script.status, 0);
  std::ofstream(bin_.file("completion.bash")) << script.out;
  const RunOutput r = bash("comp 'zelk_agent c'\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "check|completion\n");
}

}  // namespace

namespace {

// fish can list what it would complete, so its script is checked the same
// way when fish is installed.
TEST(FishCompletion, CommandsFlagsAndFolders) {
  if (!std::filesystem::exists("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed";
  TempDir bin, data;
  std::filesystem::create_symlink(ZELK_AGENT_EXE, bin.file("zelk_agent"));
  std::filesystem::create_symlink(ZELK_AGENT_EXE, bin.file("zelk-agent"));
  std::filesystem::create_directory(data.file("keys-a"));
  std::ofstream(data.file("keys-file")) << "x";
  const std::string d = data.path();
  const RunOutput r = runAgent({"--no-config", "-c",
                                "zelk_agent completion fish | source\n"
                                "complete -C 'zelk_agent st'\n"
                                "complete -C 'zelk_agent check --k'\n"
                                "complete -C 'zelk_agent check -p " +
                                    d +
                                    "/k'\n"
                                    "complete -C 'zelk_agent check --key-path=" +
                                    d +
                                    "/k'\n"
                                    "complete -C 'zelk-agent st'\n"
                                    "zelk_agent completion fish --no-descriptions | source\n"
                                    "complete -C 'zelk_agent c'\n"
                                    "complete -C 'zelk-agent c'\n"},
                               {.set = {{"HOME", bin.path()},
                                        {"XDG_CONFIG_HOME", bin.path()},
                                        {"XDG_DATA_HOME", bin.path()}},
                                .pathPrefix = bin.path(),
                                .exe = "/usr/bin/fish"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "start\tStart zelk agent\n"
            "--key-path\tPath to store the ECDSA keys\n" +
                d +
                "/keys-a/\tDirectory\n"
                "--key-path=" +
                d +
                "/keys-a/\tDirectory\n"
                "start\tStart zelk agent\n"
                "check\n"
                "completion\n"
                "check\n"
                "completion\n");
}

// zsh binds completion functions in $_comps, both when the script is
// sourced and when compinit reads its #compdef line from a file in $fpath.
TEST(ZshCompletion, BindsBothNames) {
  if (!std::filesystem::exists("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
  TempDir home, fpath;
  const RunOutput script = runAgent({"completion", "zsh"});
  ASSERT_EQ(script.status, 0);
  std::ofstream(fpath.file("_zelk_agent")) << script.out;
  const std::string show = "print -r -- \"${_comps[zelk_agent]}|${_comps[zelk-agent]}\"\n";
  const RunOutput r =
      runAgent({"-f", "-c",
                "fpath=(" + fpath.path() +
                    " $fpath)\n"
                    "autoload -U compinit && compinit -u -D\n" +
                    show +
                    "_comps=()\n"
                    "source " +
                    fpath.file("_zelk_agent") + "\n" + show},
               {.set = {{"HOME", home.path()}, {"ZDOTDIR", home.path()}}, .exe = "/usr/bin/zsh"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "_zelk_agent|_zelk_agent\n"
            "__zelk_agent_complete|__zelk_agent_complete\n");
}

}  // namespace
