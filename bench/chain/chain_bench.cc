// The update chain over a generated installation, timed per step, against
// its copy floor measured in the same run: for each step that ran, three
// times the time to copy its tables' files (backup, fill and swap each move
// the bytes once at the least). Pairs alternate a fresh installation's update
// and the floor copies, both on files flushed and read once; figures are
// medians of the pairs. Prints the ratio and the five most expensive steps.
//
//   chain_bench [--full | --claims=N] [--pairs=N] [--dir=DIR] [--version=V]
//               [--archives=N]
//               (defaults: 1,000 claims per family, --full 100,000; 5 pairs;
//                1.65.0.100, the oldest version: all 88 steps; 2 archives
//                per family)
//
// The floor copies each step's tables as they stand after the run, in every
// folder that holds them, so a table replaced twice counts twice.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/pairs.h"
#include "installation.h"
#include "job/job_context.h"
#include "platform/env.h"
#include "platform/path.h"
#include "update/catalogue.h"
#include "update/host_version.h"
#include "update/level_table.h"
#include "update/step_folders.h"
#include "update/table_files.h"
#include "update/update_databases.h"

namespace {

namespace fs = std::filesystem;
using dbup::bench::Median;
using dbup::bench::Sample;

// Every file below dir, for settling and warming.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path().string());
  }
  return files;
}

struct StepTimes {
  std::vector<double> wall, cpu, floor;  // one entry per pair
  std::string tables;
};

dbup::JobContext ContextFor(const std::string& root) {
  dbup::JobContext ctx;
  ctx.dirs = dbup::fixture::JobFoldersOf(root);
  for (const std::string* d : {&ctx.dirs.private_dir, &ctx.dirs.update, &ctx.dirs.backup}) {
    dbup::CreateDirectoryPath(*d);
  }
  return ctx;
}

// Copies the files of the step's tables from every folder holding them into
// scratch; returns the bytes copied.
uint64_t CopyStepTables(const dbup::JobContext& ctx, const dbup::update::StepRow& row,
                        const std::string& scratch) {
  dbup::Env* env = dbup::Env::Current();
  dbup::update::DirectoryList folders = {{"", false}};
  if (row.form != dbup::update::Form::kPlain) folders = dbup::update::BuildDirectoryList(ctx, row);
  uint64_t bytes = 0;
  for (size_t t = 0; t < row.table_count(); ++t) {
    const dbup::update::TableFiles files = dbup::update::FilesOf(row, row.tables[t]);
    for (const dbup::update::DirectoryEntry& folder : folders) {
      for (const char* ext : files.extensions) {
        const std::string from = ctx.dirs.data + folder.folder + files.base + ext;
        if (!env->FileExists(from)) continue;
        const std::string to = scratch + files.base + ext;
        uint64_t size = 0;
        env->GetFileSize(from, &size);
        bytes += size;
        if (!env->CopyFile(from, to).ok()) {
          std::fprintf(stderr, "copy of %s failed\n", from.c_str());
          std::exit(1);
        }
        env->DeleteFile(to);
      }
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  dbup::bench::TableArgs args;
  std::string version_text = "1.65.0.100", archives_text = "2";
  if (!dbup::bench::ParseBenchArgs(
          argc, argv, "chain_bench", "dbup-chain-bench", "claims", 1000, 100000,
          {{"version", "V", &version_text}, {"archives", "N", &archives_text}}, &args)) {
    return 2;
  }
  char* archives_end = nullptr;
  const long archives = std::strtol(archives_text.c_str(), &archives_end, 10);
  if (args.records == 0 || archives < 0 || archives_text.empty() || *archives_end != '\0') {
    std::fprintf(stderr, "chain_bench: --claims must be above 0 and --archives a count\n");
    return 2;
  }
  dbup::update::THostVersion version;
  if (!dbup::update::ParseVersionText(version_text, &version)) return 2;
  const dbup::update::LevelLookup lookup = dbup::update::LookUpStructureLevel(version);
  if (lookup.outcome != dbup::update::LevelLookup::Outcome::kStartAt) {
    std::fprintf(stderr, "version %s starts no update\n", version_text.c_str());
    return 2;
  }
  const std::string& root = args.dir;
  fs::remove_all(root);
  const std::string scratch = root + "floor" + dbup::kPathSeparator;
  dbup::CreateDirectoryPath(scratch);

  std::map<std::string, StepTimes> steps;
  std::vector<double> chain_wall, chain_cpu, floor_wall, floor_cpu, ratio_wall, ratio_cpu;
  uint64_t floor_bytes = 0;
  for (int pair = 0; pair < args.pairs; ++pair) {
    const std::string inst = root + "inst" + dbup::kPathSeparator;
    fs::remove_all(inst);
    dbup::fixture::InstallOptions io;
    io.root = inst;
    io.version = version_text;
    io.level = lookup.level;
    io.claims = static_cast<int>(args.records);
    io.archives_per_family = static_cast<int>(archives);
    const dbup::Status s = dbup::fixture::WriteInstallation(io);
    if (!s.ok()) {
      std::fprintf(stderr, "installation: %s\n", s.ToString().c_str());
      fs::remove_all(root);
      return 1;
    }
    dbup::JobContext ctx = ContextFor(inst);
    std::vector<std::string> ran;
    double cpu_mark = dbup::bench::CpuSeconds();
    ctx.on_step = [&](const dbup::StepProgress& p) {
      const double now = dbup::bench::CpuSeconds();
      StepTimes& t = steps[p.step];
      t.tables = p.table;
      t.wall.push_back(p.seconds);
      t.cpu.push_back(now - cpu_mark);  // includes the tests of the steps not needed before it
      cpu_mark = now;
      ran.push_back(p.step);
    };
    dbup::bench::SettleAndWarm(FilesBelow(ctx.dirs.data));
    cpu_mark = dbup::bench::CpuSeconds();
    bool ok = true;
    const Sample chain = dbup::bench::Measure(
        [&] { ok = dbup::update::UpdateDatabases(ctx, version_text.c_str()); });
    if (!ok) {
      std::fprintf(stderr, "update failed: %s\n", ctx.error_text.c_str());
      fs::remove_all(root);
      return 1;
    }

    dbup::bench::SettleAndWarm(FilesBelow(ctx.dirs.data));
    Sample floor;
    floor_bytes = 0;
    for (const std::string& name : ran) {
      const dbup::update::StepRow* row = dbup::update::FindStep(std::atoi(name.c_str() + 6));
      const Sample one =
          dbup::bench::Measure([&] { floor_bytes += 3 * CopyStepTables(ctx, *row, scratch); });
      steps[name].floor.push_back(3 * one.wall);
      floor.wall += 3 * one.wall;
      floor.cpu += 3 * one.cpu;
    }
    chain_wall.push_back(chain.wall);
    chain_cpu.push_back(chain.cpu);
    floor_wall.push_back(floor.wall);
    floor_cpu.push_back(floor.cpu);
    ratio_wall.push_back(floor.wall > 0 ? chain.wall / floor.wall : 0);
    ratio_cpu.push_back(floor.cpu > 0 ? chain.cpu / floor.cpu : 0);
    std::fprintf(stderr, "pair %d: chain %.2f s, floor %.2f s\n", pair + 1, chain.wall, floor.wall);
  }

  std::printf("chain from %s (level %d), %u claims per family, %ld archives per family\n",
              version_text.c_str(), lookup.level, args.records, archives);
  std::printf("%zu steps replaced tables; the floor moves %.1f MB\n", steps.size(),
              floor_bytes / 1e6);
  std::printf("median of %d alternating pairs        wall s    cpu s\n", args.pairs);
  std::printf("  %-34s %8.3f %8.3f\n", "copy floor (3 copies a step)", Median(floor_wall),
              Median(floor_cpu));
  std::printf("  %-34s %8.3f %8.3f\n", "update chain", Median(chain_wall), Median(chain_cpu));
  std::printf("  %-34s %7.2fx %7.2fx   (target <= 1.3x)\n", "ratio", Median(ratio_wall),
              Median(ratio_cpu));

  std::vector<std::pair<double, std::string>> costly;
  for (const auto& [name, t] : steps) costly.push_back({Median(t.wall), name});
  std::sort(costly.rbegin(), costly.rend());
  std::printf("five most expensive steps (medians)   wall s    cpu s  floor s   ratio\n");
  for (size_t i = 0; i < std::min<size_t>(5, costly.size()); ++i) {
    const StepTimes& t = steps[costly[i].second];
    const double fl = Median(t.floor);
    std::printf("  %s %-23.23s %8.3f %8.3f %8.3f %6.2fx\n", costly[i].second.c_str(),
                t.tables.c_str(), costly[i].first, Median(t.cpu), fl,
                fl > 0 ? costly[i].first / fl : 0.0);
  }
  fs::remove_all(root);
  return 0;
}
