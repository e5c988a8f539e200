#include "cli/complete.h"

#include "cli/parse.h"

namespace cli {
namespace {

Completion valueCompletion(const Flag* flag) {
  Completion c;
  if (flag != nullptr && flag->hint == ValueHint::kFolder) c.kind = CompletionKind::kFolders;
  return c;
}

void offerCommands(const Command& command, const std::string& current, Completion& out) {
  for (const Command* c : command.visibleChildren()) {
    if (c->name().starts_with(current)) out.candidates.push_back({c->name(), c->shortText()});
  }
}

Completion flagCompletion(const Command& command, const std::string& current) {
  if (current.starts_with("--")) {
    if (const size_t eq = current.find('='); eq != std::string::npos) {
      return valueCompletion(command.findFlag(current.substr(2, eq - 2)));
    }
  } else if (current.size() >= 3 && current[2] == '=') {
    return valueCompletion(command.findShorthand(current[1]));
  }
  Completion out;
  for (const Flag* f : command.allFlags()) {
    const std::string longForm = "--" + f->name;
    if (longForm.starts_with(current)) out.candidates.push_back({longForm, f->usage});
    if (f->shorthand != 0) {
      const std::string shortForm = std::string("-") + f->shorthand;
      if (shortForm.starts_with(current)) out.candidates.push_back({shortForm, f->usage});
    }
  }
  return out;
}

}  // namespace

Completion completeWords(Command& root, const std::vector<std::string>& words) {
  const std::string current = words.empty() ? std::string() : words.back();
  const std::vector<std::string> before(words.begin(),
                                        words.empty() ? words.end() : words.end() - 1);

  const Found found = findCommand(root, before);
  const Command& command = *found.command;
  Completion out;
  if (command.flagParsingDisabled()) return out;
  const Scan scan = *scanArgs(command, found.rest, false);
  if (scan.pending != nullptr) return valueCompletion(scan.pending);
  if (!scan.dash && current.starts_with("-")) return flagCompletion(command, current);

  if (command.parent() == &root && command.name() == "help") {
    // "help" takes a command path: offer the subcommands of what it names.
    std::vector<std::string> path;
    for (size_t i : scan.words) path.push_back(found.rest[i]);
    const Found target = findCommand(root, path);
    const Scan rest = *scanArgs(*target.command, target.rest, false);
    if (!firstCommandWord(rest, target.rest)) offerCommands(*target.command, current, out);
    return out;
  }
  if (command.hasChildren() && !firstCommandWord(scan, found.rest)) {
    offerCommands(command, current, out);
  }
  return out;
}

std::string formatCompletion(const Completion& completion, bool descriptions) {
  std::string out;
  for (const Candidate& c : completion.candidates) {
    out += c.word;
    if (descriptions && !c.description.empty()) {
      out += '\t';
      out += c.description.substr(0, c.description.find('\n'));
    }
    out += '\n';
  }
  out += ":" + std::to_string(static_cast<int>(completion.kind)) + "\n";
  return out;
}

}  // namespace cli
