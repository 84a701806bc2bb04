// Old and new tables for the translation tests, in the structures the
// fixture's history gives them before a step and in its clone folder, filled
// with the records a test writes out, and read back as text.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/translation.h"
#include "job/job_context.h"
#include "platform/env.h"
#include "structure_history.h"
#include "support/temp_dir.h"

namespace dbup::convert::testing {

// One record by field name; fields not named stay blank. The name "*" marks
// the record deleted.
using Row = std::map<std::string, std::string>;

// The table as an installation holds it when step `step` runs.
fixture::TableStructure Before(const char* table, int step);
// The table as the clone folder of step `step` installs it.
fixture::TableStructure Clone(const char* table, int step);

// The structure without the field or tag of that name.
fixture::TableStructure Without(fixture::TableStructure table, const std::string& name);

// Writes dir/name.dbf (and .dbt) with the rows, then its production index
// with every tag of the structure. Failures are test failures.
void WriteRows(const std::string& dir, const fixture::TableStructure& table,
               const std::vector<Row>& rows);

// Every record of the table, in record order, as the trimmed texts of the
// fields named (a memo field's text) joined by "|"; a deleted record begins
// with "*".
std::vector<std::string> ReadRows(const std::string& dbf, const std::vector<std::string>& fields);

// Every table file passes dbftool check, and, where Perl's XBase::Index is
// installed, it reads every tag of the table's index key for key as dbftool
// keys does. Differences are test failures.
void ExpectSoundForOtherReaders(const std::string& dbf);

// One file that cannot be opened for writing (a read-only medium), or whose
// writes fail once it is open (a full disk), or whose reads past its first
// 512 bytes fail (a failing disk under a file whose header still reads);
// the same for the replacement of it written beside it.
class FaultyFile : public EnvWrapper {
 public:
  enum Fault { kNoWriteOpen, kNoWrites, kNoReads };
  FaultyFile(std::string path, Fault fault);
  // The file from now on ("" for none).
  void set_path(std::string path) { path_ = std::move(path); }
  Status OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override;

 private:
  std::string path_;
  Fault fault_;
};

// A fault that lasts exactly as long as one step's translation runs, so the
// common field copy before it and the file steps after it go through: a copy
// of the step's catalogue row gets ArmedTranslation as its routine, which
// points the fault at the file, runs the real routine and disarms it again.
struct TranslationFault {
  FaultyFile* fault = nullptr;
  std::string path;
  convert::TranslationFunction translate = nullptr;
};
// The one fault of the running test; set it before the run.
TranslationFault& ArmedFault();
bool ArmedTranslation(Code4* session, const std::string& old_dir, const std::string& new_dir);

// An "old" and a "new" folder and an engine session.
class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::string Old() const { return tmp_.Path("old"); }
  std::string New() const { return tmp_.Path("new"); }

  dbup::testing::TempDir tmp_;
  JobContext ctx_;
  SessionScope session_{ctx_};
};

}  // namespace dbup::convert::testing
