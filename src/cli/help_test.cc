#include "cli/help.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(HelpText, NamesLongerThanTheMinimumWidenTheColumn) {
  Command root("tool", "");
  root.add(std::make_unique<Command>("a", "first", [](Invocation&) { return 0; }));
  root.add(std::make_unique<Command>("averyverylongname", "second", [](Invocation&) { return 0; }));
  auto& hidden = root.add(std::make_unique<Command>("an-even-longer-hidden-name", "", [](Invocation&) { return 0; }));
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
