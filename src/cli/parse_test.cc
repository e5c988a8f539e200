#include "cli/parse.h"

#include <gtest/gtest.h>

#include <map>

namespace cli {
namespace {

// root (persistent -p/--key-path, -e/--mgr-endpoint) with "check" and a
// hidden "__raw" that takes its words untouched.
struct Tree {
  std::string keyPath = "/default";
  std::string endpoint;
  Command root{"root", ""};
  Command* check = nullptr;
  Command* raw = nullptr;

  Tree() {
    root.addPersistentStringFlag("key-path", 'p', "keys", &keyPath);
    root.addPersistentStringFlag("mgr-endpoint", 'e', "endpoint", &endpoint);
    check = &root.add(std::make_unique<Command>("check", "Check", [](Invocation&) { return 0; }));
    raw = &root.add(std::make_unique<Command>("__raw", "", [](Invocation&) { return 0; }));
    raw->setHidden(true);
    raw->disableFlagParsing();
  }
};

// The flag values of a scan as "name=value" in order, then the plain words.
std::string describe(const Scan& scan, const std::vector<std::string>& args) {
  std::string out;
  for (const auto& v : scan.values) out += v.flag->name + "=" + v.value + " ";
  out += "|";
  for (size_t i : scan.words) out += " " + args[i];
  if (scan.dash) out += " --";
  return out;
}

TEST(ScanArgs, FlagFormsAndWords) {
  Tree t;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-p", "DIR"}, "key-path=DIR |"},
      {{"-pDIR"}, "key-path=DIR |"},
      {{"-p=DIR"}, "key-path=DIR |"},
      {{"--key-path", "DIR"}, "key-path=DIR |"},
      {{"--key-path=DIR"}, "key-path=DIR |"},
      {{"--key-path="}, "key-path= |"},
      {{"-p="}, "key-path= |"},
      {{"--key-path=a=b"}, "key-path=a=b |"},
      // The next argument is the value even when it looks like a flag.
      {{"-p", "--foo"}, "key-path=--foo |"},
      {{"-p", "a", "-p", "b"}, "key-path=a key-path=b |"},
      {{"-hp", "DIR"}, "help=true key-path=DIR |"},
      {{"-hpDIR"}, "help=true key-path=DIR |"},
      {{"--help=false"}, "help=false |"},
      {{"-h=1"}, "help=true |"},
      {{"x", "-p", "DIR", "y"}, "key-path=DIR | x y"},
      {{"-", "", "x"}, "| -  x"},
      {{"a", "--", "-p", "--bogus"}, "| a --"},
  };
  for (const auto& [args, want] : cases) {
    auto scan = scanArgs(*t.check, args, true);
    ASSERT_TRUE(scan) << args[0] << ": " << scan.error().text();
    EXPECT_EQ(describe(*scan, args), want) << args[0];
  }
}

TEST(ScanArgs, ErrorsAreTheUsersMessages) {
  Tree t;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--foo"}, "unknown flag: --foo"},
      {{"--foo=1"}, "unknown flag: --foo"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-hxy"}, "unknown shorthand flag: 'x' in -xy"},
      {{"-\x01"}, "unknown shorthand flag: '\\x01' in -\x01"},
      {{"-'"}, "unknown shorthand flag: '\\'' in -'"},
      {{"--key-path"}, "flag needs an argument: --key-path"},
      {{"x", "-p"}, "flag needs an argument: 'p' in -p"},
      {{"-hp"}, "flag needs an argument: 'p' in -p"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--help=maybe"},
       "invalid argument \"maybe\" for \"-h, --help\" flag: parsing \"maybe\": invalid syntax"},
      // The first problem wins.
      {{"--foo", "---x"}, "unknown flag: --foo"},
  };
  for (const auto& [args, want] : cases) {
    auto scan = scanArgs(*t.check, args, true);
    ASSERT_FALSE(scan) << args[0];
    EXPECT_EQ(scan.error().text(), want);
  }
}

TEST(ScanArgs, LenientScanSkipsProblemsAndKeepsTheWaitingFlag) {
  Tree t;
  const std::vector<std::string> args = {"--foo", "check", "-xp", "---y", "w", "-p"};
  auto scan = scanArgs(t.root, args, false);
  ASSERT_TRUE(scan);
  EXPECT_EQ(describe(*scan, args), "| check w");
  ASSERT_NE(scan->pending, nullptr);
  EXPECT_EQ(scan->pending->name, "key-path");
}

TEST(FindCommand, CommandWordAmongFlags) {
  Tree t;
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::vector<std::string> rest;
  };
  const std::vector<Case> cases = {
      {{}, "root", {}},
      {{"check"}, "check", {}},
      {{"-p", "DIR", "check", "extra"}, "check", {"-p", "DIR", "extra"}},
      {{"check", "-p", "DIR"}, "check", {"-p", "DIR"}},
      {{"-pDIR", "check"}, "check", {"-pDIR"}},
      // "check" is the value of -p here, not a command word.
      {{"-p", "check"}, "root", {"-p", "check"}},
      {{"-h", "check"}, "check", {"-h"}},
      {{"-", "", "check"}, "check", {"-", ""}},
      {{"--", "check"}, "root", {"--", "check"}},
      {{"chk"}, "root", {"chk"}},
      {{"Check"}, "root", {"Check"}},
      {{"__raw", "-p", "--x"}, "__raw", {"-p", "--x"}},
  };
  for (const auto& c : cases) {
    const Found f = findCommand(t.root, c.args);
    EXPECT_EQ(f.command->name(), c.command) << testing::PrintToString(c.args);
    EXPECT_EQ(f.rest, c.rest) << testing::PrintToString(c.args);
  }
}

TEST(FlagLookup, PersistentFlagsReachDescendantsAndNearerFlagsWin) {
  Tree t;
  std::string own;
  Command& sub = t.check->add(std::make_unique<Command>("sub", ""));
  sub.addStringFlag("key-path", 'k', "own keys", &own);
  EXPECT_EQ(t.check->findFlag("key-path")->target, &t.keyPath);
  EXPECT_EQ(sub.findFlag("key-path")->target, &own);
  EXPECT_EQ(sub.findShorthand('e')->target, &t.endpoint);
  // The shadowed flag's letter goes with it.
  EXPECT_EQ(sub.findShorthand('p'), nullptr);
  EXPECT_EQ(sub.findShorthand('k')->target, &own);
  // A local flag of a parent that is not persistent stays there.
  t.check->addBoolFlag("local", 'l', "");
  EXPECT_EQ(sub.findFlag("local"), nullptr);
  EXPECT_EQ(sub.findFlag("help")->usage, "help for sub");
}

TEST(ParseBool, AcceptedSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(parseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_EQ(parseBool(f), false) << f;
  for (const char* bad : {"", "yes", "tRUE", "2"}) EXPECT_EQ(parseBool(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace cli
