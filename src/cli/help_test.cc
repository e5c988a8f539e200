#include "cli/help.h"

#include <gtest/gtest.h>

#include "cli/parse.h"
#include "cli/test_program.h"

namespace cli {
namespace {

using testkit::Kiln;

constexpr const char kKilnGlobalFlags[] =
    "Global Flags:\n"
    "  -c, --config string    config file (default \"/etc/kiln.conf\")\n"
    "  -v, --verbose          say more\n"
    "  -w, --workdir string   work folder\n";

// A group without an action: its commands, its flags (the persistent ones
// among them) and the pointer to the commands' help; the long text first.
TEST(HelpText, RootOfAProgram) {
  Kiln k;
  EXPECT_EQ(helpText(k.root),
            "kiln fires pottery by a schedule\n"
            "and tells how the firing goes.\n"
            "\n"
            "Usage:\n"
            "  kiln [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  fire        Fire the pieces\n"
            "  help        Help about any command\n"
            "  schedule    Manage firing schedules\n"
            "  status      Show the kiln's state\n"
            "\n"
            "Flags:\n"
            "  -c, --config string    config file (default \"/etc/kiln.conf\")\n"
            "  -h, --help             help for kiln\n"
            "  -v, --verbose          say more\n"
            "  -w, --workdir string   work folder\n"
            "\n"
            "Use \"kiln [command] --help\" for more information about a command.\n");
}

// A command with an action: its use line, its own flags, then the flags it
// inherits, each section in its own columns.
TEST(HelpText, CommandWithLocalAndInheritedFlags) {
  Kiln k;
  EXPECT_EQ(helpText(*k.fire),
            std::string("Fire the pieces\n"
                        "\n"
                        "Usage:\n"
                        "  kiln fire [piece...] [flags]\n"
                        "\n"
                        "Flags:\n"
                        "  -n, --dry-run        show the plan only\n"
                        "      --glaze string   glaze to use\n"
                        "  -h, --help           help for fire\n"
                        "  -t, --temp string    peak temperature (default \"1200\")\n"
                        "\n") +
                kKilnGlobalFlags);
}

TEST(HelpText, NestedGroupAndItsCommand) {
  Kiln k;
  EXPECT_EQ(helpText(*k.schedule),
            std::string("Manage firing schedules\n"
                        "\n"
                        "Usage:\n"
                        "  kiln schedule [command]\n"
                        "\n"
                        "Available Commands:\n"
                        "  add         Add a firing\n"
                        "  list        List the firings\n"
                        "\n"
                        "Flags:\n"
                        "  -h, --help   help for schedule\n"
                        "\n") +
                kKilnGlobalFlags +
                "\n"
                "Use \"kiln schedule [command] --help\" for more information about a command.\n");
  EXPECT_EQ(helpText(*k.add), std::string("Add a firing\n"
                                          "\n"
                                          "Usage:\n"
                                          "  kiln schedule add <when> [flags]\n"
                                          "\n"
                                          "Flags:\n"
                                          "  -h, --help            help for add\n"
                                          "  -r, --repeat string   how often (default \"never\")\n"
                                          "\n") +
                                  kKilnGlobalFlags);
}

TEST(HelpText, NamesLongerThanTheMinimumWidenTheColumn) {
  Command root("tool", "");
  root.add(std::make_unique<Command>("a", "first", [](Invocation&) { return 0; }));
  root.add(std::make_unique<Command>("averyverylongname", "second", [](Invocation&) { return 0; }));
  auto& hidden = root.add(
      std::make_unique<Command>("an-even-longer-hidden-name", "", [](Invocation&) { return 0; }));
  hidden.setHidden(true);
  EXPECT_NE(usageText(root).find("Available Commands:\n"
                                 "  a                 first\n"
                                 "  averyverylongname second\n"),
            std::string::npos)
      << usageText(root);
}

TEST(FlagLines, ColumnsDefaultsAndEscapes) {
  std::string path = "C:\\keys \"x\"";
  std::string empty;
  std::string twoLines;
  Command c("tool", "");
  c.addStringFlag("path", 0, "where", &path);
  c.addStringFlag("empty", 'e', "nothing shown", &empty);
  c.addStringFlag("two", 't', "first line\nsecond line", &twoLines);
  c.addBoolFlag("verbose", 'v', "more output");
  EXPECT_EQ(flagLines(c.localFlags()),
            "  -e, --empty string   nothing shown\n"
            "  -h, --help           help for tool\n"
            "      --path string    where (default \"C:\\\\keys \\\"x\\\"\")\n"
            "  -t, --two string     first line\n"
            "                       second line\n"
            "  -v, --verbose        more output\n");
}

}  // namespace
}  // namespace cli
