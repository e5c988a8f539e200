// The command tree of the command line: commands with their use text, short
// and long texts, action and flags. The parser (parse.h), the help
// formatter (help.h) and the dispatcher (execute.h) are generic code
// over this tree; a program declares its own table on it.
//
// A tree is built once on the main thread and then only read, except for the
// flag values that parsing writes. Not thread-safe while parsing.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class Command;

// What completion offers for a flag's value.
enum class ValueHint {
  kNone,    // nothing to offer
  kFolder,  // folder names
};

// One flag. Its value lives in `*target`, which is either a variable of the
// caller (bound with addStringFlag) or the flag's own storage. Boolean flags
// hold "true" or "false".
struct Flag {
  std::string name;         // long name, without the dashes
  char shorthand = 0;       // one letter, or 0 for none
  std::string usage;        // help text
  bool isBool = false;      // takes no value: "--x" means "--x=true"
  bool persistent = false;  // seen by every command below its own
  ValueHint hint = ValueHint::kNone;
  std::string defaultValue;  // shown in help when not empty (string flags)
  std::string storage;
  std::string* target = &storage;

  const std::string& value() const { return *target; }
};

// What an action receives: the command that runs, its positional words (all
// flags taken out; the words after a lone "--" included), and the streams.
struct Invocation {
  const Command& command;
  std::vector<std::string> args;
  std::ostream& out;
  std::ostream& err;
};

// An action returns the process's exit status.
using Action = std::function<int(Invocation&)>;

class Command {
 public:
  // `use` starts with the command's name ("help [command]"). Every command
  // gets its own -h/--help flag, "help for <name>".
  Command(std::string use, std::string shortText, Action action = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Adds a subcommand and returns it.
  Command& add(std::unique_ptr<Command> child);

  // Adds a string flag bound to `target` (which must outlive the command);
  // its current value is the default shown in help.
  Flag& addStringFlag(std::string name, char shorthand, std::string usage, std::string* target,
                      ValueHint hint = ValueHint::kNone);
  Flag& addPersistentStringFlag(std::string name, char shorthand, std::string usage,
                                std::string* target, ValueHint hint = ValueHint::kNone);
  Flag& addBoolFlag(std::string name, char shorthand, std::string usage);

  std::string name() const;  // the first word of the use text
  std::string path() const;  // names from the root down, space-separated
  const std::string& use() const { return use_; }
  const std::string& shortText() const { return shortText_; }
  const std::string& longText() const { return longText_; }
  const Action& action() const { return action_; }
  bool runnable() const { return static_cast<bool>(action_); }
  const Command* parent() const { return parent_; }
  const Command& root() const;

  bool hidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  void setLongText(std::string text) { longText_ = std::move(text); }
  // The file name the program is installed as, when it differs from the
  // root command's name ("my-tool" for the root "my_tool"); the completion
  // scripts answer for both. Empty by default.
  const std::string& executableName() const { return executableName_; }
  void setExecutableName(std::string name) { executableName_ = std::move(name); }
  // The action then gets every word after the command word untouched.
  bool flagParsingDisabled() const { return noFlagParsing_; }
  void disableFlagParsing() { noFlagParsing_ = true; }

  // Subcommands in the order they were added.
  std::vector<const Command*> children() const;
  std::vector<Command*> children();
  bool hasChildren() const { return !children_.empty(); }
  // Subcommands shown in help and offered by completion, sorted by name:
  // all but the hidden ones.
  std::vector<const Command*> visibleChildren() const;
  // The subcommand with exactly this name (hidden ones included), or null.
  Command* findChild(std::string_view name) const;

  // Flags as this command sees them: its own, then the persistent flags of
  // its ancestors (a nearer flag hides a farther one of the same name).
  Flag* findFlag(std::string_view name) const;
  Flag* findShorthand(char letter) const;
  // Its own flags (persistent ones included), sorted by name.
  std::vector<const Flag*> localFlags() const;
  // Persistent flags of its ancestors that it does not hide, sorted by name.
  std::vector<const Flag*> inheritedFlags() const;
  // Both of the above, sorted by name.
  std::vector<const Flag*> allFlags() const;
  // Whether a boolean flag seen by this command is set.
  bool flagIsTrue(std::string_view name) const;

 private:
  Flag& addFlag(std::unique_ptr<Flag> flag);

  std::string use_, shortText_, longText_;
  std::string executableName_;
  Action action_;
  bool hidden_ = false;
  bool noFlagParsing_ = false;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<std::unique_ptr<Flag>> flags_;
};

}  // namespace cli
