// Live metrics and the registry that renders them. Counters and gauges are
// single atomics; a histogram takes its own short lock per observation. The
// registry is filled once, before anything renders it, and never changes
// afterwards: a render reads the values while other threads update them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "metrics/text_format.h"

namespace metrics {

// A count that only goes up. Thread-safe.
class Counter {
 public:
  void inc(uint64_t n = 1) { v_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> v_{0};
};

// A value that is set. Thread-safe.
class Gauge {
 public:
  void set(double v) { v_.store(v, std::memory_order_relaxed); }
  double value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> v_{0};
};

// Observations counted into fixed buckets. Thread-safe: the buckets, sum and
// count of one render always belong to the same set of observations.
class Histogram {
 public:
  // `bounds` ascending, finite; the "+Inf" bucket is implied.
  explicit Histogram(std::vector<double> bounds);

  void observe(double v);

  const std::vector<double>& bounds() const { return bounds_; }
  // counts (one per bound, then the rest) and the sum, taken together.
  void snapshot(std::vector<uint64_t>& counts, double& sum) const;

 private:
  const std::vector<double> bounds_;
  mutable std::mutex mu_;
  std::vector<uint64_t> counts_;
  double sum_ = 0;
};

// The families of a process in the order they were added; each family holds
// the children (label sets) added under its name, all of one type.
// Adding is not thread-safe and must end before the first render; render()
// is then thread-safe alongside any updates of the metrics. The returned
// references live as long as the registry.
class Registry {
 public:
  Counter& counter(const std::string& name, const std::string& help, Labels labels = {});
  Gauge& gauge(const std::string& name, const std::string& help, Labels labels = {});
  Histogram& histogram(const std::string& name, const std::string& help,
                       const std::vector<double>& bounds, Labels labels = {});

  // Every family in the text format.
  std::string render() const;

 private:
  struct Child {
    Labels labels;
    std::unique_ptr<Counter> counter;
    std::unique_ptr<Gauge> gauge;
    std::unique_ptr<Histogram> histogram;
  };
  struct FamilyDef {
    std::string name, help;
    Type type;
    std::vector<Child> children;
  };
  Child& add(const std::string& name, const std::string& help, Type type, Labels labels);

  std::vector<std::unique_ptr<FamilyDef>> families_;
};

}  // namespace metrics
