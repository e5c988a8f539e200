#include "cli/parse.h"

#include <fmt/format.h>

#include "cli/quote.h"

namespace cli {
namespace {

// A flag's value checked against its kind; boolean values are stored as
// "true" or "false".
base::Result<std::string> checkedValue(const Flag& flag, const std::string& value) {
  if (!flag.isBool) return value;
  if (auto b = parseBool(value)) return std::string(*b ? "true" : "false");
  const std::string flagName = flag.shorthand != 0
                                   ? fmt::format("-{}, --{}", flag.shorthand, flag.name)
                                   : fmt::format("--{}", flag.name);
  return base::failf("invalid argument {} for {} flag: parsing {}: invalid syntax",
                     quoteEscapingInvisible(value), quoteEscapingInvisible(flagName),
                     quoteEscapingInvisible(value));
}

class Scanner {
 public:
  Scanner(const Command& command, const std::vector<std::string>& args, bool strict)
      : command_(command), args_(args), strict_(strict) {}

  base::Result<Scan> run() {
    while (next_ < args_.size()) {
      const size_t index = next_++;
      const std::string& s = args_[index];
      if (s.size() < 2 || s[0] != '-') {
        scan_.words.push_back(index);
      } else if (s == "--") {
        scan_.dash = index;
        break;
      } else if (s[1] == '-') {
        if (auto st = longFlag(s); !st) return tl::unexpected(st.error());
      } else {
        if (auto st = shortFlags(s); !st) return tl::unexpected(st.error());
      }
    }
    return std::move(scan_);
  }

 private:
  // Records a value; a lenient scan drops values that do not fit the flag.
  base::Status take(Flag* flag, const std::string& value) {
    auto checked = checkedValue(*flag, value);
    if (!checked) return strict_ ? base::Status(tl::unexpected(checked.error())) : base::Status();
    scan_.values.push_back({flag, *checked});
    return {};
  }

  base::Status problem(std::string text) {
    if (strict_) return base::fail(std::move(text));
    return {};
  }

  base::Status longFlag(const std::string& s) {
    const std::string_view body = std::string_view(s).substr(2);
    if (body.front() == '-' || body.front() == '=') return problem("bad flag syntax: " + s);
    const size_t eq = body.find('=');
    const std::string name(body.substr(0, eq));
    Flag* flag = command_.findFlag(name);
    if (flag == nullptr) return problem("unknown flag: --" + name);
    if (eq != std::string_view::npos) return take(flag, std::string(body.substr(eq + 1)));
    if (flag->isBool) return take(flag, "true");
    if (next_ < args_.size()) return take(flag, args_[next_++]);
    scan_.pending = flag;
    return problem("flag needs an argument: " + s);
  }

  // A group of letters: "-h", "-hp DIR", "-pDIR", "-p=DIR".
  base::Status shortFlags(const std::string& s) {
    std::string_view letters = std::string_view(s).substr(1);
    while (!letters.empty()) {
      const char c = letters.front();
      Flag* flag = command_.findShorthand(c);
      if (flag == nullptr) {
        return problem(fmt::format("unknown shorthand flag: {} in -{}",
                                   quoteLetter(static_cast<unsigned char>(c)), letters));
      }
      if (letters.size() >= 2 && letters[1] == '=')
        return take(flag, std::string(letters.substr(2)));
      if (flag->isBool) {
        if (auto st = take(flag, "true"); !st) return st;
        letters.remove_prefix(1);
        continue;
      }
      if (letters.size() > 1) return take(flag, std::string(letters.substr(1)));
      if (next_ < args_.size()) return take(flag, args_[next_++]);
      scan_.pending = flag;
      return problem(fmt::format("flag needs an argument: {} in -{}",
                                 quoteLetter(static_cast<unsigned char>(c)), letters));
    }
    return {};
  }

  const Command& command_;
  const std::vector<std::string>& args_;
  const bool strict_;
  size_t next_ = 0;
  Scan scan_;
};

}  // namespace

base::Result<Scan> scanArgs(const Command& command, const std::vector<std::string>& args,
                            bool strict) {
  return Scanner(command, args, strict).run();
}

bool isCommandWord(std::string_view word) { return !word.empty() && word != "-"; }

std::optional<size_t> firstCommandWord(const Scan& scan, const std::vector<std::string>& args) {
  for (size_t i : scan.words) {
    if (isCommandWord(args[i])) return i;
  }
  return std::nullopt;
}

Found findCommand(Command& root, const std::vector<std::string>& args) {
  Found found{&root, args};
  while (!found.command->flagParsingDisabled()) {
    auto scan = scanArgs(*found.command, found.rest, false);
    const auto word = firstCommandWord(*scan, found.rest);
    if (!word) break;
    Command* child = found.command->findChild(found.rest[*word]);
    if (child == nullptr) break;
    found.rest.erase(found.rest.begin() + static_cast<std::ptrdiff_t>(*word));
    found.command = child;
  }
  return found;
}

std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

}  // namespace cli
