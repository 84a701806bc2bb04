// Common field copy plus reindex of a large table, against copying the
// table's files, measured in the same run (the copy is what a step costs at
// the least). Prints both times and their ratio; the target is 3x or less.
//
//   update_copy_bench [--full | --records=N] [--pairs=N] [--dir=DIR]
//                     (default 100,000 records, --full 1,000,000; 5 pairs)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/pairs.h"
#include "convert/common_fields.h"
#include "engine/guards.h"
#include "index_writer.h"
#include "job/job_context.h"
#include "platform/env.h"
#include "platform/path.h"
#include "xbase/table.h"

namespace {

using dbup::Status;

Status MakeTable(const std::string& path, const std::vector<dbup::xbase::FieldSpec>& fields,
                 long records) {
  std::unique_ptr<dbup::xbase::Table> t;
  Status s = dbup::xbase::Table::Create(path, fields, {}, &t);
  char text[32];
  for (long r = 0; r < records && s.ok(); ++r) {
    s = t->AppendBlank();
    if (s.ok()) s = t->SetInt(0, 100000 + r);
    std::snprintf(text, sizeof(text), "P%09ld", (r * 7919) % 1000003);
    if (s.ok()) s = t->SetText(1, text);
    if (s.ok()) s = t->SetText(2, "SMITH");
    if (s.ok()) s = t->SetDouble(3, static_cast<double>(r % 100000) / 100.0);
    if (s.ok()) s = t->SetText(4, "20240131");
    if (s.ok() && r % 13 == 12) t->SetDeleted(true);
  }
  Status closed = t->Close();
  if (!s.ok()) return s;
  if (!closed.ok()) return closed;
  return dbup::fixture::CreateProductionIndex(path,
                                              {{"CLM_ALL", "STR(CLAIM,10)"}, {"BY_PCN", "C_PCN"}});
}

}  // namespace

int main(int argc, char** argv) {
  dbup::bench::TableArgs args;
  if (!dbup::bench::ParseTableArgs(argc, argv, "update_copy_bench", "dbup-copy-bench", 100000,
                                   1000000, &args)) {
    return 2;
  }
  const auto& [records, pairs, root] = args;
  dbup::Env* env = dbup::Env::Current();
  std::filesystem::remove_all(root);
  const std::string old_dir = root + "old", new_dir = root + "new", copy_dir = root + "copy",
                    clone_dir = root + "clone";
  for (const std::string& d : {old_dir, new_dir, copy_dir, clone_dir}) {
    if (!dbup::CreateDirectoryPath(d)) {
      std::fprintf(stderr, "cannot create %s\n", d.c_str());
      return 1;
    }
  }

  std::vector<dbup::xbase::FieldSpec> fields = {{"CLAIM", 'N', 10, 0},
                                                {"C_PCN", 'C', 20, 0},
                                                {"C_LNAME", 'C', 35, 0},
                                                {"C_TOTCHG", 'N', 12, 2},
                                                {"C_FROMDT", 'D', 8, 0}};
  Status s = MakeTable(dbup::JoinPath(old_dir, "t.dbf"), fields, records);
  fields.push_back({"C_NEWFLD", 'C', 10, 0});
  if (s.ok()) s = MakeTable(dbup::JoinPath(clone_dir, "t.dbf"), fields, 0);
  if (!s.ok()) {
    std::fprintf(stderr, "setup failed: %s\n", s.ToString().c_str());
    return 1;
  }
  auto copy_files = [&](const std::string& from, const std::string& to) {
    for (const char* ext : {".dbf", ".mdx"}) {
      const std::string target = dbup::JoinPath(to, std::string("t") + ext);
      env->DeleteFile(target);
      if (!env->CopyFile(dbup::JoinPath(from, std::string("t") + ext), target).ok()) {
        std::fprintf(stderr, "copy into %s failed\n", to.c_str());
        std::exit(1);
      }
    }
  };

  dbup::JobContext ctx;
  long copied = 0;
  dbup::SessionScope session(ctx);
  const dbup::bench::PairFigures f = dbup::bench::RunPairs(
      pairs,
      [&] {
        copy_files(clone_dir, new_dir);  // the step fills an empty clone every time
        dbup::bench::SettleAndWarm(
            {dbup::JoinPath(old_dir, "t.dbf"), dbup::JoinPath(old_dir, "t.mdx")});
      },
      [&] { copy_files(old_dir, copy_dir); },
      [&] {
        // As the step runs it: the clone is a work copy, whose rebuilt index
        // the run flushes when it swaps the table in, not the rebuild.
        const dbup::engine::WorkFolderScope work(ctx.session, new_dir);
        if (!dbup::convert::CopyCommonFields(ctx.session, old_dir, new_dir, "t", &copied)) {
          std::fprintf(stderr, "common field copy failed\n");
          std::exit(1);
        }
      });
  std::printf("records %u (copied %ld live)\n", records, copied);
  dbup::bench::PrintPairs("file copy (baseline)", "common copy + reindex", pairs, f);
  std::printf("target: ratio <= 3x\n");
  std::filesystem::remove_all(root);
  return 0;
}
