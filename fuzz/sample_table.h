// The one sound table the fuzz targets pair their input with: a revenue code
// style table with a field of every type, a memo file and a production index
// whose tags use every kind of key (character, numeric, date), FOR
// conditions, unique and descending tags. Built once, in memory; the seed
// generator writes the same files into the corpora.
#pragma once

#include <string>
#include <vector>

#include "mem_env.h"

namespace dbup::fuzz {

struct SampleFiles {
  std::string dbf;
  std::string dbt;
  std::string mdx;
};

// The files of the sample table (built on first use; never fails for a
// build that works at all).
const SampleFiles& Sample();
// The same table with another number of records (past the sample's five,
// generated ones), for seeds with no or deeper trees.
SampleFiles BuildSample(int records);

// The paths the targets give their files in a MemEnv.
inline constexpr char kTablePath[] = "t.dbf";
inline constexpr char kMemoPath[] = "t.dbt";
inline constexpr char kIndexPath[] = "t.mdx";

// Values written into records by the targets that change a table.
inline const std::vector<std::string> kProbeTexts = {
    "", "0450", "-12.5", "20240229", "T", "a text longer than any field of it"};

}  // namespace dbup::fuzz
