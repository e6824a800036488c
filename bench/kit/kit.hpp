// What every benchmark program needs: stopping on a failed step with its
// error, timing a step as the median of several runs, a process's CPU time,
// and a migrated database of its own.
#pragma once

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"

namespace tavro::bench {

// Prints "<program>: <what>" and ends the run.
[[noreturn]] inline void Die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}
[[noreturn]] inline void Die(const std::string& what, const Error& err) { Die(what + ": " + err.Text()); }

template <class T>
T Must(Result<T> r, const std::string& what) {
  if (!r) Die(what, r.error());
  return std::move(*r);
}
inline void Must(Result<void> r, const std::string& what) {
  if (!r) Die(what, r.error());
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median of `runs` timed runs of `fn`, in milliseconds, after `warm`
// untimed runs that bring what it reads into the caches.
inline double MedianMs(int runs, const std::function<void()>& fn, int warm = 0) {
  for (int i = 0; i < warm; ++i) fn();
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return Median(std::move(ms));
}

// The CPU time of every thread of a process, in milliseconds, to the
// nanosecond (the scheduler's own figures, not the ticks of /proc/PID/stat).
inline double ProcessCpuMs(int pid) {
  double ns = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(t.path() / "schedstat");
    double run = 0;
    if (in >> run) ns += run;
  }
  return ns / 1e6;
}

// The "--dir FOLDER" (default the system's temporary folder) and "--runs N"
// most benchmarks take; other arguments are left to the caller.
struct Options {
  std::filesystem::path dir;
  int runs;
};
inline Options ParseOptions(int argc, char** argv, int runs) {
  Options o{std::filesystem::temp_directory_path(), runs};
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--dir")
      o.dir = argv[++i];
    else if (flag == "--runs")
      o.runs = std::max(1, std::atoi(argv[++i]));
  }
  return o;
}

// A fresh database at `path` (an earlier one and its journal files removed),
// migrated to the newest version.
inline std::unique_ptr<db::Pool> OpenMigrated(const std::string& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
  auto pool = Must(db::Open(path), "open");
  Must(db::Migrate(*pool), "migrate");
  return pool;
}

}  // namespace tavro::bench
