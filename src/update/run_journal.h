// RunJournal: what a run of the update has replaced, kept on disk in the
// backup folder so that a run killed at any moment can be undone by the next
// call, as SQLite's rollback journal is.
//
// A table enters the journal, with the size and checksum of every file of its
// pre-run copy, before the first of its live files is deleted; the journal is
// written durably (temporary file, flush, rename) each time it changes and is
// removed only when the run has ended with every table in place, after a
// success or a complete rollback. Nothing is restored from a journal whose
// own checksum fails: a torn, truncated or garbled one is Corruption.
//
// The format is plain text, one record a line, fields "name=value" with "%",
// blanks and control characters of a value written as %XX:
//
//   DBUP RUN JOURNAL 1
//   table name=bcclaim folder=archub92/ARC2019/ copy=backup swap=begun
//   file ext=.dbf size=20480 crc=1c291ca3
//   end tables=1 crc=8a9136aa
//
// The last line's crc is the CRC-32 of every byte before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace dbup::update {

inline constexpr int kRunJournalVersion = 1;

// Where a table's pre-run copy was when the journal was last written: the
// backup folder of its entry, or "original" below it (where a second
// replacement in the same run moves it). The checksums decide in the end.
enum class PreRunCopy { kBackup, kOriginal };

struct JournalFile {
  std::string ext;  // ".dbf"
  uint64_t size = 0;
  uint32_t crc = 0;
};

struct JournalTable {
  std::string folder;  // entry below the data directory: "" or "archub92/ARC2019/"
  std::string name;    // "bcclaim"
  PreRunCopy copy = PreRunCopy::kBackup;
  bool swap_begun = false;  // a live file of it may have changed
  std::vector<JournalFile> files;
};

class RunJournal {
 public:
  const std::vector<JournalTable>& tables() const { return tables_; }
  std::vector<JournalTable>& tables() { return tables_; }
  bool empty() const { return tables_.empty(); }

  // The table of that folder and name (compared as file names are), or null.
  JournalTable* Find(std::string_view folder, std::string_view name);

  std::string Encode() const;
  // Corruption (with what is wrong) for anything but a whole journal of a
  // known version.
  static Status Decode(std::string_view text, RunJournal* journal);

  // backup_dir ends in a separator.
  static std::string PathIn(const std::string& backup_dir);
  Status Write(const std::string& backup_dir) const;
  // NotFound when there is no journal.
  static Status Read(const std::string& backup_dir, RunJournal* journal);
  static Status Remove(const std::string& backup_dir);

 private:
  std::vector<JournalTable> tables_;
};

// CRC-32 (the polynomial of zlib and PKZIP) of bytes, continuing from crc.
uint32_t Crc32(uint32_t crc, const char* data, size_t n);
// Size and CRC-32 of a whole file.
Status FileChecksum(const std::string& path, uint64_t* size, uint32_t* crc);

}  // namespace dbup::update
