/*
 * Opens, creates and edits dBASE .dbf tables. The record at the current position is held in
 * record_; records are read and written through a RecordCache, and memo text through a MemoFile.
 * Field setters only mark record_ as changed; it reaches the cache when the position moves (Go,
 * GoEof), on AppendBlank, on WriteCurrent or on Flush. A new record from AppendBlank is held back
 * (append_unstored_) until it is stored or read, so an append followed at once by field sets and a
 * write costs one cache write. RecordObservers are asked before each change through BeforeChange,
 * then told of appends, updates and packs.
 */
#include "xbase/table.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/path.h"
#include "xbase/field_codec.h"

namespace dbup::xbase {

namespace {

// Big enough that sequential work costs few system calls, small enough to
// hold many tables open at once.
constexpr size_t kCacheBytes = 512 * 1024;
// dBASE IV limits; larger tables cannot be read by every dBASE program.
constexpr size_t kMaxFields = 255;
constexpr size_t kMaxRecordLength = 4000;

// ASCII only: any other byte passes unchanged, so the current locale never affects names or types.
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Checks a spec and normalizes it in place: the name and type are uppercased, and D, L and M get
// their fixed width when the length is 0. It returns the first problem as InvalidArgument.
// Example: {"amount", 'n', 10, 2} becomes {"AMOUNT", 'N', 10, 2}.
Status CheckFieldSpec(FieldSpec* f) {
  if (f->name.empty() || f->name.size() > 10) {
    return Status::InvalidArgument("field name \"" + f->name + "\" must have 1 to 10 characters");
  }
  for (char& c : f->name) c = Upper(c);
  // Starts as "the first character is a letter"; any character outside A-Z, 0-9 and _ then clears
  // it. "1ST" fails on its first character, "A-B" on the hyphen.
  bool first_ok = f->name[0] >= 'A' && f->name[0] <= 'Z';
  for (char c : f->name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) first_ok = false;
  }
  if (!first_ok) {
    return Status::InvalidArgument(
        "field name \"" + f->name +
        "\" must start with a letter and hold only letters, digits and _");
  }
  f->type = Upper(f->type);
  auto bad = [&](const std::string& why) {
    return Status::InvalidArgument("field " + f->name + ": " + why);
  };
  switch (f->type) {
    case 'C':
      if (f->length < 1 || f->length > 254) return bad("character width must be 1 to 254");
      if (f->decimals != 0) return bad("a character field has no decimals");
      break;
    case 'N':
    case 'F':
      if (f->length < 1 || f->length > 20) return bad("numeric width must be 1 to 20");
      // A width of 5 allows at most 3 decimals, leaving one digit and the point. Zero decimals is
      // always allowed, since no point is then written.
      if (f->decimals < 0 || (f->decimals > 0 && f->decimals > f->length - 2)) {
        return bad("decimals must leave room for the point and a digit");
      }
      break;
    case 'D':
    case 'L':
    case 'M': {
      // Fixed widths are D 8, L 1 and M 10. A length of 0 takes the fixed width; any other length
      // must equal it.
      int fixed = f->type == 'D' ? 8 : f->type == 'L' ? 1 : 10;
      if (f->length == 0) f->length = fixed;
      if (f->length != fixed)
        return bad(std::string("width of a ") + f->type + " field must be " +
                   std::to_string(fixed));
      if (f->decimals != 0) return bad("this type has no decimals");
      break;
    }
    default:
      return bad(std::string("type '") + f->type + "' cannot be created (use C, N, F, D, L or M)");
  }
  return Status::OK();
}

}  // namespace

Table::Table(std::string path, std::unique_ptr<File> file, DbfHeader header, bool read_only)
    : path_(std::move(path)),
      file_(std::move(file)),
      header_(std::move(header)),
      read_only_(read_only) {
  // The header's record count tells the cache how far a window read may go.
  cache_ = std::make_unique<RecordCache>(file_.get(), header_.header_length, header_.record_length,
                                         kCacheBytes);
  cache_->set_records_on_disk(header_.record_count);
  blank_.assign(header_.record_length, ' ');
  // Every field gets its own blank form, so appends and the EOF position start from a record whose
  // fields parse as blanks. record_ and scratch_ take their record_length size from blank_.
  for (const FieldDescriptor& f : header_.fields) StoreBlank(f, blank_.data() + f.offset);
  record_ = blank_;
  scratch_ = blank_;
}

Table::~Table() {
  // The status from Close is dropped here. A caller that needs the error calls Close first; Close
  // on a closed table returns OK.
  Close();
}

std::string Table::MemoPath() const {
  return ReplaceExtension(path_, ".dbt");
}

Status Table::Create(const std::string& path, const std::vector<FieldSpec>& specs,
                     const CreateOptions& options, std::unique_ptr<Table>* table) {
  if (specs.empty()) return Status::InvalidArgument("a table needs at least one field");
  if (specs.size() > kMaxFields) return Status::InvalidArgument("a table has at most 255 fields");
  DbfHeader h;
  // Byte 0 of each record is the deleted flag (see SetDeleted), and fields follow at increasing
  // offsets. Example: C(10) then N(5,2) get offsets 1 and 11, and the record length is 16.
  size_t record_length = 1;
  bool memo = false;
  // Taken by value because CheckFieldSpec rewrites the spec. The duplicate check then compares
  // uppercased names, so "Name" and "NAME" collide.
  for (FieldSpec spec : specs) {
    Status s = CheckFieldSpec(&spec);
    if (!s.ok()) return s;
    for (const FieldDescriptor& other : h.fields) {
      if (other.name == spec.name)
        return Status::InvalidArgument("field " + spec.name + " appears twice");
    }
    FieldDescriptor f;
    f.name = spec.name;
    f.type = spec.type;
    f.length = static_cast<uint8_t>(spec.length);
    f.decimals = static_cast<uint8_t>(spec.decimals);
    f.offset = static_cast<uint32_t>(record_length);
    record_length += f.length;
    memo = memo || f.type == 'M';
    h.fields.push_back(std::move(f));
  }
  // Checked before the length is narrowed to uint16_t in the header.
  if (record_length > kMaxRecordLength) {
    return Status::InvalidArgument("record length " + std::to_string(record_length) +
                                   " exceeds the dBASE limit of 4000");
  }
  h.version = memo ? kVersionDbase4Memo : kVersionNoMemo;
  StampToday(&h);
  // The fixed file header, one descriptor per field, and one byte more.
  h.header_length = static_cast<uint16_t>(kFileHeaderSize + kDescriptorSize * h.fields.size() + 1);
  h.record_length = static_cast<uint16_t>(record_length);
  h.language_driver = options.language_driver;
  h.production_index = options.production_index;

  std::unique_ptr<File> file;
  Status s = Env::Current()->OpenFile(path, OpenMode::kCreate, &file);
  if (!s.ok()) return s;
  // A new table's data area holds only the end-of-file byte, at the spot where WriteHeaderCounts
  // later puts it.
  std::string bytes = SerializeDbfHeader(h);
  bytes.push_back(kEndOfFile);
  s = file->WriteAt(0, bytes.data(), bytes.size());
  if (!s.ok()) return s;
  std::unique_ptr<Table> t(new Table(path, std::move(file), std::move(h), false));
  // A memo file is created only when some field is M.
  if (memo) {
    s = t->OpenMemo(true);
    if (!s.ok()) return s;
  }
  *table = std::move(t);
  return Status::OK();
}

Status Table::Open(const std::string& path, const OpenOptions& options,
                   std::unique_ptr<Table>* table) {
  std::unique_ptr<File> file;
  Status s = Env::Current()->OpenFile(
      path, options.read_only ? OpenMode::kReadOnly : OpenMode::kReadWrite, &file);
  if (!s.ok()) return s;
  uint64_t size = 0;
  s = file->Size(&size);
  if (!s.ok()) return s;
  char head[kFileHeaderSize];
  size_t got = 0;
  s = file->ReadAt(0, sizeof(head), head, &got);
  if (!s.ok()) return s;
  std::string bytes(head, got);
  // The full header length is read from bytes 8 and 9, capped at the file size and never less than
  // the fixed header. A short first read is left as it is, for ParseDbfHeader to report.
  if (got == kFileHeaderSize) {
    size_t header_length = std::min<uint64_t>(DecodeFixed16(head + 8), size);
    bytes.resize(std::max(header_length, kFileHeaderSize));
    s = file->ReadAt(0, bytes.size(), bytes.data(), &got);
    if (!s.ok()) return s;
    bytes.resize(got);
  }
  DbfHeader h;
  s = ParseDbfHeader(bytes, size, &h);
  // NotSupported stays NotSupported; any other parse failure becomes Corruption. Both carry the
  // path.
  if (!s.ok())
    return Status(s.IsNotSupported() ? Status::NotSupported(path + ": " + s.message())
                                     : Status::Corruption(path + ": " + s.message()));
  std::unique_ptr<Table> t(new Table(path, std::move(file), std::move(h), options.read_only));
  // On failure t is dropped here, and its destructor closes the file.
  s = t->OpenMemo(false);
  if (!s.ok()) return s;
  *table = std::move(t);
  return Status::OK();
}

Status Table::OpenMemo(bool create) {
  MemoFile::Layout layout =
      header_.dbase3_memo() ? MemoFile::Layout::kDbase3 : MemoFile::Layout::kDbase4;
  std::string memo_path = MemoPath();
  if (create) {
    // The memo file is named after the table's file name up to its first dot.
    std::string base(BaseName(path_));
    size_t dot = base.find('.');
    if (dot != std::string::npos) base.resize(dot);
    return MemoFile::Create(memo_path, layout, base, &memo_);
  }
  bool has_memo_field = false;
  // A table with no M field needs no memo file, even if one exists.
  for (const FieldDescriptor& f : header_.fields) has_memo_field = has_memo_field || f.type == 'M';
  if (!has_memo_field) return Status::OK();
  if (!Env::Current()->FileExists(memo_path)) {
    // Without the memo flag the fields can only be blank; reading a memo
    // then reports the missing file.
    if (!header_.has_memo_file()) return Status::OK();
    return Status::NotFound(memo_path + ": the table's memo file is missing");
  }
  Status s = MemoFile::Open(memo_path, layout, read_only_, &memo_);
  // Any failure to open the memo file is reported as Corruption of that file.
  if (!s.ok()) return Status::Corruption(memo_path + ": " + s.message());
  return Status::OK();
}

Status Table::CheckWritable() const {
  if (file_ == nullptr) return Status::IOError(path_ + ": table is closed");
  if (read_only_) return Status::IOError(path_ + ": table is open read-only");
  return Status::OK();
}

// Writability is checked first, then each observer in order; the first failure stops the rest.
Status Table::BeforeChange() {
  Status s = CheckWritable();
  for (size_t i = 0; s.ok() && i < observers_.size(); ++i) s = observers_[i]->BeforeChange();
  return s;
}

// The first error is the one returned, but the memo and the file are still closed. The handles are
// reset, so a second Close returns OK.
Status Table::Close() {
  if (file_ == nullptr) return Status::OK();
  Status s = read_only_ ? Status::OK() : Flush();
  if (memo_ != nullptr) {
    Status m = memo_->Close();
    if (s.ok()) s = m;
    memo_.reset();
  }
  Status c = file_->Close();
  if (s.ok()) s = c;
  file_.reset();
  return s;
}

Status Table::Flush() {
  if (file_ == nullptr || read_only_) return Status::OK();
  Status s = StoreChanged();
  if (!s.ok()) return s;
  // Memos first: a record on disk never points at a memo that is not.
  if (memo_ != nullptr) s = memo_->Flush();
  if (!s.ok()) return s;
  s = cache_->Flush();
  if (!s.ok()) return s;
  // header_dirty_ is set by appends and record writes.
  if (header_dirty_) s = WriteHeaderCounts();
  return s;
}

Status Table::WriteHeaderCounts() {
  // The end-of-file byte first, then the count: a reader never sees a count
  // that runs past the records on disk.
  char eof = kEndOfFile;
  // data_end() is the byte just after the last record.
  Status s = file_->WriteAt(header_.data_end(), &eof, 1);
  if (!s.ok()) return s;
  StampToday(&header_);
  std::string head = SerializeFileHeader(header_);
  // Only bytes 1 to 7 are written, so the other header fields on disk are left as they are. The
  // production index flag has its own write in SetProductionIndexFlag.
  s = file_->WriteAt(1, head.data() + 1, 7);  // date and record count only
  if (!s.ok()) return s;
  header_dirty_ = false;
  return Status::OK();
}

Status Table::SetProductionIndexFlag(uint8_t flag) {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  char b = static_cast<char>(flag);
  // The flag is written at once, not deferred to the next Flush.
  s = file_->WriteAt(28, &b, 1);
  if (s.ok()) header_.production_index = flag;
  return s;
}

// A linear, case-insensitive search; it returns -1 when the name is absent.
int Table::FindField(std::string_view name) const {
  for (size_t i = 0; i < header_.fields.size(); ++i) {
    if (EqualsIgnoreCase(header_.fields[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

// When nothing changed, or the position is not a record (0 or EOF), only a held-back append is
// stored, and it is stored blank. agreed: the caller has already run BeforeChange, as AppendBlank
// does, so observers are not asked twice.
Status Table::StoreChanged(bool agreed) {
  if (!changed_ || recno_ < 1 || recno_ > header_.record_count) {
    changed_ = false;
    return StoreAppended();
  }
  return agreed ? WriteCurrentChecked() : WriteCurrent();
}

Status Table::StoreAppended() {
  if (!append_unstored_) return Status::OK();
  // blank_ is what a held-back append holds as long as no field of it was changed.
  Status s = cache_->Write(recno_, blank_.data());
  if (s.ok()) append_unstored_ = false;
  return s;
}

Status Table::Go(uint32_t recno) {
  Status s = StoreChanged();
  if (!s.ok()) return s;
  // On NotFound the position stays where it was, but any pending change has already been stored.
  if (recno < 1 || recno > header_.record_count) {
    return Status::NotFound("record " + std::to_string(recno) + " does not exist");
  }
  s = cache_->Read(recno, record_.data());
  if (!s.ok()) return s;
  recno_ = recno;
  return Status::OK();
}

Status Table::DiscardChange() {
  if (!changed_) return Status::OK();
  changed_ = false;
  if (recno_ < 1 || recno_ > header_.record_count) return Status::OK();
  // The cache holds no copy of a held-back append yet, so discarding its changes means going back
  // to blank.
  if (append_unstored_) {
    record_ = blank_;
    return Status::OK();
  }
  return cache_->Read(recno_, record_.data());
}

Status Table::GoEof() {
  Status s = StoreChanged();
  if (!s.ok()) return s;
  // EOF is record_count + 1, with a blank record, so field reads there give blanks.
  recno_ = header_.record_count + 1;
  record_ = blank_;
  return Status::OK();
}

Status Table::AppendBlank() {
  Status s = BeforeChange();
  if (!s.ok()) return s;
  s = StoreChanged(true);
  if (!s.ok()) return s;
  // At this count, record_count + 1 would wrap to 0.
  if (header_.record_count == 0xFFFFFFFFu) return Status::IOError(path_ + ": table is full");
  std::memcpy(record_.data(), blank_.data(), blank_.size());
  uint32_t recno = header_.record_count + 1;
  // The record reaches the cache when it is stored or read, or on Flush:
  // appends mostly set fields and write at once.
  header_.record_count = recno;
  header_dirty_ = true;
  recno_ = recno;
  append_unstored_ = true;
  for (RecordObserver* o : observers_) {
    s = o->OnAppend(recno, record_.data());
    if (!s.ok()) return s;
  }
  return Status::OK();
}

Status Table::WriteCurrent() {
  Status s = BeforeChange();
  return s.ok() ? WriteCurrentChecked() : s;
}

Status Table::WriteCurrentChecked() {
  if (recno_ < 1 || recno_ > header_.record_count) {
    return Status::InvalidArgument(path_ + ": there is no current record to write");
  }
  Status s;
  // scratch_ gets the old record for OnUpdate. It is blank for a held-back append, since the cache
  // lacks it. Otherwise it is read from the cache only when some observer will use it.
  if (append_unstored_) {
    std::memcpy(scratch_.data(), blank_.data(), blank_.size());
  } else if (!observers_.empty()) {
    s = cache_->Read(recno_, scratch_.data());
    if (!s.ok()) return s;
  }
  s = cache_->Write(recno_, record_.data());
  if (!s.ok()) return s;
  append_unstored_ = false;
  changed_ = false;
  // This makes the next Flush restamp the date and rewrite the count.
  header_dirty_ = true;
  for (RecordObserver* o : observers_) {
    s = o->OnUpdate(recno_, scratch_.data(), record_.data());
    if (!s.ok()) return s;
  }
  return Status::OK();
}

Status Table::CheckReadable(uint32_t recno) const {
  if (file_ == nullptr) return Status::IOError(path_ + ": table is closed");
  if (recno < 1 || recno > header_.record_count) {
    return Status::NotFound("record " + std::to_string(recno) + " does not exist");
  }
  return Status::OK();
}

Status Table::ReadRecord(uint32_t recno, char* buf) {
  Status s = CheckReadable(recno);
  // recno may be the held-back append, which the cache does not hold yet. Unstored edits in
  // record_ are not what this reads.
  if (s.ok()) s = StoreAppended();
  return s.ok() ? cache_->Read(recno, buf) : s;
}

Status Table::ViewRecords(uint32_t recno, const char** records, uint32_t* count) {
  Status s = CheckReadable(recno);
  if (s.ok()) s = StoreAppended();
  if (!s.ok()) return s;
  s = cache_->View(recno, records, count);
  // The cache may report records past the table's count. Example: recno 10 of 12 records with 50
  // in view gives count 3.
  if (s.ok()) *count = std::min(*count, header_.record_count - recno + 1);
  return s;
}

void Table::SetDeleted(bool deleted) {
  record_[0] = deleted ? kDeletedFlag : kActiveFlag;
  changed_ = true;
}

Status Table::GetMemo(int i, std::string* text) {
  text->clear();
  const FieldDescriptor& f = field(i);
  if (f.type != 'M') {
    text->assign(FieldBytes(i));
    return Status::OK();
  }
  uint32_t block = 0;
  Status s = ParseMemoBlock(FieldBytes(i), &block);
  if (!s.ok()) return s;
  // Block 0 means the field has no memo: the text is empty.
  if (block == 0) return Status::OK();
  if (memo_ == nullptr) return Status::NotFound(MemoPath() + ": the table's memo file is missing");
  s = memo_->Read(block, text);
  if (!s.ok()) return Status::Corruption(MemoPath() + ": " + s.message());
  return s;
}

bool Table::GetDouble(int i, double* value) const {
  return TextToDouble(FieldBytes(i), value);
}

int64_t Table::GetInt(int i) const {
  return TextToInt(FieldBytes(i));
}

Status Table::SetText(int i, std::string_view text) {
  const FieldDescriptor& f = field(i);
  char* out = record_.data() + f.offset;
  changed_ = true;
  if (f.type != 'M') return StoreText(f, text, out);
  uint32_t old_block = 0;
  // An old pointer that cannot be parsed counts as none. Otherwise it goes to memo_->Write with
  // the new text, and the field then gets the returned block.
  if (!ParseMemoBlock(FieldBytes(i), &old_block).ok()) old_block = 0;
  if (memo_ == nullptr) {
    // Without a memo file only empty text can be stored, and it is stored as a blank field.
    if (text.empty()) {
      StoreBlank(f, out);
      return Status::OK();
    }
    return Status::NotFound(MemoPath() + ": the table's memo file is missing");
  }
  uint32_t block = 0;
  Status s = memo_->Write(old_block, text, &block);
  if (!s.ok()) return s;
  StoreMemoBlock(block, f.length, out);
  return Status::OK();
}

Status Table::SetDouble(int i, double value) {
  const FieldDescriptor& f = field(i);
  if (f.type == 'N' || f.type == 'F') {
    FormatDouble(value, f.length, f.decimals, record_.data() + f.offset);
    changed_ = true;
    return Status::OK();
  }
  char buf[400];
  // Without a precision, to_chars writes the shortest text that reads back as the same double.
  // SetText then stores it as it would any text.
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
  if (ec != std::errc()) return Status::InvalidArgument("number cannot be written as text");
  return SetText(i, std::string_view(buf, static_cast<size_t>(end - buf)));
}

Status Table::SetInt(int i, int64_t value) {
  const FieldDescriptor& f = field(i);
  if (f.type == 'N' || f.type == 'F') {
    FormatInt(value, f.length, f.decimals, record_.data() + f.offset);
    changed_ = true;
    return Status::OK();
  }
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
  (void)ec;  // 24 characters hold every int64_t
  return SetText(i, std::string_view(buf, static_cast<size_t>(end - buf)));
}

Status Table::SetBlank(int i) {
  return SetText(i, "");
}

Status Table::AssignField(int i, Table& from, int from_field) {
  const FieldDescriptor& to = field(i);
  const FieldDescriptor& src = from.field(from_field);
  // A field assigned to itself is left alone. A memo source is read as text and stored through
  // SetText, which also covers a memo destination.
  if (src.type == 'M' || (&from == this && i == from_field)) {
    if (&from == this && i == from_field) return Status::OK();
    std::string text;
    Status s = from.GetMemo(from_field, &text);
    if (!s.ok()) return s;
    return SetText(i, text);
  }
  // Bytes of another field never overlap the destination, so a view is safe.
  std::string_view bytes = from.FieldBytes(from_field);
  char* out = record_.data() + to.offset;
  // An identical layout is copied byte for byte, with no parsing.
  if (to.type == src.type && to.length == src.length && to.decimals == src.decimals &&
      to.type != 'M') {
    std::memcpy(out, bytes.data(), bytes.size());
    changed_ = true;
    return Status::OK();
  }
  bool numeric_source = src.type == 'N' || src.type == 'F';
  bool numeric_dest = to.type == 'N' || to.type == 'F';
  if (to.type == 'M') {
    // Numeric text loses its padding, and any text loses its trailing blanks, before it becomes
    // memo text.
    std::string_view text = numeric_source ? TrimText(bytes) : bytes;
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return SetText(i, std::string(text));
  }
  if (numeric_source && !numeric_dest) {
    // A number cut to fit would be another number; dBASE shows asterisks.
    std::string_view text = TrimText(bytes);
    changed_ = true;
    // Example: N(8,2) holding "12345.67" copied into C(5) has 8 trimmed characters, more than 5,
    // so the field becomes "*****".
    if (text.size() > to.length) {
      std::memset(out, '*', to.length);
      return Status::OK();
    }
    return StoreText(to, text, out);
  }
  changed_ = true;
  return StoreText(to, bytes, out);
}

// Each pair must match in type, length and decimals and must not be M. One memmove then spans from
// the first field's offset to the end of the last, taking any bytes between the fields as well.
Status Table::CopyFieldRun(int i, const Table& from, int from_field, int count) {
  if (count < 1 || i < 0 || from_field < 0 || i + count > field_count() ||
      from_field + count > from.field_count()) {
    return Status::InvalidArgument("field run out of range");
  }
  for (int k = 0; k < count; ++k) {
    const FieldDescriptor& to = field(i + k);
    const FieldDescriptor& src = from.field(from_field + k);
    if (to.type != src.type || to.length != src.length || to.decimals != src.decimals ||
        to.type == 'M') {
      return Status::InvalidArgument("field " + to.name + " cannot take the bytes of " + src.name);
    }
  }
  const FieldDescriptor& last = field(i + count - 1);
  const size_t begin = field(i).offset;
  // memmove: the run may be copied within one record.
  std::memmove(record_.data() + begin, from.record_.data() + from.field(from_field).offset,
               last.offset + last.length - begin);
  changed_ = true;
  return Status::OK();
}

void Table::AddObserver(RecordObserver* observer) {
  // Adding an observer twice has no effect; the table stores the pointer only.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void Table::RemoveObserver(RecordObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// The file must hold every pending record before records move beneath the cache, and the cache's
// copies then go stale, hence the Invalidate.
Status Table::Pack() {
  Status s = BeforeChange();
  if (!s.ok()) return s;
  s = Flush();
  if (!s.ok()) return s;
  cache_->Invalidate();
  // Survivors move down in place, a chunk at a time: the write position never
  // passes the read position, so nothing unread is overwritten.
  const size_t rl = header_.record_length;
  // Example: record length 100 gives 5242 records per chunk, 524200 bytes.
  const uint32_t chunk = static_cast<uint32_t>(std::max<size_t>(1, kCacheBytes / rl));
  std::vector<char> in(static_cast<size_t>(chunk) * rl), out;
  out.reserve(in.size());
  uint32_t kept = 0;
  for (uint32_t r = 1; r <= header_.record_count; r += chunk) {
    uint32_t n = std::min(chunk, header_.record_count - r + 1);
    size_t got = 0;
    uint64_t at = header_.header_length + static_cast<uint64_t>(r - 1) * rl;
    s = file_->ReadAt(at, n * rl, in.data(), &got);
    if (!s.ok()) return s;
    if (got != n * rl) return Status::Corruption(path_ + ": records are cut short");
    out.clear();
    for (uint32_t k = 0; k < n; ++k) {
      const char* rec = in.data() + static_cast<size_t>(k) * rl;
      // Any first byte other than kDeletedFlag keeps the record.
      if (rec[0] != kDeletedFlag) out.insert(out.end(), rec, rec + rl);
    }
    if (!out.empty()) {
      s = file_->WriteAt(header_.header_length + static_cast<uint64_t>(kept) * rl, out.data(),
                         out.size());
      if (!s.ok()) return s;
    }
    // kept only grows by records already read, so the next write offset stays at or below the next
    // read offset.
    kept += static_cast<uint32_t>(out.size() / rl);
  }
  header_.record_count = kept;
  cache_->set_records_on_disk(kept);
  s = WriteHeaderCounts();
  if (!s.ok()) return s;
  // data_end() + 1 keeps the end-of-file byte that WriteHeaderCounts has just written.
  s = file_->Truncate(header_.data_end() + 1);
  if (!s.ok()) return s;
  // Surviving records have new numbers, so the position moves to EOF before observers hear of the
  // pack.
  s = GoEof();
  if (!s.ok()) return s;
  for (RecordObserver* o : observers_) {
    s = o->OnPack();
    if (!s.ok()) return s;
  }
  return Status::OK();
}

}  // namespace dbup::xbase
