#pragma once

// A small metrics registry in the Prometheus text exposition format (version 0.0.4): counters,
// gauges and histograms with fixed buckets, grouped in families with named labels.
//
//   metrics::Registry registry;
//   auto& requests = registry.AddCounter("app_requests_total", "Requests served.", {"group"});
//   metrics::Counter& api = requests.With({"api"});   // once, at start
//   api.Inc();                                        // per request: one atomic add
//   registry.OnScrape([&] { queued.Set(queue.size()); });
//   std::string text = registry.Render();
//
// Series are made once, where the process starts or where a bounded set of label values is
// known, and their references stay valid for the life of the registry; updating one is a relaxed
// atomic operation. A family refuses to grow past its series bound: callers map what they see
// onto a fixed set of values, and the bound only guards against a caller that does not.
// Rendering sorts families by name and series by label values, so the output is stable.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skyvane::metrics {

// Label values, in the order of the family's label names.
using LabelValues = std::vector<std::string>;

class Counter {
 public:
  void Inc(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

class Gauge {
 public:
  void Set(std::int64_t v) { value_.store(v, std::memory_order_relaxed); }
  void Add(std::int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  void Inc() { Add(1); }
  void Dec() { Add(-1); }
  std::int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

// Holds a gauge one higher for as long as it lives: an open stream, a running job.
class GaugeHold {
 public:
  explicit GaugeHold(Gauge* gauge) : gauge_(gauge) {
    if (gauge_) gauge_->Inc();
  }
  ~GaugeHold() {
    if (gauge_) gauge_->Dec();
  }
  GaugeHold(const GaugeHold&) = delete;
  GaugeHold& operator=(const GaugeHold&) = delete;

 private:
  Gauge* gauge_;
};

// Observations counted into buckets with fixed upper bounds (ascending), plus their sum.
class Histogram {
 public:
  explicit Histogram(std::span<const double> bounds);

  void Observe(double value);

  struct Snapshot {
    std::vector<std::uint64_t> cumulative;  // per bound, then +Inf
    std::uint64_t count = 0;
    double sum = 0;
  };
  // Taken bucket by bucket while observations go on, so the count is derived from the buckets
  // and the output stays consistent (+Inf equals the count).
  Snapshot Take() const;
  std::span<const double> Bounds() const { return bounds_; }

 private:
  std::vector<double> bounds_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;  // one per bound, then +Inf
  std::atomic<double> sum_{0};
};

// Bucket bounds in seconds for request and exchange latencies: 5 ms to 60 s.
std::span<const double> LatencyBuckets();
// Bucket bounds in seconds for whole job runs: 1 s to 2 h.
std::span<const double> RunBuckets();

// One metric name with its label names and series. Series are made by With and live as long
// as the family.
class FamilyBase {
 public:
  FamilyBase(std::string name, std::string help, std::string_view type,
             std::vector<std::string> labelNames, std::size_t maxSeries);
  virtual ~FamilyBase() = default;
  FamilyBase(const FamilyBase&) = delete;
  FamilyBase& operator=(const FamilyBase&) = delete;

  const std::string& Name() const { return name_; }
  // Appends the family's # HELP, # TYPE and sample lines; nothing when it has no series yet.
  void Render(std::string& out) const;

 protected:
  // The label pairs of a series as the text format writes them: `a="x",b="y"`.
  std::string labelText(const LabelValues& values) const;
  bool full() const { return seriesCount() >= maxSeries_; }
  const std::vector<std::string>& labelNames() const { return labelNames_; }

  mutable std::mutex mu_;

 private:
  virtual std::size_t seriesCount() const = 0;
  virtual void renderSamples(std::string& out) const = 0;

  const std::string name_;
  const std::string help_;
  const std::string type_;
  const std::vector<std::string> labelNames_;
  const std::size_t maxSeries_;
};

// Appends the sample lines of one series: `labels` is its label text, possibly empty.
void RenderSamples(std::string& out, const std::string& name, const std::string& labels,
                   const Counter& counter);
void RenderSamples(std::string& out, const std::string& name, const std::string& labels,
                   const Gauge& gauge);
void RenderSamples(std::string& out, const std::string& name, const std::string& labels,
                   const Histogram& histogram);

template <class Metric>
class Family : public FamilyBase {
 public:
  using Make = std::function<std::unique_ptr<Metric>()>;

  Family(std::string name, std::string help, std::string_view type,
         std::vector<std::string> labelNames, std::size_t maxSeries, Make make)
      : FamilyBase(std::move(name), std::move(help), type, std::move(labelNames), maxSeries),
        make_(std::move(make)),
        overflow_(make_()) {}

  // The series of these label values (as many as the family has label names), made when new.
  // Past the family's bound a series that is never rendered answers instead: a caller with
  // unbounded values loses their counts rather than the process its memory.
  Metric& With(const LabelValues& values) {
    std::lock_guard lock(mu_);
    if (values.size() != labelNames().size()) return *overflow_;
    auto it = series_.find(values);
    if (it != series_.end()) return *it->second.metric;
    if (full()) return *overflow_;
    auto [added, _] = series_.emplace(values, Series{labelText(values), make_()});
    return *added->second.metric;
  }

 private:
  struct Series {
    std::string labels;
    std::unique_ptr<Metric> metric;
  };

  std::size_t seriesCount() const override { return series_.size(); }
  void renderSamples(std::string& out) const override {
    for (const auto& [_, series] : series_)
      RenderSamples(out, Name(), series.labels, *series.metric);
  }

  const Make make_;
  std::unique_ptr<Metric> overflow_;
  std::map<LabelValues, Series> series_;  // sorted by label values: the rendering order
};

using CounterFamily = Family<Counter>;
using GaugeFamily = Family<Gauge>;
using HistogramFamily = Family<Histogram>;

class Registry {
 public:
  // Series one family may hold. Route groups, operations and outcomes stay far below it.
  static constexpr std::size_t DefaultMaxSeries = 512;

  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Names follow the Prometheus rules ([a-zA-Z_:][a-zA-Z0-9_:]*, labels without ':'); a name
  // registered twice is a programming error and aborts. A family without labels has its one
  // series at once, so it shows as zero before anything happened.
  CounterFamily& AddCounter(std::string name, std::string help,
                            std::vector<std::string> labelNames = {});
  GaugeFamily& AddGauge(std::string name, std::string help,
                        std::vector<std::string> labelNames = {});
  HistogramFamily& AddHistogram(std::string name, std::string help,
                                std::vector<std::string> labelNames,
                                std::span<const double> bounds);

  // The family of that name when one of the same kind was registered, else a new one: for
  // families that several parts of the process share. Help and labels of the first call hold.
  CounterFamily& GetOrAddCounter(std::string name, std::string help,
                                 std::vector<std::string> labelNames);
  HistogramFamily& GetOrAddHistogram(std::string name, std::string help,
                                     std::vector<std::string> labelNames,
                                     std::span<const double> bounds);

  // Runs before every rendering, e.g. to set gauges from what the process holds. A hook must
  // not register families: it runs under the registry's lock.
  void OnScrape(std::function<void()> hook);

  // Runs the scrape hooks, then renders every family.
  std::string Render() const;

 private:
  template <class F>
  F& add(std::unique_ptr<F> family);
  // The family registered under `name` as an F, nullptr when there is none; aborts when it is
  // of another kind.
  template <class F>
  F* find(const std::string& name);

  mutable std::mutex mu_;  // registration, and one scrape at a time
  std::map<std::string, std::unique_ptr<FamilyBase>, std::less<>> families_;
  std::vector<std::function<void()>> hooks_;
};

// The content type of Render's output.
inline constexpr std::string_view TextContentType = "text/plain; version=0.0.4; charset=utf-8";

// A label value or help text in the escaped form of the text format.
std::string EscapeLabelValue(std::string_view value);
std::string EscapeHelp(std::string_view help);
// A sample value: integers without a fraction, others in their shortest round-trip form,
// "+Inf", "-Inf" and "NaN" as the format spells them.
std::string FormatValue(double value);

}  // namespace skyvane::metrics
