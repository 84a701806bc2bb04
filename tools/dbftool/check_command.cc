// dbftool check TABLE.dbf: the table's header against its file size, every
// memo reference against the .dbt, and every tag of the production index
// against the records. Prints one line per finding ("note:" lines are
// worth knowing but harmless) and exits 1 when anything is wrong, 2 when
// the table cannot be checked at all. The findings are listed in README.md.
//
// Numeric and date keys are compared by value: writers disagree on the
// digit count byte of the packed decimal form and on how they write zero,
// and every one of those forms sorts and seeks alike.
#include <iostream>
#include <map>

#include "commands.h"
#include "index_access.h"
#include "platform/env.h"

namespace dbup::dbftool {

namespace {

struct CheckArgs {
  std::string table;
};

// Collects findings: every one is counted, but only the first 200 lines are kept for printing, and
// any beyond that are shown as a count.
class Findings {
 public:
  void Problem(const std::string& text) { Add("", text, &problems_); }
  void Note(const std::string& text) { Add("note: ", text, &notes_); }
  int problems() const { return problems_; }
  // The summary line counts problems only; notes never make the run fail.
  void Print() const {
    for (const std::string& line : lines_) std::cout << line << "\n";
    if (suppressed_ > 0) std::cout << "... and " << suppressed_ << " more\n";
    std::cout << (problems_ == 0 ? "ok" : std::to_string(problems_) + " problem(s) found") << "\n";
  }

 private:
  void Add(const char* prefix, const std::string& text, int* counter) {
    ++*counter;
    if (lines_.size() < 200) {
      lines_.push_back(prefix + text);
    } else {
      ++suppressed_;
    }
  }
  std::vector<std::string> lines_;
  int problems_ = 0;
  int notes_ = 0;
  int suppressed_ = 0;
};

// Compares the file size with data_end from the header. With data_end 1000 and 50-byte records: a
// 1000-byte file gets a note; 1001 bytes ending in 0x1A is fine; 1101 bytes ending in 0x1A leave a
// 100-byte tail, which is two whole uncounted records; 1030 bytes without 0x1A leave 30 stray
// bytes.
void CheckFileSize(xbase::Table& table, Findings* f) {
  uint64_t size = 0;
  // If the size cannot be read, the check is skipped without a finding.
  if (!Env::Current()->GetFileSize(table.path(), &size).ok()) return;
  const uint64_t end = table.header().data_end();
  if (size < end) {
    f->Problem("the file has " + std::to_string(size) + " bytes; its header's " +
               std::to_string(table.record_count()) + " records need " + std::to_string(end));
    return;
  }
  if (size == end) {
    f->Note("no end-of-file byte after the last record");
    return;
  }
  unsigned char last = 0;
  std::unique_ptr<File> file;
  size_t got = 0;
  if (Env::Current()->OpenFile(table.path(), OpenMode::kReadOnly, &file).ok()) {
    // A failed open or read leaves got at 0, which counts as no end-of-file byte.
    file->ReadAt(size - 1, 1, reinterpret_cast<char*>(&last), &got).ok();
  }
  const bool eof_mark = got == 1 && last == 0x1A;
  const uint64_t tail = size - end - (eof_mark ? 1 : 0);
  const uint64_t whole = tail / table.record_length();
  if (whole > 0) {
    // An interrupted append: records the header does not count, which every
    // reader skips.
    f->Problem("the file holds " + std::to_string(whole) + " whole record(s) beyond the header's " +
               "record count of " + std::to_string(table.record_count()) +
               "; reindex repairs the count");
  } else if (tail > 0) {
    f->Note(std::to_string(tail) + " stray byte(s) after the last record" +
            (eof_mark ? ", before the end-of-file byte" : ", and no end-of-file byte"));
  } else if (!eof_mark) {
    f->Note("the byte after the last record is not the end-of-file byte 0x1A");
  }
}

// Tables without memo fields are skipped; otherwise every memo field of every record is read, and
// an unreadable record is reported while the scan moves on.
void CheckMemos(xbase::Table& table, Findings* f) {
  bool any = false;
  for (int i = 0; i < table.field_count(); ++i) any = any || table.field(i).type == 'M';
  if (!any) return;
  std::string text;
  for (uint32_t r = 1; r <= table.record_count(); ++r) {
    if (!table.Go(r).ok()) {
      f->Problem("record " + std::to_string(r) + " cannot be read");
      continue;
    }
    for (int i = 0; i < table.field_count(); ++i) {
      if (table.field(i).type != 'M') continue;
      Status s = table.GetMemo(i, &text);
      if (!s.ok()) {
        f->Problem("record " + std::to_string(r) + " field " + table.field(i).name + ": " +
                   s.message());
      }
    }
  }
}

// Works in passes: it reads every stored entry, builds the key and FOR result each record should
// give, walks the entries in stored order, and finally walks the records to find those the tag
// lacks. A failure to read the tag or any record ends the check of this tag with one problem.
void CheckTag(xbase::Table& table, xbase::MdxFile* mdx, const xbase::Tag& tag, Findings* f) {
  const std::string where = "tag " + tag.name() + ": ";
  std::vector<xbase::TagEntry> entries;
  Status s = mdx->ReadAll(&tag, &entries);
  if (!s.ok()) {
    f->Problem(where + s.message());
    return;
  }
  // What every record should contribute.
  struct Wanted {
    std::string key;
    bool included = false;
    bool deleted = false;
  };
  // Indexed by record number, so slot 0 stays unused.
  std::vector<Wanted> wanted(table.record_count() + 1);
  std::string buf(table.record_length(), '\0');
  for (uint32_t r = 1; r <= table.record_count(); ++r) {
    if (!(s = table.ReadRecord(r, buf.data())).ok()) {
      f->Problem(where + "record " + std::to_string(r) + ": " + s.message());
      return;
    }
    Wanted& w = wanted[r];
    // A '*' in the first byte marks the record deleted.
    w.deleted = buf[0] == '*';
    if (!(s = tag.KeyFor(xbase::RecordRef{buf.data(), r}, &w.key, &w.included)).ok()) {
      f->Problem(where + "record " + std::to_string(r) + ": " + s.message());
      return;
    }
  }
  auto shown = [&](const std::string& key) { return KeyToJson(tag.key_type(), key).dump(); };
  std::vector<int> seen(wanted.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const xbase::TagEntry& e = entries[i];
    std::string at = where + "entry " + std::to_string(i + 1) + " (record " +
                     std::to_string(e.recno) + ", key " + shown(e.key) + ")";
    if (i > 0) {
      int c = tag.Compare(entries[i - 1].key, e.key);
      // Each entry is compared only with the one before it; equal keys are a problem in a unique
      // tag, and otherwise only a note when their record numbers run backwards.
      if (c > 0 || (c == 0 && tag.unique())) {
        f->Problem(at + (c > 0 ? " is out of order" : " repeats a key of a unique tag"));
      } else if (c == 0 && entries[i - 1].recno > e.recno) {
        f->Note(at + ": equal keys are not in record order");
      }
    }
    if (e.recno < 1 || e.recno > table.record_count()) {
      f->Problem(at + " points past the table's " + std::to_string(table.record_count()) +
                 " records");
      // Skipped before indexing wanted and seen, whose size is record_count + 1.
      continue;
    }
    const Wanted& w = wanted[e.recno];
    // Reported only when the count reaches two, so a third entry for the same record adds no
    // further finding.
    if (++seen[e.recno] == 2) f->Problem(at + " is the record's second entry");
    xbase::DecimalNumber number;
    // A numeric key that does not decode gets that one finding; the FOR and key checks are then
    // skipped for the entry.
    if (tag.key_type() == xbase::KeyType::kNumeric && !xbase::DecodeNumericKey(e.key, &number)) {
      f->Problem(at + " is not a packed decimal number");
    } else if (!w.included) {
      f->Problem(at + ": the FOR condition leaves this record out");
    } else if (tag.Compare(w.key, e.key) != 0) {
      f->Problem(at + ": the record's key is " + shown(w.key));
    }
  }
  // Records the tag should hold but does not. Keys of a unique tag are
  // told apart by value, in a form that is the same for every encoding.
  auto value_of = [&](const std::string& key) {
    std::string v;
    xbase::AppendSortableKey(tag.key_type(), key, &v);
    return v;
  };
  // In a unique tag a record need not have its own entry: its key value only has to appear among
  // the entries, and a value that no entry holds is reported once, at the first live record that
  // has it.
  std::map<std::string, std::pair<bool, bool>> unique_keys;  // value -> (in tag, any live record)
  if (tag.unique()) {
    for (const xbase::TagEntry& e : entries) unique_keys[value_of(e.key)].first = true;
  }
  int missing_deleted = 0;
  for (uint32_t r = 1; r <= table.record_count(); ++r) {
    const Wanted& w = wanted[r];
    if (!w.included) continue;
    if (tag.unique()) {
      auto& k = unique_keys[value_of(w.key)];
      k.second = k.second || !w.deleted;
      // A deleted record whose value is missing raises nothing here and is not added to
      // missing_deleted.
      if (!k.first && !w.deleted) {
        f->Problem(where + "key " + shown(w.key) + " of record " + std::to_string(r) +
                   " is missing");
        k.first = true;  // once per key
      }
      continue;
    }
    // Outside unique tags, any entry for the record counts as present, even one with the wrong
    // key; that key was already judged above.
    if (seen[r] > 0) continue;
    if (w.deleted) {
      ++missing_deleted;
    } else {
      f->Problem(where + "record " + std::to_string(r) + " (key " + shown(w.key) + ") is missing");
    }
  }
  if (missing_deleted > 0) {
    f->Note(where + std::to_string(missing_deleted) +
            " deleted record(s) left out, as some writers do (dBASE keeps them)");
  }
}

// Runs only when the header's production index flag is set. The page-count check compares the file
// size with stored_page_count times kMdxPageSize, so a header counting 10 pages needs at least
// 5120 bytes.
void CheckIndex(xbase::Table& table, Findings* f) {
  if (table.production_index_flag() == 0) return;
  std::string path = xbase::ProductionIndexPath(table.path());
  if (!Env::Current()->FileExists(path)) {
    f->Problem("the table is marked as having a production index, but " + path + " is missing");
    return;
  }
  std::unique_ptr<xbase::TableIndexer> index;
  Status s = xbase::TableIndexer::Open(&table, path, &index);
  if (!s.ok()) {
    f->Problem(s.message());
    return;
  }
  xbase::MdxFile* mdx = index->mdx();
  uint64_t size = 0;
  if (Env::Current()->GetFileSize(path, &size).ok() &&
      size < uint64_t{mdx->stored_page_count()} * xbase::kMdxPageSize) {
    f->Problem("the index file has " + std::to_string(size) + " bytes; its header counts " +
               std::to_string(mdx->stored_page_count()) + " pages of 512");
  }
  if (mdx->tag_count() == 0) f->Note("the production index has no tags");
  for (int i = 0; i < mdx->tag_count(); ++i) CheckTag(table, mdx, *mdx->tag(i), f);
}

// Open failures that are NotSupported or IOError, or that happen with the file absent, go to
// Report instead of being findings; any other open failure is printed as one problem and returns
// kExitFindings. The checks then run in order: file size, memos, index.
int Run(const CheckArgs& args) {
  std::unique_ptr<xbase::Table> table;
  Status s = xbase::Table::Open(args.table, {/*read_only=*/true}, &table);
  // A table that is not there, or of a kind this engine does not read, is
  // no finding about the table.
  if (!s.ok() && (s.IsNotSupported() || s.IsIOError() || !Env::Current()->FileExists(args.table)))
    return Report("cannot check: " + s.message());
  if (!s.ok()) {
    std::cout << s.message() << "\n1 problem(s) found\n";
    return kExitFindings;
  }
  Findings findings;
  CheckFileSize(*table, &findings);
  CheckMemos(*table, &findings);
  CheckIndex(*table, &findings);
  findings.Print();
  return findings.problems() == 0 ? kExitOk : kExitFindings;
}

}  // namespace

void AddCheckCommand(CLI::App& app, Outcome* outcome) {
  auto args = std::make_shared<CheckArgs>();
  CLI::App* cmd = app.add_subcommand(
      "check", "Check the table, its memo references and every index tag against the records");
  cmd->add_option("table", args->table, "the .dbf file")->required();
  cmd->footer(
      "Example: dbftool check CLAIMS.DBF\n"
      "  prints one line per finding and \"ok\" or \"N problem(s) found\"; \"note:\" lines are\n"
      "  harmless. Exit status 0 nothing wrong, 1 problems found, 2 not checked (missing,\n"
      "  unreadable, a later dBASE level). The findings are explained in README.md.");
  cmd->callback([args, outcome] { outcome->exit_code = Run(*args); });
}

}  // namespace dbup::dbftool
