// Field operations: look-up, description, reading and assignment.
#include <climits>
#include <cstring>
#include <string_view>

#include "engine/e4internal.h"
#include "xbase/field_codec.h"

namespace {

// Follows the field's table handle to the underlying xbase table; callers check f for null first,
// because f->table is dereferenced unchecked.
dbup::xbase::Table& TableOf(Field4* f) {
  return *f->table->table;
}

// Store failures: a value the type cannot hold is stored blank, as dBASE
// does, and is no engine error; a memo file that cannot be written is.
void Record(Field4* f, const dbup::Status& s) {
  // Any other failure sets e4memo as the session's pending error, so later d4field look-ups on
  // that session return null until the code is cleared.
  if (!s.ok() && !s.IsInvalidArgument()) {
    dbup::engine::SetError(f->table->session, e4memo, s.ToString());
  }
}

}  // namespace

extern "C" {

// The name is trimmed before matching, so " CLAIM " finds CLAIM. A miss sets e4fieldName, which
// makes every later look-up fail until code4errorCode(s, 0). The handle returned is owned by the
// table handle.
Field4* E4API d4field(Data4* d, const char* name) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(d), [&]() -> Field4* {
    if (d == nullptr || name == nullptr) return nullptr;
    if (d->session->error_code < 0) return nullptr;  // an earlier failure is still pending
    std::string_view n = dbup::TrimText(name);
    int i = d->table->FindField(n);
    if (i < 0) {
      dbup::engine::SetError(d->session, e4fieldName,
                             std::string(n) + " is not a field of " + d->table->path());
      return nullptr;
    }
    return d->fields[static_cast<size_t>(i)].get();
  });
}

short E4API d4numFields(Data4* d) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(d), [&]() -> short {
    // A null table gives -1 rather than a count; the vector's size is narrowed to short.
    if (d == nullptr) return -1;
    return static_cast<short>(d->fields.size());
  });
}

Field4* E4API d4fieldJ(Data4* d, short j) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(d), [&]() -> Field4* {
    // j is 1-based: j = 1 returns fields[0]. With 0 or past the count, a null table returns null
    // without error; a real table also gets e4parm.
    if (d == nullptr || j < 1 || static_cast<size_t>(j) > d->fields.size()) {
      if (d != nullptr) dbup::engine::SetError(d->session, e4parm, "field number out of range");
      return nullptr;
    }
    return d->fields[static_cast<size_t>(j - 1)].get();
  });
}

const char* E4API f4name(Field4* f) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(f), [&]() -> const char* {
    if (f == nullptr) return "";
    // Points into the table's field description rather than f->text, so other reads of this field
    // do not overwrite it.
    return TableOf(f).field(f->index).name.c_str();
  });
}

int E4API f4type(Field4* f) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(f), [&]() -> int {
    if (f == nullptr) return 0;
    // Cast through unsigned char, so a type byte above 127 comes back as a positive int.
    return static_cast<unsigned char>(TableOf(f).field(f->index).type);
  });
}

int E4API f4len(Field4* f) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(f), [&]() -> int {
    if (f == nullptr) return 0;
    return TableOf(f).field(f->index).length;
  });
}

int E4API f4decimals(Field4* f) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(f), [&]() -> int {
    if (f == nullptr) return 0;
    return TableOf(f).field(f->index).decimals;
  });
}

const char* E4API f4memoStr(Field4* f) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(f), [&]() -> const char* {
    if (f == nullptr) return "";
    // The memo is read into the field's own buffer f->text. That buffer is also used by f4str, so
    // the next read of this field replaces the returned text. On failure the buffer is emptied, so
    // callers get "" along with e4memo.
    dbup::Status s = TableOf(f).GetMemo(f->index, &f->text);
    if (!s.ok()) {
      f->text.clear();
      dbup::engine::SetError(f->table->session, e4memo, s.ToString());
    }
    return f->text.c_str();
  });
}

const char* E4API f4str(Field4* f) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(f), [&]() -> const char* {
    if (f == nullptr) return "";
    // Memo fields go through f4memoStr, so f4str gives the memo's text rather than the record's
    // stored bytes for it.
    if (TableOf(f).field(f->index).type == 'M') return f4memoStr(f);
    // Other types come back as the record's bytes unchanged, padding blanks included; callers
    // trim.
    f->text.assign(TableOf(f).FieldBytes(f->index));
    return f->text.c_str();
  });
}

long E4API f4int(Field4* f) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(f), [&]() -> long {
    if (f == nullptr) return 0;
    int64_t v = TableOf(f).GetInt(f->index);
    // The 64-bit value is clamped. Where long is 32 bits, 3000000000 reads as LONG_MAX instead of
    // wrapping.
    if (v > LONG_MAX) return LONG_MAX;
    if (v < LONG_MIN) return LONG_MIN;
    return static_cast<long>(v);
  });
}

int E4API f4double2(Field4* f, double* result) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(f), [&]() -> int {
    if (f == nullptr || result == nullptr) return e4parm;
    double v = 0;
    if (!TableOf(f).GetDouble(f->index, &v)) v = 0;  // blank reads as zero
    *result = v;
    return r4success;
  });
}

void E4API f4assign(Field4* f, const char* value) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(f), [&]() -> void {
    if (f == nullptr) return;
    // A null value is stored as empty text, i.e. blank.
    Record(f, TableOf(f).SetText(f->index, value != nullptr ? value : ""));
  });
}

int E4API f4memoAssign(Field4* f, const char* value) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(f), [&]() -> int {
    if (f == nullptr) return e4parm;
    dbup::Status s = TableOf(f).SetText(f->index, value != nullptr ? value : "");
    // Applies the same rule as Record, but it also returns the code, so the caller sees the
    // failure directly.
    if (!s.ok() && !s.IsInvalidArgument()) {
      return dbup::engine::SetError(f->table->session, e4memo, s.ToString());
    }
    return r4success;
  });
}

void E4API f4assignInt(Field4* f, int value) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(f), [&]() -> void {
    if (f == nullptr) return;
    Record(f, TableOf(f).SetInt(f->index, value));
  });
}

void E4API f4assignDouble(Field4* f, double value) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(f), [&]() -> void {
    if (f == nullptr) return;
    Record(f, TableOf(f).SetDouble(f->index, value));
  });
}

void E4API f4assignField(Field4* to, Field4* from) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(to), [&]() -> void {
    if (to == nullptr || from == nullptr) return;
    // Any conversion between differing types is left to AssignField; only store failures reach the
    // session.
    Record(to, TableOf(to).AssignField(to->index, TableOf(from), from->index));
  });
}

int E4API f4assignRun(Field4* to, Field4* from, int count) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(to), [&]() -> int {
    if (to == nullptr || from == nullptr) return e4parm;
    // CopyFieldRun checks that type, width and decimals agree. A mismatch is reported as e4parm
    // carrying the status text.
    const dbup::Status s = TableOf(to).CopyFieldRun(to->index, TableOf(from), from->index, count);
    if (!s.ok()) return dbup::engine::SetError(to->table->session, e4parm, s.ToString());
    return r4success;
  });
}

}  // extern "C"
