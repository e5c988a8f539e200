#include "cli/command.h"

#include <algorithm>
#include <set>

namespace cli {
namespace {

void sortByName(std::vector<const Flag*>& flags) {
  std::stable_sort(flags.begin(), flags.end(),
                   [](const Flag* a, const Flag* b) { return a->name < b->name; });
}

}  // namespace

Command::Command(std::string use, std::string shortText, Action action)
    : use_(std::move(use)), shortText_(std::move(shortText)), action_(std::move(action)) {
  addBoolFlag("help", 'h', "help for " + name());
}

Command& Command::add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Flag& Command::addFlag(std::unique_ptr<Flag> flag) {
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

Flag& Command::addStringFlag(std::string name, char shorthand, std::string usage,
                             std::string* target, ValueHint hint) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->usage = std::move(usage);
  f->hint = hint;
  if (target != nullptr) f->target = target;
  f->defaultValue = *f->target;
  return addFlag(std::move(f));
}

Flag& Command::addPersistentStringFlag(std::string name, char shorthand, std::string usage,
                                       std::string* target, ValueHint hint) {
  Flag& f = addStringFlag(std::move(name), shorthand, std::move(usage), target, hint);
  f.persistent = true;
  return f;
}

Flag& Command::addBoolFlag(std::string name, char shorthand, std::string usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->usage = std::move(usage);
  f->isBool = true;
  f->storage = "false";
  return addFlag(std::move(f));
}

std::string Command::name() const { return use_.substr(0, use_.find(' ')); }

std::string Command::path() const {
  return parent_ == nullptr ? name() : parent_->path() + " " + name();
}

const Command& Command::root() const { return parent_ == nullptr ? *this : parent_->root(); }

std::vector<const Command*> Command::children() const {
  std::vector<const Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  return out;
}

std::vector<Command*> Command::children() {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  return out;
}

std::vector<const Command*> Command::visibleChildren() const {
  std::vector<const Command*> out;
  for (const auto& c : children_) {
    if (!c->hidden_) out.push_back(c.get());
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return out;
}

Command* Command::findChild(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->name() == name) return c.get();
  }
  return nullptr;
}

Flag* Command::findFlag(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& f : c->flags_) {
      if (f->persistent && f->name == name) return f.get();
    }
  }
  return nullptr;
}

Flag* Command::findShorthand(char letter) const {
  if (letter == 0) return nullptr;
  // The shorthand belongs to whichever flag of that name this command sees.
  for (const Flag* f : allFlags()) {
    if (f->shorthand == letter) return findFlag(f->name);
  }
  return nullptr;
}

std::vector<const Flag*> Command::localFlags() const {
  std::vector<const Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  sortByName(out);
  return out;
}

std::vector<const Flag*> Command::inheritedFlags() const {
  std::set<std::string> seen;
  for (const auto& f : flags_) seen.insert(f->name);
  std::vector<const Flag*> out;
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& f : c->flags_) {
      if (f->persistent && seen.insert(f->name).second) out.push_back(f.get());
    }
  }
  sortByName(out);
  return out;
}

std::vector<const Flag*> Command::allFlags() const {
  std::vector<const Flag*> out = localFlags();
  for (const Flag* f : inheritedFlags()) out.push_back(f);
  sortByName(out);
  return out;
}

bool Command::flagIsTrue(std::string_view name) const {
  const Flag* f = findFlag(name);
  return f != nullptr && f->isBool && f->value() == "true";
}

}  // namespace cli
