// Honest timing for the benches: a baseline and a subject measured in
// alternating pairs on input that is already on disk, each figure the median
// of the pairs, wall and processor time side by side. POSIX only: the benches
// are not built for Windows.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace dbup::bench {

struct Sample {
  double wall = 0;
  double cpu = 0;
};

// Processor time of this process and its finished children.
inline double CpuSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

inline Sample Measure(const std::function<void()>& work) {
  const auto wall = std::chrono::steady_clock::now();
  const double cpu = CpuSeconds();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(),
          CpuSeconds() - cpu};
}

// Writes every dirty page to disk (so no phase pays for an earlier one's
// writes), then reads each file once, as a warm installation would be.
inline void SettleAndWarm(const std::vector<std::string>& paths) {
  ::sync();
  std::vector<char> buf(1 << 20);
  for (const std::string& p : paths) {
    FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) continue;
    while (std::fread(buf.data(), 1, buf.size(), f) == buf.size()) {
    }
    std::fclose(f);
  }
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct PairFigures {
  Sample base, subject;                  // medians
  double wall_ratio = 0, cpu_ratio = 0;  // medians of the per-pair ratios
};

// Runs `pairs` alternating (baseline, subject) pairs. `settle` runs untimed
// before each of them and must put the input on disk and warm it.
inline PairFigures RunPairs(int pairs, const std::function<void()>& settle,
                            const std::function<void()>& baseline,
                            const std::function<void()>& subject) {
  std::vector<double> bw, bc, sw, sc, rw, rc;
  for (int i = 0; i < pairs; ++i) {
    settle();
    const Sample b = Measure(baseline);
    settle();
    const Sample s = Measure(subject);
    bw.push_back(b.wall);
    bc.push_back(b.cpu);
    sw.push_back(s.wall);
    sc.push_back(s.cpu);
    rw.push_back(b.wall > 0 ? s.wall / b.wall : 0);
    rc.push_back(b.cpu > 0 ? s.cpu / b.cpu : 0);
  }
  return {{Median(bw), Median(bc)}, {Median(sw), Median(sc)}, Median(rw), Median(rc)};
}

inline void PrintPairs(const char* base_name, const char* subject_name, int pairs,
                       const PairFigures& f) {
  std::printf("median of %d alternating pairs      wall s    cpu s\n", pairs);
  std::printf("  %-32s %8.3f %8.3f\n", base_name, f.base.wall, f.base.cpu);
  std::printf("  %-32s %8.3f %8.3f\n", subject_name, f.subject.wall, f.subject.cpu);
  std::printf("  %-32s %7.2fx %7.2fx\n", "ratio", f.wall_ratio, f.cpu_ratio);
}

}  // namespace dbup::bench
