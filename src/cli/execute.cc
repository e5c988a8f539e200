#include "cli/execute.h"

#include <fmt/format.h>

#include "cli/help.h"
#include "cli/quote.h"
#include "cli/suggest.h"

namespace cli {
namespace {

// The message goes once more to standard output, where scripts that read
// only that stream still see why the command failed.
int reportError(const std::string& message, std::ostream& out) {
  out << message << "\n";
  out.flush();
  return 1;
}

}  // namespace

std::optional<std::string> unknownCommandWord(const Found& found) {
  const Command& command = *found.command;
  if (command.runnable() || !command.hasChildren() || command.flagParsingDisabled()) {
    return std::nullopt;
  }
  auto scan = scanArgs(command, found.rest, false);
  if (auto word = firstCommandWord(*scan, found.rest)) return found.rest[*word];
  return std::nullopt;
}

int execute(Command& root, const std::vector<std::string>& args, std::ostream& out,
            std::ostream& err) {
  Found found = findCommand(root, args);
  Command& command = *found.command;

  if (command.flagParsingDisabled()) {
    Invocation inv{command, found.rest, out, err};
    return command.action()(inv);
  }

  if (auto word = unknownCommandWord(found)) {
    const std::string message =
        fmt::format("unknown command {} for {}{}", quoteEscapingInvisible(*word),
                    quoteEscapingInvisible(command.path()),
                    suggestionParagraph(suggestionsFor(command, *word)));
    err << "Error: " << message << "\n"
        << "Run '" << command.path() << " --help' for usage.\n";
    err.flush();
    return reportError(message, out);
  }

  auto scan = scanArgs(command, found.rest, true);
  if (!scan) {
    err << "Error: " << scan.error().text() << "\n" << usageText(command) << "\n";
    err.flush();
    return reportError(scan.error().text(), out);
  }
  for (const FlagValue& v : scan->values) *v.flag->target = v.value;

  if (command.flagIsTrue("help") || !command.runnable()) {
    out << helpText(command);
    out.flush();
    return 0;
  }

  std::vector<std::string> words;
  const size_t end = scan->dash ? *scan->dash : found.rest.size();
  for (size_t i : scan->words) {
    if (i < end) words.push_back(found.rest[i]);
  }
  if (scan->dash) {
    words.insert(words.end(), found.rest.begin() + static_cast<std::ptrdiff_t>(*scan->dash) + 1,
                 found.rest.end());
  }
  Invocation inv{command, std::move(words), out, err};
  return command.action()(inv);
}

}  // namespace cli
