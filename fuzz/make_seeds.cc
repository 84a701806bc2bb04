// fuzz_seeds CORPUS_DIR: writes the generated seed files into the corpus
// folders (dbf/, dbt/, mdx/), each from the sample table of the targets.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "sample_table.h"
#include "xbase/memo_file.h"

using namespace dbup;

namespace {

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

// A dBASE III memo file (the sample's is dBASE IV) with two memos.
std::string Dbase3Memo() {
  fuzz::MemEnv env;
  ScopedEnv scoped(&env);
  std::unique_ptr<xbase::MemoFile> memo;
  uint32_t block = 0;
  if (!xbase::MemoFile::Create("m.dbt", xbase::MemoFile::Layout::kDbase3, "M", &memo).ok() ||
      !memo->Write(0, "a dBASE III memo", &block).ok() ||
      !memo->Write(0, std::string(600, 'x') + "\r\n", &block).ok() || !memo->Close().ok()) {
    return "";
  }
  return *env.Get("m.dbt");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds CORPUS_DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const fuzz::SampleFiles& small = fuzz::Sample();
  const fuzz::SampleFiles large = fuzz::BuildSample(150);
  const fuzz::SampleFiles empty = fuzz::BuildSample(0);
  bool ok = Write(dir + "dbf/generated_sample.dbf", small.dbf) &&
            Write(dir + "dbt/generated_sample.dbt", small.dbt) &&
            Write(dir + "dbt/generated_dbase3.dbt", Dbase3Memo()) &&
            Write(dir + "mdx/generated_sample.mdx", small.mdx) &&
            Write(dir + "mdx/generated_large.mdx", large.mdx) &&
            Write(dir + "mdx/generated_empty.mdx", empty.mdx);
  return ok ? 0 : 1;
}
