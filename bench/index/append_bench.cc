// append_bench [--full | --records=N] [--pairs=N] [--dir=DIR] [--phase=P]: appends through
// the engine (d4appendBlank, four fields assigned, d4writeLow, as the
// translations append) with the table's production index open, against the
// same appends with no index open, in alternating pairs in the same run.
// 100,000 appends by default, 1,000,000 with --full. Target: at most 3x.
// --phase=empty, filled or seek runs that phase alone (for a profiler).
// --keep=DIR copies each phase's table and index, as its last indexed run
// left them, to DIR (PHASE.dbf, PHASE.mdx): builds compare them byte for byte.
//
//   empty table      the index starts empty, as a clone table's does
//   filled table     the table and its three tags already hold as many
//                    records as are appended
//   seek per append  each append follows a d4seek in one tag, as a walk
//                    that looks a claim's rows up before adding one does
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/pairs.h"
#include "engine/e4api.h"
#include "platform/env.h"
#include "platform/path.h"
#include "xbase/table.h"
#include "xbase/table_index.h"

namespace {

using dbup::Status;

void Check(const Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.ToString().c_str());
    std::exit(1);
  }
}

const std::vector<dbup::xbase::FieldSpec> kFields = {{"CLAIM", 'N', 10, 0},
                                                     {"TYPE", 'C', 4, 0},
                                                     {"SEQ", 'N', 4, 0},
                                                     {"SERVED", 'D', 8, 0},
                                                     {"NAME", 'C', 40, 0}};
const std::vector<dbup::xbase::TagSpec> kTags = {
    {"CLM_ALL", "STR(CLAIM,10)+TYPE+STR(SEQ,4)", "", false, false},
    {"SERVED", "SERVED", "", false, false},
    {"NAME", "UPPER(NAME)", "", false, false}};

// Claim numbers in no particular order, as rows for many claims arrive.
long Claim(uint32_t i) {
  return static_cast<long>((i * 2654435761u) % 100000000u);
}

// The table with `records` rows and, when `indexed`, its production index
// built from them.
void MakeTable(const std::string& path, uint32_t records, bool indexed) {
  std::unique_ptr<dbup::xbase::Table> t;
  Check(dbup::xbase::Table::Create(path, kFields, {}, &t), "create");
  for (uint32_t i = 0; i < records; ++i) {
    Check(t->AppendBlank(), "append");
    Check(t->SetInt(0, Claim(i + 1000000000u)), "set");
    Check(t->SetText(1, "MSCP"), "set");
    Check(t->SetInt(2, i % 7), "set");
    Check(t->SetText(3, "20261211"), "set");
    Check(t->SetText(4, "Filled row"), "set");
  }
  if (indexed) {
    std::unique_ptr<dbup::xbase::TableIndexer> index;
    Check(dbup::xbase::TableIndexer::CreateProduction(t.get(), kTags, &index), "index");
    Check(index->Close(), "close index");
  }
  Check(t->Close(), "close");
}

// Appends `records` rows to path; with `mdx` the index is open, and with
// `seek` a d4seek in CLM_ALL comes before each append.
void Append(const std::string& path, const std::string& mdx, uint32_t records, bool seek) {
  Code4* s = code4initP();
  code4autoOpen(s, 0);
  Data4* d = d4open(s, path.c_str());
  if (d == nullptr || (!mdx.empty() && i4open(d, mdx.c_str()) == nullptr)) std::exit(1);
  if (seek) d4tagSelectP(d, d4tag(d, "CLM_ALL"));
  Field4* claim = d4field(d, "CLAIM");
  Field4* type = d4field(d, "TYPE");
  Field4* seq = d4field(d, "SEQ");
  Field4* name = d4field(d, "NAME");
  char key[16];
  for (uint32_t i = 0; i < records; ++i) {
    if (seek) {
      std::snprintf(key, sizeof key, "%10ld", Claim(i));
      if (d4seek(d, key) < 0) std::exit(1);
    }
    if (d4appendBlank(d) != 0) std::exit(1);
    f4assignInt(claim, static_cast<int>(Claim(i)));
    f4assign(type, "FACC");
    f4assignInt(seq, static_cast<int>(i % 7));
    f4assign(name, "Appended row");
    if (d4writeLow(d, d4recNoLow(d), 0, 1) != 0) std::exit(1);
  }
  if (d4close(d) != 0) std::exit(1);
  code4initUndo(s);
}

}  // namespace

int main(int argc, char** argv) {
  dbup::bench::TableArgs args;
  std::string only, keep;
  if (!dbup::bench::ParseBenchArgs(argc, argv, "append_bench", "dbup-append-bench", "records",
                                   100000, 1000000, {{"phase", "P", &only}, {"keep", "DIR", &keep}},
                                   &args))
    return 2;
  if (!only.empty() && only != "empty" && only != "filled" && only != "seek") {
    std::fprintf(stderr, "append_bench: --phase is empty, filled or seek, not %s\n", only.c_str());
    return 2;
  }
  const auto& [records, pairs, dir] = args;
  std::filesystem::create_directories(dir);
  dbup::Env* env = dbup::Env::Default();

  // Templates, copied afresh before every run: an empty table with its
  // empty index, and a filled one with and without its index.
  const std::string empty = dir + "EMPTY", filled = dir + "FILLED", plain = dir + "PLAIN";
  MakeTable(empty + ".dbf", 0, true);
  MakeTable(filled + ".dbf", records, true);
  MakeTable(plain + ".dbf", records, false);
  const std::string work = dir + "WORK";
  auto restore = [&](const std::string& from, bool indexed) {
    env->DeleteFile(work + ".mdx");
    Check(env->CopyFile(from + ".dbf", work + ".dbf"), "copy");
    if (indexed) Check(env->CopyFile(from + ".mdx", work + ".mdx"), "copy");
    dbup::bench::SettleAndWarm({work + ".dbf", work + ".mdx"});
  };

  struct Phase {
    const char* name;
    const char* option;  // its --phase
    const char* from;    // template of the subject's table
    uint32_t base_records;
    bool seek;
  };
  const Phase phases[] = {
      {"empty table", "empty", "EMPTY", 0, false},
      {"filled table", "filled", "FILLED", records, false},
      {"seek per append", "seek", "EMPTY", 0, true},
  };
  std::printf("appends: %u through the engine, 3 tags; each subject against the same appends\n",
              records);
  std::printf("with no index open; median of %d alternating pairs\n", pairs);
  std::printf("%-20s %10s %10s %10s %10s %7s %7s\n", "", "index s", "none s", "index cpu",
              "none cpu", "wall x", "cpu x");
  for (const Phase& phase : phases) {
    if (!only.empty() && only != phase.option) continue;
    const std::string from = dir + phase.from;
    const std::string base_from = phase.base_records == 0 ? empty : plain;
    // RunPairs settles before each run; which table to restore alternates.
    bool next_is_base = true;
    auto settle = [&] {
      restore(next_is_base ? base_from : from, !next_is_base);
      next_is_base = !next_is_base;
    };
    const dbup::bench::PairFigures f = dbup::bench::RunPairs(
        pairs, settle, [&] { Append(work + ".dbf", "", records, false); },
        [&] { Append(work + ".dbf", work + ".mdx", records, phase.seek); });
    std::printf("%-20s %10.3f %10.3f %10.3f %10.3f %6.2fx %6.2fx\n", phase.name, f.subject.wall,
                f.base.wall, f.subject.cpu, f.base.cpu, f.wall_ratio, f.cpu_ratio);
    if (!keep.empty()) {
      // The subject runs last in each pair.
      std::filesystem::create_directories(keep);
      const std::string to = dbup::WithTrailingSeparator(keep) + phase.option;
      for (const char* ext : {".dbf", ".mdx"}) {
        env->DeleteFile(to + ext);
        Check(env->CopyFile(work + ext, to + ext), "keep");
      }
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
