/*
 * Checks the exact help and usage text of the program's command tree. Each test builds the tree
 * with buildRootCommand from fixed settings and finds commands by path with findCommand. It then
 * compares the output of helpText, usageText or useLine with whole screens written out here. The
 * screens fix the layout: names padded to one column, flags aligned with their defaults quoted,
 * hidden commands left out, and the global flags repeated under every subcommand.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include "cli/parse.h"
#include "cmd/cli_root.h"

namespace cmd {
namespace {

using namespace cli;

// The program's own tree with fixed defaults, so that whole screens can be
// written out here.
struct RootTree {
  // The key path and endpoint come back as the quoted defaults in the flag lines, so kGlobalFlags
  // and the root screen must change with them. The empty third value matches the reward-address
  // line having no default part.
  Settings settings{"/opt/korvanet/zelk-agent/keys", "https://mgr.test/reved/endpoint", ""};
  // Members are initialised in declaration order, so settings must stay above root, which reads
  // it.
  std::unique_ptr<Command> root = buildRootCommand(settings, {});

  const Command& find(const std::vector<std::string>& path) {
    // Dereferences the result without a check, so every path used in these tests must name a
    // command that exists in the tree.
    return *findCommand(*root, path).command;
  }
};

// The block that ends each subcommand screen: the root's flags without --help, in the same column
// widths as on the root screen.
constexpr const char kGlobalFlags[] =
    "Global Flags:\n"
    "  -p, --key-path string         Path to store the ECDSA keys (default "
    "\"/opt/korvanet/zelk-agent/keys\")\n"
    "  -e, --mgr-endpoint string     management platform endpoint (default "
    "\"https://mgr.test/reved/endpoint\")\n"
    "  -r, --reward-address string   reward address\n";

TEST(HelpText, RootScreen) {
  RootTree t;
  // Command names are padded to the longest visible one, completion at 10 characters, plus two
  // spaces; so check (5) is followed by 7 spaces.
  EXPECT_EQ(helpText(*t.root),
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
            "  -h, --help                    help for zelk_agent\n"
            "  -p, --key-path string         Path to store the ECDSA keys (default "
            "\"/opt/korvanet/zelk-agent/keys\")\n"
            "  -e, --mgr-endpoint string     management platform endpoint (default "
            "\"https://mgr.test/reved/endpoint\")\n"
            "  -r, --reward-address string   reward address\n"
            "\n"
            "Use \"zelk_agent [command] --help\" for more information about a command.\n");
}

TEST(HelpText, CommandScreens) {
  RootTree t;
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"register", "Register zelk agent"},
      {"check", "Check the dependencies"},
      {"start", "Start zelk agent"},
  };
  for (const auto& [name, shortText] : commands) {
    // A subcommand screen opens with its short text and a blank line, and lists only its own
    // --help under Flags. Its column is narrower (three spaces) because it is aligned only with
    // that flag, and the global flags follow as their own block.
    EXPECT_EQ(helpText(t.find({name})), shortText + "\n\n" +
                                            "Usage:\n"
                                            "  zelk_agent " +
                                            name +
                                            " [flags]\n"
                                            "\n"
                                            "Flags:\n"
                                            "  -h, --help   help for " +
                                            name +
                                            "\n"
                                            "\n" +
                                            kGlobalFlags);
  }
}

TEST(HelpText, HelpAndCompletionScreens) {
  RootTree t;
  // The help command shows its long text in place of a short one, and its usage line carries
  // [command] before [flags].
  EXPECT_EQ(helpText(t.find({"help"})),
            std::string("Help provides help for any command in the application.\n"
                        "Simply type zelk_agent help [path to command] for full details.\n"
                        "\n"
                        "Usage:\n"
                        "  zelk_agent help [command] [flags]\n"
                        "\n"
                        "Flags:\n"
                        "  -h, --help   help for help\n"
                        "\n") +
                kGlobalFlags);

  // usageText leaves out the opening text. Completion has subcommands, so it gets Available
  // Commands and the closing hint about [command] --help.
  const std::string completion = usageText(t.find({"completion"}));
  EXPECT_EQ(completion,
            std::string("Usage:\n"
                        "  zelk_agent completion [command]\n"
                        "\n"
                        "Available Commands:\n"
                        "  bash        Generate the autocompletion script for bash\n"
                        "  fish        Generate the autocompletion script for fish\n"
                        "  powershell  Generate the autocompletion script for powershell\n"
                        "  zsh         Generate the autocompletion script for zsh\n"
                        "\n"
                        "Flags:\n"
                        "  -h, --help   help for completion\n"
                        "\n") +
                kGlobalFlags +
                "\n"
                "Use \"zelk_agent completion [command] --help\" for more information about a "
                "command.\n");

  // Only the start is compared, so whatever follows the flags block may vary; the longer
  // --no-descriptions flag widens the column for --help.
  const std::string bash = usageText(t.find({"completion", "bash"}));
  EXPECT_TRUE(
      bash.starts_with("Usage:\n"
                       "  zelk_agent completion bash [flags]\n"
                       "\n"
                       "Flags:\n"
                       "  -h, --help              help for bash\n"
                       "      --no-descriptions   disable completion descriptions\n"
                       "\n"))
      << bash;
}

TEST(HelpText, HiddenCommandsStayOutOfHelp) {
  RootTree t;
  // Hidden commands are absent from the root screen but can still be found by path.
  EXPECT_EQ(helpText(*t.root).find("__complete"), std::string::npos);
  // They exist all the same.
  EXPECT_EQ(t.find({"__complete"}).name(), "__complete");
  EXPECT_EQ(t.find({"__completeNoDesc"}).name(), "__completeNoDesc");
}

TEST(UseLine, PathAndFlags) {
  RootTree t;
  EXPECT_EQ(useLine(t.find({"start"})), "zelk_agent start [flags]");
  // help's use string adds [command] ahead of the [flags] that every command gets.
  EXPECT_EQ(useLine(t.find({"help"})), "zelk_agent help [command] [flags]");
  Command root("tool", "");
  Command& sub = root.add(std::make_unique<Command>("run [flags] FILE", ""));
  // A use string that already contains [flags] keeps it where it is written and gets no second
  // one; the parent's name is put in front.
  EXPECT_EQ(useLine(sub), "tool run [flags] FILE");
}

}  // namespace
}  // namespace cmd
