// table_bench [--full | --records=N] [--pairs=N] [--dir=DIR]: appends and
// scans a table of about 200-byte records (100,000 by default, 1,000,000 with
// --full) and prints each time beside the time of copying the same file, in
// alternating pairs in the same run. Targets: sequential append or scan
// within 2x of the copy.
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

namespace {

// Any failed status prints the step name and message to stderr and exits with status 1, so one
// failure ends the whole run and no later phase is timed.
void Check(const dbup::Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.ToString().c_str());
    std::exit(1);
  }
}

// 1 + 40 + 60 + 10 + 12 + 8 + 1 + 68 = 200 bytes.
const std::vector<dbup::xbase::FieldSpec> kFields = {
    {"PATIENT", 'C', 40, 0}, {"ADDRESS", 'C', 60, 0}, {"CHARGE", 'N', 10, 2}, {"CLAIM", 'N', 12, 0},
    {"SERVED", 'D', 8, 0},   {"PAID", 'L', 1, 0},     {"REMARK", 'C', 68, 0}};

// Each record is appended blank and then its seven fields are set by index, in kFields order.
void AppendWithTable(const std::string& path, uint32_t records) {
  std::unique_ptr<dbup::xbase::Table> t;
  Check(dbup::xbase::Table::Create(path, kFields, {}, &t), "create");
  for (uint32_t i = 0; i < records; ++i) {
    Check(t->AppendBlank(), "append");
    t->SetText(0, "Patient name");
    t->SetText(1, "1 Long Street, Springfield");
    // For example, i = 123456 gives 23456 / 100.0 = 234.56, which fits N(10,2). The i % 100000
    // keeps the value under 1000 for any record count.
    t->SetDouble(2, (i % 100000) / 100.0);
    // CLAIM takes i directly; 1,000,000 has 7 digits, well within its width of 12.
    t->SetInt(3, i);
    t->SetText(4, "20261211");
    // PAID alternates with the parity of i.
    t->SetText(5, (i & 1) ? "T" : "F");
    t->SetText(6, "remark");
  }
  Check(t->Close(), "close");
}

// The record path alone: buffer, cache and writes, no field formatting.
void AppendBlanks(const std::string& path, uint32_t records) {
  std::unique_ptr<dbup::xbase::Table> t;
  Check(dbup::xbase::Table::Create(path, kFields, {}, &t), "create");
  // AppendBlanks sets no fields, so its time against AppendWithTable shows what field formatting
  // costs.
  for (uint32_t i = 0; i < records; ++i) Check(t->AppendBlank(), "append");
  Check(t->Close(), "close");
}

// The inner block creates the empty file through Table and ends that object before the engine
// opens the same path.
void AppendWithEngine(const std::string& path, uint32_t records) {
  {
    std::unique_ptr<dbup::xbase::Table> t;
    Check(dbup::xbase::Table::Create(path, kFields, {}, &t), "create");
  }
  Code4* s = code4initP();
  Data4* d = d4open(s, path.c_str());
  if (d == nullptr) std::exit(1);
  Field4* f[7];
  // d4fieldJ counts fields from 1, so j = 1..7 fills f[0]..f[6] in kFields order.
  for (short j = 1; j <= 7; ++j) f[j - 1] = d4fieldJ(d, j);
  for (uint32_t i = 0; i < records; ++i) {
    // Engine failures exit with status 1 but print nothing.
    if (d4appendBlank(d) != 0) std::exit(1);
    f4assign(f[0], "Patient name");
    f4assign(f[1], "1 Long Street, Springfield");
    f4assignDouble(f[2], (i % 100000) / 100.0);
    f4assignInt(f[3], static_cast<int>(i));
    f4assign(f[4], "20261211");
    f4assign(f[5], (i & 1) ? "T" : "F");
    f4assign(f[6], "remark");
    // Each record is written explicitly after its assignments, inside the loop.
    if (d4writeLow(d, d4recNoLow(d), 0, 1) != 0) std::exit(1);
  }
  d4close(d);
  code4initUndo(s);
}

void ScanWithReadRecord(const std::string& path, uint64_t* checksum) {
  std::unique_ptr<dbup::xbase::Table> t;
  Check(dbup::xbase::Table::Open(path, {true}, &t), "open");
  std::vector<char> buf(t->record_length());
  // Record numbers run from 1 through record_count.
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    Check(t->ReadRecord(r, buf.data()), "read");
    *checksum += static_cast<unsigned char>(buf[60]);
  }
}

void ScanWithEngine(const std::string& path, uint64_t* checksum) {
  Code4* s = code4initP();
  Data4* d = d4open(s, path.c_str());
  if (d == nullptr) std::exit(1);
  Field4* claim = d4field(d, "CLAIM");
  Field4* charge = d4field(d, "CHARGE");
  // The loop runs while d4top and then d4skip return 0; the first nonzero return ends the scan.
  for (int rc = d4top(d); rc == 0; rc = d4skip(d, 1)) {
    if (d4deleted(d)) continue;
    double v = 0;
    f4double2(charge, &v);
    *checksum += static_cast<uint64_t>(f4int(claim)) + static_cast<uint64_t>(v);
  }
  d4close(d);
  code4initUndo(s);
}

void Copy(const std::string& from, const std::string& to) {
  // The delete's status is ignored, so a missing target on the first copy is not an error.
  dbup::Env::Default()->DeleteFile(to);
  Check(dbup::Env::Default()->CopyFile(from, to), "copy");
}

}  // namespace

int main(int argc, char** argv) {
  dbup::bench::TableArgs args;
  if (!dbup::bench::ParseTableArgs(argc, argv, "table_bench", "dbup-table-bench", 100000, 1000000,
                                   &args))
    return 2;
  const auto& [records, pairs, dir] = args;
  std::filesystem::create_directories(dir);
  // The names are joined by plain concatenation, so dir must already end in a separator for the
  // files to land inside it.
  std::string a = dir + "BENCH.DBF", b = dir + "ENGINE.DBF", c = dir + "COPY.DBF";

  // Every baseline copies the file the appends write, flushed and read once.
  AppendWithTable(a, records);
  // The size of a is read once here and printed in units of 1e6 bytes. 100,000 records of 200
  // bytes come to about 20.0 MB plus the header.
  uint64_t size = 0;
  Check(dbup::Env::Default()->GetFileSize(a, &size), "size");
  auto settle = [&] { dbup::bench::SettleAndWarm({a}); };
  auto copy = [&] { Copy(a, c); };
  uint64_t sum1 = 0, sum2 = 0;
  struct Phase {
    const char* name;
    std::function<void()> run;
  };
  // The three appends all rewrite b. The scans only read a, so they and the baseline copy see the
  // file built above in every pair.
  const Phase phases[] = {
      {"append, blank records (record path)", [&] { AppendBlanks(b, records); }},
      {"append, Table (7 fields set)", [&] { AppendWithTable(b, records); }},
      {"append, engine ops (assign + d4writeLow)", [&] { AppendWithEngine(b, records); }},
      {"scan, Table::ReadRecord", [&] { ScanWithReadRecord(a, &sum1); }},
      {"scan, engine d4top/d4skip + 2 fields", [&] { ScanWithEngine(a, &sum2); }},
  };
  // The record length printed is a fixed literal; it must be edited if kFields changes.
  std::printf("records %u, record length 200, file %.1f MB\n", records, size / 1e6);
  std::printf("each against a plain copy of the file; median of %d alternating pairs\n", pairs);
  std::printf("%-42s %8s %8s %8s %8s %7s %7s\n", "", "wall s", "copy", "cpu s", "copy", "wall x",
              "cpu x");
  for (const Phase& phase : phases) {
    // RunPairs is given the pair count, the settle step, the copy as baseline and the phase as
    // subject. The printed figures come from the PairFigures it returns.
    const dbup::bench::PairFigures f = dbup::bench::RunPairs(pairs, settle, copy, phase.run);
    std::printf("%-42s %8.3f %8.3f %8.3f %8.3f %6.2fx %6.2fx\n", phase.name, f.subject.wall,
                f.base.wall, f.subject.cpu, f.base.cpu, f.wall_ratio, f.cpu_ratio);
  }
  // sum1 and sum2 are never reset, so they add up over every pair of their scan phase.
  std::printf("(checksums %llu %llu)\n", static_cast<unsigned long long>(sum1),
              static_cast<unsigned long long>(sum2));
  // The whole folder is removed, including all three files.
  std::filesystem::remove_all(dir);
  return 0;
}
