/*
 * Checks the did-you-mean machinery for mistyped commands. editDistance is an edit distance that
 * ignores case, and suggestionsFor picks visible commands of the real tree by prefix or by
 * distance. suggestionParagraph then formats the result.
 */
#include "cli/suggest.h"

#include <gtest/gtest.h>

#include "cmd/cli_root.h"

namespace cmd {
namespace {

using namespace cli;

// Each pair is checked both ways round, so the distance must be symmetric. "strat" against "start"
// costs 2 (two substitutions), so a swap of neighbours counts as two edits.
TEST(EditDistance, Table) {
  const std::vector<std::tuple<std::string, std::string, size_t>> cases = {
      {"", "", 0},
      {"", "abc", 3},
      {"abc", "", 3},
      {"regster", "register", 1},
      {"strat", "start", 2},
      {"START", "start", 0},
      {"kitten", "sitting", 3},
      {"chek", "check", 1},
      {"xyz", "start", 5},
  };
  for (const auto& [a, b, want] : cases) {
    EXPECT_EQ(editDistance(a, b), want) << a << " / " << b;
    EXPECT_EQ(editDistance(b, a), want) << b << " / " << a;
  }
}

TEST(Suggestions, ProgramCommands) {
  Settings settings;
  auto root = buildRootCommand(settings, {});
  // "hlp" is one edit from help and "xyz" five from start, yet both give nothing: help is never
  // suggested, and five edits is too far.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"regster", {"register"}},
      {"sta", {"start"}},
      {"strat", {"start"}},
      {"REG", {"register"}},           // prefix, case ignored
      {"Chck", {"check"}},             // distance, case ignored
      {"c", {"check", "completion"}},  // prefix of both
      {"hel", {}},                     // help is never suggested
      {"hlp", {}},
      {"__comp", {}},  // nor are hidden commands
      {"xyz", {}},
  };
  for (const auto& [typed, want] : cases) {
    EXPECT_EQ(suggestionsFor(*root, typed), want) << typed;
  }
}

TEST(Suggestions, Paragraph) {
  // An empty list gives an empty string; otherwise two newlines, the heading, then one
  // tab-indented line per name.
  EXPECT_EQ(suggestionParagraph({}), "");
  EXPECT_EQ(suggestionParagraph({"register"}), "\n\nDid you mean this?\n\tregister\n");
  EXPECT_EQ(suggestionParagraph({"check", "completion"}),
            "\n\nDid you mean this?\n\tcheck\n\tcompletion\n");
}

}  // namespace
}  // namespace cmd
