/*
 * Builds the xBase tables that translation tests feed in and read back, and injects file faults
 * into one translation at a time. Before and Clone look up structures in the fixture's structure
 * history, and WriteRows turns a structure plus rows into a table with its production index.
 * ReadRows flattens records into comparable text. FaultyFile wraps the default Env and swaps in a
 * FailingFile only for its set path and that path's durable temporary replacement.
 * ArmedTranslation aims that fault through the shared static TranslationFault only while the real
 * routine runs.
 */
#include "translation_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "index_writer.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/text.h"
#include "support/command.h"
#include "support/table_views.h"
#include "update/catalogue.h"
#include "xbase/table.h"

namespace dbup::convert::testing {

fixture::TableStructure Before(const char* table, int step) {
  const fixture::StructureHistory& history = fixture::StructureHistory::Host();
  fixture::TableStructure s;
  // If AtLevel fails, the test records a failure and the default-constructed structure is
  // returned.
  EXPECT_TRUE(history.AtLevel(*history.Find(table), step, &s)) << table;
  return s;
}

fixture::TableStructure Clone(const char* table, int step) {
  const fixture::StructureHistory& history = fixture::StructureHistory::Host();
  return history.InClone(*history.Find(table),
                         fixture::CloneNumber(update::FindStep(step)->clone_folder));
}

fixture::TableStructure Without(fixture::TableStructure table, const std::string& name) {
  // The name is removed from both fields and tags, so a field and a tag that share it both go; a
  // name matching nothing leaves the structure unchanged.
  std::erase_if(table.fields, [&](const fixture::FieldDef& f) { return f.name == name; });
  std::erase_if(table.tags, [&](const fixture::TagDef& t) { return t.name == name; });
  return table;
}

void WriteRows(const std::string& dir, const fixture::TableStructure& table,
               const std::vector<Row>& rows) {
  std::vector<xbase::FieldSpec> fields;
  for (const fixture::FieldDef& f : table.fields) {
    fields.push_back({f.name, f.type, f.length, f.decimals});
  }
  const std::string path = WithTrailingSeparator(dir) + table.name + ".dbf";
  // Earlier memo and index files are deleted with the table so stale .dbt or .mdx files never sit
  // beside the new .dbf.
  for (const char* ext : {".dbf", ".dbt", ".mdx"}) {
    Env::Current()->DeleteFile(ReplaceExtension(path, ext));
  }
  std::unique_ptr<xbase::Table> t;
  ASSERT_TRUE(xbase::Table::Create(path, fields, {}, &t).ok()) << path;
  for (const Row& row : rows) {
    ASSERT_TRUE(t->AppendBlank().ok());
    for (const auto& [name, value] : row) {
      // "*" is not a field: it marks the record just appended as deleted, wherever it falls in the
      // map's order.
      if (name == "*") {
        t->SetDeleted(true);
        continue;
      }
      const int i = t->FindField(name);
      ASSERT_GE(i, 0) << table.name << " has no field " << name;
      ASSERT_TRUE(t->SetText(i, value).ok()) << name << " = " << value;
    }
  }
  ASSERT_TRUE(t->Close().ok());
  // The index is built only after Close, so its tags cover every record written.
  ASSERT_TRUE(fixture::CreateProductionIndex(path, table.tags).ok()) << path;
}

std::vector<std::string> ReadRows(const std::string& dbf, const std::vector<std::string>& fields) {
  std::vector<std::string> rows;
  std::unique_ptr<xbase::Table> t;
  EXPECT_TRUE(xbase::Table::Open(dbf, {}, &t).ok()) << dbf;
  if (t == nullptr) return rows;
  // Records are numbered from 1; an empty table yields an empty vector.
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    EXPECT_TRUE(t->Go(r).ok());
    std::string row = t->deleted() ? "*" : "";
    for (size_t i = 0; i < fields.size(); ++i) {
      const int at = t->FindField(fields[i]);
      EXPECT_GE(at, 0) << fields[i];
      // The separator is added before a missing field is skipped, so columns stay aligned: fields
      // {A, B, C} with B absent read as "a||c".
      if (i > 0) row += "|";
      if (at < 0) continue;
      // A memo field's record bytes do not hold its text, so the text is read through GetMemo
      // instead.
      if (t->field(at).type == 'M') {
        std::string text;
        EXPECT_TRUE(t->GetMemo(at, &text).ok()) << fields[i];
        row += std::string(TrimText(text));
      } else {
        row += std::string(TrimText(t->FieldBytes(at)));
      }
    }
    rows.push_back(row);
  }
  return rows;
}

namespace {

class FailingFile : public File {
 public:
  // Any read that ends past this offset fails: offset 0 with n 512 reads, offset 0 with n 513
  // fails.
  static constexpr uint64_t kHeaderBlock = 512;

  // With reads true, reads past the header fail and writes pass; with reads false, writes and
  // truncates fail and reads pass.
  FailingFile(std::unique_ptr<File> file, bool reads) : file_(std::move(file)), reads_(reads) {}
  Status ReadAt(uint64_t offset, size_t n, char* buf, size_t* bytes_read) override {
    // The header block stays readable: the file opens, its data does not read.
    if (reads_ && offset + n > kHeaderBlock) return Status::IOError("read error");
    return file_->ReadAt(offset, n, buf, bytes_read);
  }
  Status WriteAt(uint64_t offset, const char* data, size_t n) override {
    if (!reads_) return Status::IOError("disk full");
    return file_->WriteAt(offset, data, n);
  }
  Status Size(uint64_t* size) override { return file_->Size(size); }
  Status Truncate(uint64_t size) override {
    if (!reads_) return Status::IOError("disk full");
    return file_->Truncate(size);
  }
  Status Sync() override { return file_->Sync(); }
  Status Close() override { return file_->Close(); }

 private:
  std::unique_ptr<File> file_;
  bool reads_;
};

}  // namespace

FaultyFile::FaultyFile(std::string path, Fault fault)
    : EnvWrapper(Env::Default()), path_(std::move(path)), fault_(fault) {}

Status FaultyFile::OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) {
  // A file's replacement, written beside it before it is renamed over it, is
  // on the same medium.
  if (path != path_ && path != path_ + kDurableTempSuffix) {
    return target()->OpenFile(path, mode, file);
  }
  // kNoWriteOpen refuses every non-read-only open, and its read-only opens pass through unwrapped.
  if (fault_ == kNoWriteOpen && mode != OpenMode::kReadOnly) {
    return Status::IOError("read-only medium");
  }
  Status s = target()->OpenFile(path, mode, file);
  // Only kNoWrites and kNoReads wrap, and only a file that actually opened.
  if (s.ok() && fault_ != kNoWriteOpen) {
    *file = std::make_unique<FailingFile>(std::move(*file), fault_ == kNoReads);
  }
  return s;
}

void ExpectSoundForOtherReaders(const std::string& dbf) {
  int status = 0;
  // The table counts as sound only when dbftool check exits with status 0.
  const std::string findings = update::Dbftool("check '" + dbf + "'", &status);
  EXPECT_EQ(status, 0) << findings;
#ifdef INDEX_READ_PL
  // Without Perl and both modules, only the dbftool check applies.
  if (!Env::Current()->FileExists("/usr/bin/perl") ||
      std::system("/usr/bin/perl -MXBase::Index -MJSON::PP -e 1 2>/dev/null") != 0) {
    return;  // no second reader on this machine
  }
  const std::string mdx = ReplaceExtension(dbf, ".mdx");
  const std::string out =
      dbup::testing::CommandOutput("/usr/bin/perl " INDEX_READ_PL " '" + mdx + "'", &status);
  ASSERT_EQ(status, 0) << out;
  const nlohmann::json perl = nlohmann::json::parse(out);
  ASSERT_FALSE(perl["tags"].empty()) << mdx;
  for (const nlohmann::json& tag : perl["tags"]) {
    const std::string name = tag.get<std::string>();
    std::vector<std::pair<long, std::string>> ours, theirs;
    std::istringstream keys(update::Dbftool("keys '" + dbf + "' --tag " + name, &status));
    ASSERT_EQ(status, 0) << name;
    for (std::string line; std::getline(keys, line);) {
      const nlohmann::json k = nlohmann::json::parse(line);
      ours.push_back({k["recno"].get<long>(), k["key"].get<std::string>()});
    }
    for (const nlohmann::json& e : perl["entries"][name]) {
      std::string key;
      const std::string hex = e[1].get<std::string>();
      // Each pair of hex digits becomes one byte, so "4142" gives "AB"; an odd trailing digit is
      // dropped.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        key += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      }
      theirs.push_back({e[0].get<long>(), key});
    }
    // (record number, key) pairs are compared in order, so a different key order also fails.
    EXPECT_EQ(theirs, ours) << mdx << " tag " << name;
  }
#endif
}

TranslationFault& ArmedFault() {
  // A function-local static, so one fault is shared by the whole process; each test sets it before
  // its run.
  static TranslationFault armed;
  return armed;
}

bool ArmedTranslation(Code4* session, const std::string& old_dir, const std::string& new_dir) {
  TranslationFault& armed = ArmedFault();
  armed.fault->set_path(armed.path);
  const bool ok = armed.translate(session, old_dir, new_dir);
  // Clearing the path disarms the fault, so file steps after the translation use the real files.
  armed.fault->set_path("");
  return ok;
}

void TranslationTest::SetUp() {
  ASSERT_TRUE(session_.ok());
  // Each test gets empty old and new folders under its own temporary directory.
  for (const char* d : {"old", "new"}) {
    ASSERT_TRUE(Env::Current()->CreateDirectory(tmp_.Path(d)).ok());
  }
}

}  // namespace dbup::convert::testing
