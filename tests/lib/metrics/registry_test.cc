// The registry's text output, as Prometheus reads it.

#include "lib/metrics/registry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace skyvane::metrics {
namespace {

struct Case {
  const char* name;
  std::function<void(Registry&)> build;
  const char* text;
};

constexpr std::array<double, 2> twoBounds{0.5, 1};

TEST(RegistryTest, RendersEachKindOfFamily) {
  const Case cases[] = {
      {"an unlabelled counter shows zero before its first increment",
       [](Registry& r) { r.AddCounter("jobs_total", "Jobs run."); },
       "# HELP jobs_total Jobs run.\n# TYPE jobs_total counter\njobs_total 0\n"},
      {"a labelled family without series is left out",
       [](Registry& r) { r.AddCounter("jobs_total", "Jobs run.", {"kind"}); }, ""},
      {"series are sorted by label values, families by name",
       [](Registry& r) {
         auto& b = r.AddGauge("b_open", "Open.", {"kind", "state"});
         b.With({"x", "b"}).Set(2);
         b.With({"x", "a"}).Set(-1);
         r.AddCounter("a_total", "A.").With({}).Inc(3);
       },
       "# HELP a_total A.\n# TYPE a_total counter\na_total 3\n"
       "# HELP b_open Open.\n# TYPE b_open gauge\n"
       "b_open{kind=\"x\",state=\"a\"} -1\nb_open{kind=\"x\",state=\"b\"} 2\n"},
      {"a histogram's buckets are cumulative and end with +Inf equal to the count",
       [](Registry& r) {
         auto& h = r.AddHistogram("wait_seconds", "Waits.", {"group"}, twoBounds).With({"g"});
         for (double v : {0.25, 0.5, 0.75, 3.0}) h.Observe(v);
       },
       "# HELP wait_seconds Waits.\n# TYPE wait_seconds histogram\n"
       "wait_seconds_bucket{group=\"g\",le=\"0.5\"} 2\n"
       "wait_seconds_bucket{group=\"g\",le=\"1\"} 3\n"
       "wait_seconds_bucket{group=\"g\",le=\"+Inf\"} 4\n"
       "wait_seconds_sum{group=\"g\"} 4.5\nwait_seconds_count{group=\"g\"} 4\n"},
      {"an unlabelled histogram has only le on its buckets",
       [](Registry& r) { r.AddHistogram("run_seconds", "Runs.", {}, twoBounds); },
       "# HELP run_seconds Runs.\n# TYPE run_seconds histogram\n"
       "run_seconds_bucket{le=\"0.5\"} 0\nrun_seconds_bucket{le=\"1\"} 0\n"
       "run_seconds_bucket{le=\"+Inf\"} 0\nrun_seconds_sum 0\nrun_seconds_count 0\n"},
      {"label values and help are escaped",
       [](Registry& r) {
         r.AddGauge("odd", "Back\\slash\nnew \"line\".", {"v"}).With({"a\"b\\c\nd"}).Set(1);
       },
       "# HELP odd Back\\\\slash\\nnew \"line\".\n# TYPE odd gauge\n"
       "odd{v=\"a\\\"b\\\\c\\nd\"} 1\n"},
      {"scrape hooks run before the rendering",
       [](Registry& r) {
         auto& g = r.AddGauge("queued", "Queued.").With({});
         r.OnScrape([&g] { g.Set(7); });
       },
       "# HELP queued Queued.\n# TYPE queued gauge\nqueued 7\n"},
  };
  for (const Case& c : cases) {
    Registry registry;
    c.build(registry);
    EXPECT_EQ(registry.Render(), c.text) << c.name;
  }
}

TEST(RegistryTest, SeriesAreMadeOnceAndBounded) {
  Registry registry;
  auto& family = registry.AddCounter("hits_total", "Hits.", {"path"});
  Counter& first = family.With({"/a"});
  EXPECT_EQ(&first, &family.With({"/a"}));
  // Unbounded values stop making series at the bound and are not rendered.
  for (std::size_t i = 0; i < Registry::DefaultMaxSeries + 10; ++i) {
    family.With({"/" + std::to_string(i)}).Inc();
  }
  // The wrong number of values never makes a series.
  family.With({"x", "y"}).Inc();
  const std::string text = registry.Render();
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, Registry::DefaultMaxSeries + 2);
  EXPECT_EQ(text.find("path=\"x\""), std::string::npos);
}

TEST(RegistryTest, ConcurrentUpdatesAreAllCounted) {
  Registry registry;
  Counter& counter = registry.AddCounter("n_total", "N.").With({});
  Histogram& histogram = registry.AddHistogram("h_seconds", "H.", {}, twoBounds).With({});
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 10000; ++i) {
          counter.Inc();
          histogram.Observe(0.75);
        }
      });
    }
  }
  EXPECT_EQ(counter.Value(), 40000u);
  const auto snapshot = histogram.Take();
  EXPECT_EQ(snapshot.count, 40000u);
  EXPECT_EQ(snapshot.cumulative, (std::vector<std::uint64_t>{0, 40000, 40000}));
  EXPECT_DOUBLE_EQ(snapshot.sum, 30000);
}

TEST(RegistryTest, FormatsValuesAsTheTextFormatSpellsThem) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {1, "1"},
      {0.005, "0.005"},
      {2.5, "2.5"},
      {-3, "-3"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatValue(value), text) << text;
}

TEST(RegistryDeathTest, ABadNameIsRefusedAtRegistration) {
  EXPECT_DEATH(Registry().AddCounter("bad-name_total", "x"), "invalid name");
  EXPECT_DEATH(Registry().AddGauge("g", "x", {"le"}), "invalid label name le");
  EXPECT_DEATH(
      {
        Registry r;
        r.AddGauge("g", "x");
        r.AddGauge("g", "y");
      },
      "registered twice");
}

}  // namespace
}  // namespace skyvane::metrics
