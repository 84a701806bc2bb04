/*
 * Reads and writes the run journal as checksummed text, and computes the CRC-32 used both for the
 * journal and for the table files it lists. Encode writes a title line, then for each table one
 * table line followed by its file lines, and last an end line whose crc covers every earlier byte.
 * Decode checks the title, the end line and that crc before it interprets any table, so a torn
 * write is refused whole. Values pass through Escape and Unescape so that each field stays one
 * word.
 */
#include "update/run_journal.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <memory>

#include "job/installation.h"
#include "platform/coding.h"
#include "platform/env.h"
#include "platform/path.h"

namespace dbup::update {
namespace {

// Decode compares it as a prefix, and the version number follows it on the title line.
constexpr std::string_view kMagic = "DBUP RUN JOURNAL ";

// Tables for slicing by sixteen: tables[k][b] is the CRC of byte b followed
// by k zero bytes, so sixteen bytes are folded in with sixteen independent
// look-ups (twice the speed of eight at a time here).
using CrcTables = std::array<std::array<uint32_t, 256>, 16>;

CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Eight shifts per byte, least significant bit first, XORing in the polynomial whenever a one
    // bit drops out.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][i] = c;
  }
  for (size_t k = 1; k < tables.size(); ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t prev = tables[k - 1][i];
      // Table k is table k-1 followed by one more zero byte: the low byte of the earlier result is
      // folded through table 0, and the rest is shifted down eight bits.
      tables[k][i] = (prev >> 8) ^ tables[0][prev & 0xFF];
    }
  }
  return tables;
}

std::string Hex8(uint32_t value) {
  char text[9];
  // Zero-padded to exactly eight digits, so 0x1c2 becomes "000001c2"; Decode refuses a crc of any
  // other length.
  std::snprintf(text, sizeof(text), "%08x", value);
  return text;
}

// Folder names may hold blanks (and on POSIX anything but '/'); escaping
// keeps one record a line and one field a word.
std::string Escape(std::string_view value) {
  std::string out;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // Blanks, control bytes, DEL and '%' itself become %XX, so "ARC 2019" is written "ARC%202019"
    // and a literal '%' is never read as an escape.
    if (u <= ' ' || c == '%' || u == 0x7F) {
      char code[4];
      std::snprintf(code, sizeof(code), "%%%02X", u);
      out += code;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool Unescape(std::string_view value, std::string* out) {
  out->clear();
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out->push_back(value[i]);
      continue;
    }
    unsigned code = 0;
    // A '%' needs two more characters: "%2" at the end fails, while "%20" at the end has i + 2
    // equal to size - 1 and passes.
    if (i + 2 >= value.size()) return false;
    auto r = std::from_chars(value.data() + i + 1, value.data() + i + 3, code, 16);
    // Both characters must be hex digits; if from_chars stops after one, the value is bad, not
    // partly read.
    if (r.ec != std::errc() || r.ptr != value.data() + i + 3) return false;
    out->push_back(static_cast<char>(code));
    i += 2;
  }
  return true;
}

template <typename T>
bool ParseNumber(std::string_view text, T* value, int base = 10) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  // Empty text fails, and so does text with any character left over, such as "12x"; a value too
  // large for T fails through from_chars' error.
  return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// One record: its kind and its name=value fields, in order.
struct Record {
  // These are views into the parsed line, so a Record is valid only while the text it came from
  // lives.
  std::string_view kind;
  std::vector<std::pair<std::string_view, std::string_view>> fields;

  bool Get(std::string_view name, std::string_view* value) const {
    for (const auto& [n, v] : fields) {
      if (n == name) {
        *value = v;
        return true;
      }
    }
    return false;
  }
};

bool ParseRecord(std::string_view line, Record* record) {
  record->fields.clear();
  // The kind runs up to the first blank, and each later blank starts a field; two blanks in a row
  // or a trailing blank give an empty field without '=', which fails the line.
  size_t space = line.find(' ');
  record->kind = line.substr(0, space);
  while (space != std::string_view::npos) {
    line.remove_prefix(space + 1);
    space = line.find(' ');
    std::string_view field = line.substr(0, space);
    // Only the first '=' splits the field, so a value may itself hold '='.
    size_t eq = field.find('=');
    if (eq == std::string_view::npos) return false;
    record->fields.emplace_back(field.substr(0, eq), field.substr(eq + 1));
  }
  // An empty line has an empty kind and is refused.
  return !record->kind.empty();
}

Status Bad(std::string_view what) {
  return Status::Corruption(std::string("run journal ") + std::string(what));
}

Status DecodeTable(const Record& record, JournalTable* table) {
  std::string_view name, folder, copy, swap;
  if (!record.Get("name", &name) || !record.Get("folder", &folder) || !record.Get("copy", &copy) ||
      !record.Get("swap", &swap)) {
    return Bad("table record lacks a field");
  }
  // The folder may be empty (a table of the data directory itself), but the name may not.
  if (!Unescape(name, &table->name) || table->name.empty() || !Unescape(folder, &table->folder)) {
    return Bad("table record has a bad name");
  }
  if (copy == "backup") {
    table->copy = PreRunCopy::kBackup;
  } else if (copy == "original") {
    table->copy = PreRunCopy::kOriginal;
  } else {
    return Bad("table record has an unknown copy");
  }
  if (swap != "begun" && swap != "pending") return Bad("table record has an unknown swap state");
  table->swap_begun = swap == "begun";
  return Status::OK();
}

Status DecodeFile(const Record& record, JournalFile* file) {
  std::string_view ext, size, crc;
  if (!record.Get("ext", &ext) || !record.Get("size", &size) || !record.Get("crc", &crc)) {
    return Bad("file record lacks a field");
  }
  if (!Unescape(ext, &file->ext) || file->ext.empty() || !ParseNumber(size, &file->size) ||
      crc.size() != 8 || !ParseNumber(crc, &file->crc, 16)) {
    return Bad("file record has a bad value");
  }
  return Status::OK();
}

}  // namespace

uint32_t Crc32(uint32_t crc, const char* data, size_t n) {
  static const CrcTables t = MakeCrcTables();
  // Inverting on entry and exit lets calls be chained: Crc32 over two pieces in turn equals Crc32
  // over the whole, which FileChecksum relies on.
  crc = ~crc;
  // The table of a word's byte is that of the bytes after it in the block.
  const auto fold = [](uint32_t word, size_t last) {
    return t[last][word & 0xFF] ^ t[last - 1][(word >> 8) & 0xFF] ^
           t[last - 2][(word >> 16) & 0xFF] ^ t[last - 3][word >> 24];
  };
  // The running CRC is XORed into the first word only. Each byte is looked up in the table for the
  // number of bytes after it in the block (15 for the first, 0 for the last), so the sixteen
  // look-ups do not wait on one another.
  for (; n >= 16; data += 16, n -= 16) {
    crc = fold(crc ^ DecodeFixed32(data), 15) ^ fold(DecodeFixed32(data + 4), 11) ^
          fold(DecodeFixed32(data + 8), 7) ^ fold(DecodeFixed32(data + 12), 3);
  }
  // A tail of fewer than sixteen bytes is folded in one byte at a time with table 0.
  for (; n > 0; ++data, --n)
    crc = t[0][(crc ^ static_cast<unsigned char>(*data)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

Status FileChecksum(const std::string& path, uint64_t* size, uint32_t* crc) {
  std::unique_ptr<File> file;
  Status s = Env::Current()->OpenFile(path, OpenMode::kReadOnly, &file);
  if (!s.ok()) return s;
  // Not cleared: only what a read filled is looked at.
  constexpr size_t kBufferSize = size_t{1} << 20;
  const auto buf = std::make_unique_for_overwrite<char[]>(kBufferSize);
  *size = 0;
  *crc = 0;
  for (;;) {
    size_t got = 0;
    // The running size is also the read offset, and a read that returns nothing marks the end of
    // the file.
    s = file->ReadAt(*size, kBufferSize, buf.get(), &got);
    if (!s.ok()) return s;
    if (got == 0) break;
    *crc = Crc32(*crc, buf.get(), got);
    *size += got;
  }
  return file->Close();
}

JournalTable* RunJournal::Find(std::string_view folder, std::string_view name) {
  for (JournalTable& table : tables_) {
    // Folder and name are compared ignoring case, and the first match is returned.
    if (EqualsIgnoreCase(table.folder, folder) && EqualsIgnoreCase(table.name, name)) {
      return &table;
    }
  }
  return nullptr;
}

std::string RunJournal::Encode() const {
  std::string text = std::string(kMagic) + std::to_string(kRunJournalVersion) + "\n";
  for (const JournalTable& table : tables_) {
    text += "table name=" + Escape(table.name) + " folder=" + Escape(table.folder) +
            " copy=" + (table.copy == PreRunCopy::kOriginal ? "original" : "backup") +
            " swap=" + (table.swap_begun ? "begun" : "pending") + "\n";
    for (const JournalFile& file : table.files) {
      text += "file ext=" + Escape(file.ext) + " size=" + std::to_string(file.size) +
              " crc=" + Hex8(file.crc) + "\n";
    }
  }
  // The crc covers the title and every table and file line but not the end line, which is exactly
  // the body Decode sums again.
  const uint32_t crc = Crc32(0, text.data(), text.size());
  text += "end tables=" + std::to_string(tables_.size()) + " crc=" + Hex8(crc) + "\n";
  return text;
}

Status RunJournal::Decode(std::string_view text, RunJournal* journal) {
  journal->tables_.clear();
  if (text.substr(0, kMagic.size()) != kMagic) return Bad("does not begin with its title");
  // The end record is the last line; anything cut off before it is a torn write.
  if (text.empty() || text.back() != '\n') return Bad("is cut off");
  // The search starts before the final newline, so end_at is the newline ending the last body
  // line, and the end record lies between it and the final newline.
  const size_t end_at = text.rfind('\n', text.size() - 2);
  if (end_at == std::string_view::npos) return Bad("is cut off");
  Record end;
  std::string_view end_crc, end_count;
  uint32_t crc = 0;
  size_t count = 0;
  // Any flaw in the last line is reported as cut off.
  if (!ParseRecord(text.substr(end_at + 1, text.size() - end_at - 2), &end) || end.kind != "end" ||
      !end.Get("crc", &end_crc) || !end.Get("tables", &end_count) || end_crc.size() != 8 ||
      !ParseNumber(end_crc, &crc, 16) || !ParseNumber(end_count, &count)) {
    return Bad("is cut off");
  }
  const std::string_view body = text.substr(0, end_at + 1);
  // Checked before any other line is parsed, so no line of a garbled body is acted on.
  if (Crc32(0, body.data(), body.size()) != crc) return Bad("fails its checksum");

  const size_t title_end = body.find('\n');
  int version = 0;
  // The title is kMagic followed by the version up to the first newline; the body ends in a
  // newline, so title_end is always found.
  if (!ParseNumber(body.substr(kMagic.size(), title_end - kMagic.size()), &version)) {
    return Bad("has a bad title");
  }
  if (version != kRunJournalVersion) {
    return Bad("is of version " + std::to_string(version) + ", which this build does not read");
  }
  size_t pos = title_end + 1;
  while (pos < body.size()) {
    const size_t eol = body.find('\n', pos);
    Record record;
    // Every body line ends in a newline, so eol is always found.
    if (!ParseRecord(body.substr(pos, eol - pos), &record)) return Bad("has a bad line");
    pos = eol + 1;
    if (record.kind == "table") {
      journal->tables_.emplace_back();
      Status s = DecodeTable(record, &journal->tables_.back());
      if (!s.ok()) return s;
    } else if (record.kind == "file") {
      // A file line belongs to the latest table line before it.
      if (journal->tables_.empty()) return Bad("has a file outside a table");
      JournalFile file;
      Status s = DecodeFile(record, &file);
      if (!s.ok()) return s;
      journal->tables_.back().files.push_back(std::move(file));
    } else {
      return Bad("has an unknown record");
    }
  }
  // Even with a matching crc, the body must list exactly as many tables as the end record counts.
  if (journal->tables_.size() != count) return Bad("does not hold the tables it counts");
  return Status::OK();
}

std::string RunJournal::PathIn(const std::string& backup_dir) {
  return WithTrailingSeparator(backup_dir) + kRunJournalFileName;
}

Status RunJournal::Write(const std::string& backup_dir) const {
  return WriteStringToFileDurably(PathIn(backup_dir), Encode());
}

Status RunJournal::Read(const std::string& backup_dir, RunJournal* journal) {
  journal->tables_.clear();
  const std::string path = PathIn(backup_dir);
  // Absence gives NotFound, which callers can tell apart from the Corruption that Decode returns.
  if (!Env::Current()->FileExists(path)) return Status::NotFound(path);
  std::string text;
  Status s = ReadFileToString(path, &text);
  if (!s.ok()) return s;
  return Decode(text, journal);
}

Status RunJournal::Remove(const std::string& backup_dir) {
  return DeleteFileDurably(PathIn(backup_dir));
}

}  // namespace dbup::update
