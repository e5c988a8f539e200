/*
 * Keeps the live metric values and turns them into the text format. add finds a family by name
 * with a linear search, or appends one, then appends a child for the label set; the typed methods
 * give that child its metric. render walks the families in insertion order, reads each child's
 * value (an atomic load, or a histogram snapshot) into samples, and hands each family to
 * renderFamily.
 */
#include "metrics/registry.h"

#include <algorithm>
#include <cassert>

namespace metrics {

Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), counts_(bounds_.size() + 1, 0) {
  assert(std::is_sorted(bounds_.begin(), bounds_.end()));
}

void Histogram::observe(double v) {
  // The first bucket whose upper bound is >= v ("le"); NaN lands in +Inf.
  const size_t i = std::lower_bound(bounds_.begin(), bounds_.end(), v) - bounds_.begin();
  // The index is found before locking, since bounds_ never changes; count and sum then change
  // under one lock, so a snapshot always sees them match.
  std::lock_guard<std::mutex> lock(mu_);
  ++counts_[i];
  sum_ += v;
}

void Histogram::snapshot(std::vector<uint64_t>& counts, double& sum) const {
  std::lock_guard<std::mutex> lock(mu_);
  counts = counts_;
  sum = sum_;
}

Registry::Child& Registry::add(const std::string& name, const std::string& help, Type type,
                               Labels labels) {
  // These checks vanish when NDEBUG is defined.
  assert(validName(name));
  for ([[maybe_unused]] const auto& [label, value] : labels) {
    assert(validName(label, /*label=*/true) && label != "le");
  }
  // An existing family keeps its first help text; later help is ignored.
  auto it = std::find_if(families_.begin(), families_.end(),
                         [&](const auto& f) { return f->name == name; });
  if (it == families_.end()) {
    families_.push_back(std::make_unique<FamilyDef>(FamilyDef{name, help, type, {}}));
    it = families_.end() - 1;
  }
  assert((*it)->type == type);
  (*it)->children.push_back(Child{std::move(labels), nullptr, nullptr, nullptr});
  return (*it)->children.back();
}

Counter& Registry::counter(const std::string& name, const std::string& help, Labels labels) {
  // Callers get the metric's own heap address, which stays put when the children vector grows.
  Child& c = add(name, help, Type::kCounter, std::move(labels));
  c.counter = std::make_unique<Counter>();
  return *c.counter;
}

Gauge& Registry::gauge(const std::string& name, const std::string& help, Labels labels) {
  Child& c = add(name, help, Type::kGauge, std::move(labels));
  c.gauge = std::make_unique<Gauge>();
  return *c.gauge;
}

Histogram& Registry::histogram(const std::string& name, const std::string& help,
                               const std::vector<double>& bounds, Labels labels) {
  Child& c = add(name, help, Type::kHistogram, std::move(labels));
  c.histogram = std::make_unique<Histogram>(bounds);
  return *c.histogram;
}

std::string Registry::render() const {
  std::string out;
  for (const auto& def : families_) {
    Family f{def->name, def->help, def->type, {}};
    for (const Child& c : def->children) {
      if (c.counter) {
        f.samples.push_back({"", c.labels, static_cast<double>(c.counter->value())});
      } else if (c.gauge) {
        f.samples.push_back({"", c.labels, c.gauge->value()});
      } else {
        std::vector<uint64_t> counts;
        double sum = 0;
        c.histogram->snapshot(counts, sum);
        for (Sample& s : histogramSamples(c.labels, c.histogram->bounds(), counts, sum)) {
          f.samples.push_back(std::move(s));
        }
      }
    }
    out += renderFamily(f);
  }
  return out;
}

}  // namespace metrics
