#include "cli/help.h"

#include <algorithm>

#include <fmt/format.h>

#include "cli/quote.h"

namespace cli {
namespace {

// Command names are padded to at least this width in "Available Commands:".
constexpr size_t kMinNamePadding = 11;

std::string trimRight(std::string s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r'))
    s.pop_back();
  return s;
}

std::string flagPart(const Flag& flag) {
  std::string part = flag.shorthand != 0 ? fmt::format("  -{}, --{}", flag.shorthand, flag.name)
                                         : fmt::format("      --{}", flag.name);
  if (!flag.isBool) part += " string";
  return part;
}

std::string commandLines(const Command& command) {
  const auto children = command.visibleChildren();
  size_t width = kMinNamePadding;
  for (const Command* c : children) width = std::max(width, c->name().size());
  std::string out;
  for (const Command* c : children) {
    out += fmt::format("  {:<{}} {}\n", c->name(), width, c->shortText());
  }
  return out;
}

}  // namespace

std::string flagLines(const std::vector<const Flag*>& flags) {
  size_t width = 0;
  for (const Flag* f : flags) width = std::max(width, flagPart(*f).size());
  std::string out;
  for (const Flag* f : flags) {
    const std::string part = flagPart(*f);
    std::string line = part + std::string(width - part.size() + 3, ' ');
    // A help text of several lines keeps its column.
    for (char c : f->usage) {
      line += c;
      if (c == '\n') line += std::string(width + 3, ' ');
    }
    if (!f->isBool && !f->defaultValue.empty()) {
      line += " (default " + quoteEscapingInvisible(f->defaultValue) + ")";
    }
    out += line + "\n";
  }
  return out;
}

std::string useLine(const Command& command) {
  std::string line =
      command.parent() != nullptr ? command.parent()->path() + " " + command.use() : command.use();
  if (!command.allFlags().empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string usageText(const Command& command) {
  const bool hasCommands = !command.visibleChildren().empty();
  std::vector<std::string> sections;

  std::string usage = "Usage:";
  if (command.runnable()) usage += "\n  " + useLine(command);
  if (hasCommands) usage += "\n  " + command.path() + " [command]";
  sections.push_back(usage);

  if (hasCommands) sections.push_back("Available Commands:\n" + trimRight(commandLines(command)));
  if (auto local = command.localFlags(); !local.empty()) {
    sections.push_back("Flags:\n" + trimRight(flagLines(local)));
  }
  if (auto inherited = command.inheritedFlags(); !inherited.empty()) {
    sections.push_back("Global Flags:\n" + trimRight(flagLines(inherited)));
  }
  if (hasCommands) {
    sections.push_back(fmt::format(
        "Use \"{} [command] --help\" for more information about a command.", command.path()));
  }

  std::string out;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += sections[i];
  }
  return out + "\n";
}

std::string helpText(const Command& command) {
  const std::string& text = command.longText().empty() ? command.shortText() : command.longText();
  std::string out;
  if (!text.empty()) out = trimRight(text) + "\n\n";
  return out + usageText(command);
}

}  // namespace cli
