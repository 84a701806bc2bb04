// Each translation over generated tables of many claims, against the common
// field copy of the same step's tables measured in the same run (what the
// step costs before its translation). Prints both times and their ratio; the
// target is 2x or less. On Linux it also prints how much the resident set
// grew while the payer translation ran, with 1,000,000 payer rows by
// default: its pending payer entries are the one part that grows with the
// table.
//
//   convert_translation_bench [claims] [payer rows for the memory run]
//                             (defaults 100000 and 1000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "convert/attachment_narratives.h"
#include "convert/claim_codes.h"
#include "convert/claim_identifiers.h"
#include "convert/claim_names.h"
#include "convert/common_fields.h"
#include "convert/patient_provider_submitter.h"
#include "convert/payers.h"
#include "convert/service_lines.h"
#include "convert/translation.h"
#include "installation.h"
#include "job/job_context.h"
#include "platform/env.h"
#include "platform/path.h"
#include "structure_history.h"
#include "update/catalogue.h"

namespace {

using dbup::Status;
using dbup::fixture::StructureHistory;
using dbup::fixture::TableStructure;

// Wall and processor time since a start; on a shared machine the processor
// time varies less, so the ratios are taken from it.
struct Timer {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  std::clock_t cpu = std::clock();
  double WallSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  }
  double CpuSeconds() const { return static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC; }
};

struct Times {
  double wall = 0;
  double cpu = 0;
};

// One table of a step: as the installation holds it when the step runs
// (old, with records), and as its clone folder installs it (new, empty).
struct StepTable {
  const char* name;
  int before_level;  // the structure of the old table
};

// A translation's step: its tables in the old and new folders, the time of
// their common field copy and of the translation.
struct Step {
  int number;
  std::vector<StepTable> tables;    // copied, and given to the translation
  std::vector<StepTable> also_old;  // read by the translation only
  dbup::convert::TranslationFunction translate;
};

bool Write(const std::string& dir, const TableStructure& s, int claims, int per_claim) {
  Status st = dbup::fixture::WriteTable(dir, s, {"bs", per_claim}, claims, 1, 7);
  if (!st.ok()) std::fprintf(stderr, "%s: %s\n", s.name.c_str(), st.ToString().c_str());
  return st.ok();
}

bool Prepare(const Step& step, const std::string& old_dir, const std::string& new_dir, int claims) {
  const StructureHistory& history = StructureHistory::Host();
  const int clone = dbup::fixture::CloneNumber(dbup::update::FindStep(step.number)->clone_folder);
  for (const std::vector<StepTable>* list : {&step.tables, &step.also_old}) {
    for (const StepTable& t : *list) {
      const dbup::fixture::TableHistory& h = *history.Find(t.name);
      TableStructure old_table;
      if (!history.AtLevel(h, t.before_level, &old_table)) return false;
      // Reference tables (patients, providers, submitters) get one record
      // per claim: the same scale as the claim tables.
      const int per_claim = h.rows.family.empty() ? 1 : h.rows.count;
      if (!Write(old_dir, old_table, claims, per_claim)) return false;
      if (list == &step.tables && !Write(new_dir, history.InClone(h, clone), 0, 1)) return false;
    }
  }
  return true;
}

// The resident set's peak so far, in kB, reset by ResetPeak; 0 where the
// system does not tell.
long PeakKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}
long CurrentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Copies the step's tables, then translates; false when either fails.
bool Run(const Step& step, const std::string& root, int claims, Times* copy, Times* translate,
         long* grown_kb) {
  const std::string old_dir = dbup::JoinPath(root, "old" + std::to_string(step.number));
  const std::string new_dir = dbup::JoinPath(root, "new" + std::to_string(step.number));
  dbup::Env* env = dbup::Env::Current();
  env->CreateDirectory(old_dir);
  env->CreateDirectory(new_dir);
  if (!Prepare(step, old_dir, new_dir, claims)) return false;

  dbup::JobContext ctx;
  dbup::SessionScope session(ctx);
  Timer timer;
  for (const StepTable& t : step.tables) {
    if (!dbup::convert::CopyCommonFields(ctx.session, old_dir, new_dir, t.name)) {
      std::fprintf(stderr, "common field copy of %s failed\n", t.name);
      return false;
    }
  }
  *copy = {timer.WallSeconds(), timer.CpuSeconds()};
  ResetPeak();
  const long before = CurrentKb();
  timer = Timer();
  if (!step.translate(ctx.session, old_dir, new_dir)) {
    std::fprintf(stderr, "Translate%04d failed\n", step.number);
    return false;
  }
  *translate = {timer.WallSeconds(), timer.CpuSeconds()};
  *grown_kb = PeakKb() - before;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int claims = argc > 1 ? std::atoi(argv[1]) : 100000;
  const long payer_rows = argc > 2 ? std::atol(argv[2]) : 1000000;
  char pattern[] = "/tmp/dbup_translation_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;

  const Step steps[] = {
      {107, {{"bcclaim", 107}, {"bcrecid", 107}}, {}, dbup::convert::Translate0107},
      {115, {{"bsclaim", 115}, {"bsrecid", 115}}, {}, dbup::convert::Translate0115},
      {116, {{"bslines", 116}, {"bsrecid", 116}}, {}, dbup::convert::Translate0116},
      {117, {{"bslinesa", 117}, {"bsrecid", 117}}, {}, dbup::convert::Translate0117},
      {121, {{"patient", 121}}, {}, dbup::convert::Translate0121},
      {147, {{"bcprov", 147}}, {}, dbup::convert::Translate0147Step},
      {153, {{"bcclaim", 153}, {"bcccodes", 153}}, {}, dbup::convert::Translate0153},
      {163, {{"submit", 163}}, {}, dbup::convert::Translate0163Step},
      {165, {{"bsattach", 165}}, {}, dbup::convert::Translate0165},
      {167,
       {{"bsclaim", 167}, {"bsrecnm", 167}, {"bsrecrn", 167}, {"bsrecid", 167}},
       {},
       dbup::convert::Translate0167},
      {168,
       {{"bscpayer", 168}, {"bsrecid", 168}, {"bscob", 168}},
       {{"bsclaim", 167}},
       dbup::convert::Translate0168},
      {169,
       {{"bslinesa", 169}, {"bsrecnm", 169}, {"bsrecrn", 169}, {"bsrecid", 169}, {"bscob", 169}},
       {},
       dbup::convert::Translate0169},
  };
  std::printf("claims %d\n", claims);
  std::printf("%-12s %22s %22s %8s\n", "step", "common copy s (cpu)", "translation s (cpu)",
              "cpu ratio");
  int failed = 0;
  for (const Step& step : steps) {
    Times copy, translate;
    long grown = 0;
    if (!Run(step, root, claims, &copy, &translate, &grown)) {
      failed = 1;
      continue;
    }
    std::printf("Update%04d   %10.3f (%8.3f) %10.3f (%8.3f) %7.2fx (target <= 2x)\n", step.number,
                copy.wall, copy.cpu, translate.wall, translate.cpu,
                copy.cpu > 0 ? translate.cpu / copy.cpu : 0.0);
  }

  // The payer translation's memory at the size asked for (the fixture gives
  // a claim three payer rows).
  const int memory_claims = static_cast<int>((payer_rows + 2) / 3);
  Times copy, translate;
  long grown = 0;
  const Step payers = {168,
                       {{"bscpayer", 168}, {"bsrecid", 168}, {"bscob", 168}},
                       {{"bsclaim", 167}},
                       dbup::convert::Translate0168};
  const std::string memory_root = dbup::JoinPath(root, "memory");
  dbup::Env::Current()->CreateDirectory(memory_root);
  if (Run(payers, memory_root, memory_claims, &copy, &translate, &grown)) {
    std::printf(
        "Update0168 over %ld payer rows: %.3f s (cpu %.3f s), resident set grew by %ld kB "
        "(%.0f bytes a payer row)\n",
        static_cast<long>(memory_claims) * 3, translate.wall, translate.cpu, grown,
        grown * 1024.0 / (memory_claims * 3.0));
  } else {
    failed = 1;
  }
  std::system(("rm -rf " + root).c_str());
  return failed;
}
