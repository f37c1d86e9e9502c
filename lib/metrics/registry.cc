#include "lib/metrics/registry.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace skyvane::metrics {
namespace {

constexpr std::array<double, 14> latencyBounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                               1,     2.5,  5,     10,   20,  30,   60};
constexpr std::array<double, 11> runBounds{1, 5, 15, 30, 60, 120, 300, 600, 1200, 3600, 7200};

bool nameChar(char c, bool first, bool colonAllowed) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  const bool digit = c >= '0' && c <= '9';
  return letter || (!first && digit) || (colonAllowed && c == ':');
}

bool validName(std::string_view name, bool colonAllowed) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!nameChar(name[i], i == 0, colonAllowed)) return false;
  }
  return true;
}

// A family badly named or labelled is a fault in the program, found at its first start.
[[noreturn]] void badFamily(const std::string& name, std::string_view why) {
  std::fprintf(stderr, "metric family %s: %.*s\n", name.c_str(), static_cast<int>(why.size()),
               why.data());
  std::abort();
}

void checkFamily(const std::string& name, const std::vector<std::string>& labelNames) {
  if (!validName(name, true)) badFamily(name, "invalid name");
  for (const std::string& label : labelNames) {
    // "le" belongs to histogram buckets; names starting "__" are Prometheus's own.
    if (!validName(label, false) || label == "le" || label.starts_with("__")) {
      badFamily(name, "invalid label name " + label);
    }
  }
}

void appendSample(std::string& out, const std::string& name, std::string_view suffix,
                  const std::string& labels, std::string_view value) {
  out += name;
  out += suffix;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

}  // namespace

Histogram::Histogram(std::span<const double> bounds)
    : bounds_(bounds.begin(), bounds.end()),
      counts_(std::make_unique<std::atomic<std::uint64_t>[]>(bounds.size() + 1)) {}

void Histogram::Observe(double value) {
  std::size_t i = 0;
  while (i < bounds_.size() && value > bounds_[i]) ++i;
  counts_[i].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Take() const {
  Snapshot s;
  s.cumulative.reserve(bounds_.size() + 1);
  std::uint64_t running = 0;
  for (std::size_t i = 0; i <= bounds_.size(); ++i) {
    running += counts_[i].load(std::memory_order_relaxed);
    s.cumulative.push_back(running);
  }
  s.count = running;
  s.sum = sum_.load(std::memory_order_relaxed);
  return s;
}

std::span<const double> LatencyBuckets() { return latencyBounds; }
std::span<const double> RunBuckets() { return runBounds; }

FamilyBase::FamilyBase(std::string name, std::string help, std::string_view type,
                       std::vector<std::string> labelNames, std::size_t maxSeries)
    : name_(std::move(name)),
      help_(std::move(help)),
      type_(type),
      labelNames_(std::move(labelNames)),
      maxSeries_(maxSeries) {
  checkFamily(name_, labelNames_);
}

void FamilyBase::Render(std::string& out) const {
  std::lock_guard lock(mu_);
  if (seriesCount() == 0) return;
  out += "# HELP " + name_ + " " + EscapeHelp(help_) + "\n";
  out += "# TYPE " + name_ + " " + type_ + "\n";
  renderSamples(out);
}

std::string FamilyBase::labelText(const LabelValues& values) const {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    text += labelNames_[i] + "=\"" + EscapeLabelValue(values[i]) + "\"";
  }
  return text;
}

void RenderSamples(std::string& out, const std::string& name, const std::string& labels,
                   const Counter& counter) {
  appendSample(out, name, "", labels, fmt::format("{}", counter.Value()));
}

void RenderSamples(std::string& out, const std::string& name, const std::string& labels,
                   const Gauge& gauge) {
  appendSample(out, name, "", labels, fmt::format("{}", gauge.Value()));
}

void RenderSamples(std::string& out, const std::string& name, const std::string& labels,
                   const Histogram& histogram) {
  const Histogram::Snapshot s = histogram.Take();
  const std::string prefix = labels.empty() ? "" : labels + ",";
  const auto bounds = histogram.Bounds();
  for (std::size_t i = 0; i < s.cumulative.size(); ++i) {
    const std::string le = i < bounds.size() ? FormatValue(bounds[i]) : "+Inf";
    appendSample(out, name, "_bucket", prefix + "le=\"" + le + "\"",
                 fmt::format("{}", s.cumulative[i]));
  }
  appendSample(out, name, "_sum", labels, FormatValue(s.sum));
  appendSample(out, name, "_count", labels, fmt::format("{}", s.count));
}

template <class F>
F& Registry::add(std::unique_ptr<F> family) {
  F& added = *family;
  std::lock_guard lock(mu_);
  auto [_, inserted] = families_.emplace(family->Name(), std::move(family));
  if (!inserted) badFamily(added.Name(), "registered twice");
  return added;
}

CounterFamily& Registry::AddCounter(std::string name, std::string help,
                                    std::vector<std::string> labelNames) {
  const bool plain = labelNames.empty();
  auto& family = add(std::make_unique<CounterFamily>(std::move(name), std::move(help), "counter",
                                                     std::move(labelNames), DefaultMaxSeries,
                                                     [] { return std::make_unique<Counter>(); }));
  if (plain) family.With({});
  return family;
}

GaugeFamily& Registry::AddGauge(std::string name, std::string help,
                                std::vector<std::string> labelNames) {
  const bool plain = labelNames.empty();
  auto& family = add(std::make_unique<GaugeFamily>(std::move(name), std::move(help), "gauge",
                                                   std::move(labelNames), DefaultMaxSeries,
                                                   [] { return std::make_unique<Gauge>(); }));
  if (plain) family.With({});
  return family;
}

HistogramFamily& Registry::AddHistogram(std::string name, std::string help,
                                        std::vector<std::string> labelNames,
                                        std::span<const double> bounds) {
  const bool plain = labelNames.empty();
  auto& family = add(std::make_unique<HistogramFamily>(
      std::move(name), std::move(help), "histogram", std::move(labelNames), DefaultMaxSeries,
      [b = std::vector<double>(bounds.begin(), bounds.end())] {
        return std::make_unique<Histogram>(b);
      }));
  if (plain) family.With({});
  return family;
}

template <class F>
F* Registry::find(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = families_.find(name);
  if (it == families_.end()) return nullptr;
  auto* family = dynamic_cast<F*>(it->second.get());
  if (!family) badFamily(name, "registered as another kind");
  return family;
}

CounterFamily& Registry::GetOrAddCounter(std::string name, std::string help,
                                         std::vector<std::string> labelNames) {
  if (auto* family = find<CounterFamily>(name)) return *family;
  return AddCounter(std::move(name), std::move(help), std::move(labelNames));
}

HistogramFamily& Registry::GetOrAddHistogram(std::string name, std::string help,
                                             std::vector<std::string> labelNames,
                                             std::span<const double> bounds) {
  if (auto* family = find<HistogramFamily>(name)) return *family;
  return AddHistogram(std::move(name), std::move(help), std::move(labelNames), bounds);
}

void Registry::OnScrape(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  hooks_.push_back(std::move(hook));
}

std::string Registry::Render() const {
  std::lock_guard lock(mu_);
  for (const auto& hook : hooks_) hook();
  std::string out;
  for (const auto& [_, family] : families_) family->Render(out);
  return out;
}

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string EscapeHelp(std::string_view help) {
  std::string out;
  out.reserve(help.size());
  for (char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", value);
}

}  // namespace skyvane::metrics
