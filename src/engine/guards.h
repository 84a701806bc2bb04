// RAII guards over the engine's C operations, so that every path out of a
// table job closes what it opened and leaves no error pending.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/e4api.h"
#include "platform/path.h"
#include "platform/status.h"
#include "platform/text.h"

namespace dbup::engine {

// A positioning result the library accepts: on a record, or at end of file
// (an empty table or a finished pass). Anything else is a failure.
inline bool Positioned(int rc) {
  return rc == r4success || rc == r4eof;
}

// Resets the session's pending error code when the scope ends.
class ErrorCodeReset {
 public:
  explicit ErrorCodeReset(Code4* session) : session_(session) {}
  ~ErrorCodeReset() {
    if (session_ != nullptr) code4errorCode(session_, 0);
  }
  ErrorCodeReset(const ErrorCodeReset&) = delete;
  ErrorCodeReset& operator=(const ErrorCodeReset&) = delete;

 private:
  Code4* session_;
};

// Stores the table's current record where it stands, as every routine above
// the engine writes a record: unlock 0, lock 1.
inline bool WriteCurrent(Data4* table) {
  return d4writeLow(table, d4recNoLow(table), 0, 1) == 0;
}

// Visits the live records from where a positioning left the table (rc, the
// result of its d4top), in the order of the selected tag or in record order,
// calling visit() on each record not marked deleted. False when rc is neither
// a record nor end of file, visit() returns false, or a skip fails (a skip
// that neither moves nor ends would visit one record again and again).
template <typename Visit>
bool VisitLiveRecords(Data4* table, int rc, Visit&& visit) {
  if (!Positioned(rc)) return false;
  if (rc == r4eof) return true;
  for (;;) {
    if (!d4deleted(table) && !visit()) return false;
    rc = d4skip(table, 1);
    if (rc == r4eof) return true;
    if (rc != r4success) return false;
  }
}

// The cause of the session's latest failure as error4text tells it ("Unable
// to write file (...: No space left on device)"), or "" when nothing failed
// since the last call; forgets it either way, so the next call tells only
// what fails after this one.
inline std::string TakeLastFailure(Code4* session) {
  const int code = error4last(session, 0);
  std::string text = code < 0 ? error4text(session, code) : "";
  error4last(session, 1);
  return text;
}

// A failure in the engine as a job's detail: what the job was doing, and the
// cause TakeLastFailure tells.
inline Status EngineFailure(Code4* session, const std::string& what) {
  const std::string cause = TakeLastFailure(session);
  return Status::IOError(what + ": " + (cause.empty() ? "failed" : cause));
}

// A field's text with characters of code 32 or less trimmed from both ends;
// valid until the next call on the same table.
inline std::string_view TrimmedText(Field4* field) {
  const char* text = f4str(field);
  return text == nullptr ? std::string_view() : TrimText(text);
}

// A memo's text into *text (valid until the next call on the same table);
// false when the engine could not read it, which would otherwise pass for an
// empty memo and lose its text. Only the read's own failure counts: an error
// left pending before it is cleared first.
inline bool ReadMemo(Code4* session, Field4* field, const char** text) {
  code4errorCode(session, 0);
  *text = f4memoStr(field);
  return code4errorCode(session, 0) >= 0;
}

// Copies a field's value as f4assignField does; false when a memo it had to
// write could not be written, which that call reports only as the session's
// pending error and a copy would otherwise pass over as an empty memo.
inline bool AssignField(Code4* session, Field4* to, Field4* from) {
  code4errorCode(session, 0);
  f4assignField(to, from);
  return code4errorCode(session, 0) >= 0;
}

// A numeric field's value; a blank or unreadable value reads as 0.
inline double FieldDouble(Field4* field) {
  double value = 0;
  if (f4double2(field, &value) != 0) return 0;
  return value;
}

// Assigns a text that need not end in a NUL, such as a trimmed view, without
// allocating. No field is wider than 254, so a longer text is cut here as
// the assignment would cut it.
inline void AssignText(Field4* field, std::string_view text) {
  char buffer[256];
  const size_t n = std::min(text.size(), sizeof buffer - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  f4assign(field, buffer);
}

// One open table and its production index. On every path out of the scope
// it closes the index, unlocks and closes the table, and resets the
// session's error code, in that order. The close stores what the engine
// still holds of a written table, so a routine that wrote one ends with
// Close or CloseInOrder and fails on its result; the destructor's close,
// whose result is lost, is for paths that fail anyway.
class TableGuard {
 public:
  explicit TableGuard(Code4* session) : session_(session) {}
  ~TableGuard() { Close(); }
  TableGuard(const TableGuard&) = delete;
  TableGuard& operator=(const TableGuard&) = delete;

  // d4open; false (and a null table) when it fails.
  bool Open(const std::string& dbf_path) {
    Close();
    table_ = d4open(session_, dbf_path.c_str());
    return table_ != nullptr;
  }
  // i4open on the open table; false when it fails or no table is open.
  bool OpenIndex(const std::string& mdx_path) {
    if (table_ == nullptr) return false;
    index_ = i4open(table_, mdx_path.c_str());
    if (index_ != nullptr) mdx_path_ = mdx_path;
    return index_ != nullptr;
  }
  // Opens again the index that CloseIndex closed; true when it is open.
  bool ReopenIndex() { return index_ != nullptr || (!mdx_path_.empty() && OpenIndex(mdx_path_)); }

  // Opens dir/table.dbf, then its production index dir/table.mdx; false when
  // either fails. dir may lack its trailing separator.
  bool OpenWithIndex(std::string_view dir, std::string_view table) {
    const std::string base = WithTrailingSeparator(dir) + std::string(table);
    return Open(base + ".dbf") && OpenIndex(base + ".mdx");
  }

  // Selects the tag (null: record order) and goes to the top; returns the
  // engine's result, e4tagName when the index has no such tag.
  int SelectTop(const char* tag_name) {
    if (table_ == nullptr) return e4parm;
    Tag4* tag = nullptr;
    if (tag_name != nullptr) {
      tag = d4tag(table_, tag_name);
      if (tag == nullptr) return e4tagName;
    }
    d4tagSelectP(table_, tag);
    return d4top(table_);
  }

  Code4* session() const { return session_; }
  Data4* table() const { return table_; }
  Index4* index() const { return index_; }
  explicit operator bool() const { return table_ != nullptr; }

  // Closes the index alone (the table stays open); 0 or the engine's code.
  int CloseIndex() {
    if (index_ == nullptr) return 0;
    const int rc = i4close(index_);
    index_ = nullptr;
    return rc;
  }

  // Closes now; returns 0 or the first error code of the closing operations.
  int Close() {
    int result = 0;
    if (index_ != nullptr) {
      result = Keep(result, i4close(index_));
      index_ = nullptr;
    }
    if (table_ != nullptr) {
      result = Keep(result, d4unlock(table_));
      result = Keep(result, d4close(table_));
      table_ = nullptr;
    }
    mdx_path_.clear();
    if (session_ != nullptr) code4errorCode(session_, 0);
    return result;
  }

 private:
  static int Keep(int first, int rc) { return first < 0 ? first : (rc < 0 ? rc : first); }

  Code4* session_;
  Data4* table_ = nullptr;
  Index4* index_ = nullptr;
  std::string mdx_path_;  // of the last index opened
};

// Names the session's work folder (see code4workFolder) for the life of the
// scope; none again afterwards, so tables opened later elsewhere keep
// durable rebuilds.
class WorkFolderScope {
 public:
  WorkFolderScope(Code4* session, const std::string& folder) : session_(session) {
    if (session_ != nullptr) code4workFolder(session_, folder.c_str());
  }
  ~WorkFolderScope() {
    if (session_ != nullptr) code4workFolder(session_, nullptr);
  }
  WorkFolderScope(const WorkFolderScope&) = delete;
  WorkFolderScope& operator=(const WorkFolderScope&) = delete;

 private:
  Code4* session_;
};

// Closes several tables in the order given, the order they were opened in;
// 0 or the first failure, such as a changed record the engine could not
// store.
inline int CloseInOrder(std::initializer_list<TableGuard*> tables) {
  int result = 0;
  for (TableGuard* table : tables) {
    const int rc = table->Close();
    if (result == 0) result = rc;
  }
  return result;
}

// Field handles looked up by name for one call. A name the table lacks gives
// null and leaves the session's error pending, which would fail every later
// open and look-up (the next names of the batch included), so a miss clears
// it at once; the batch clears it again when it ends.
class FieldLookup {
 public:
  explicit FieldLookup(const TableGuard& table)
      : session_(table.session()), table_(table.table()) {}
  ~FieldLookup() { Done(); }
  FieldLookup(const FieldLookup&) = delete;
  FieldLookup& operator=(const FieldLookup&) = delete;

  Field4* operator()(const char* name) const {
    if (table_ == nullptr) return nullptr;
    Field4* field = d4field(table_, name);
    if (field == nullptr) {
      missing_ = true;
      Done();
    }
    return field;
  }
  // True when every look-up of the batch found its field.
  bool AllFound() const { return !missing_; }
  // A field the table may lack: null then, with no error left pending, so
  // the look-ups after it still find their fields; not counted by AllFound.
  Field4* Optional(const char* name) const {
    Field4* field = table_ == nullptr ? nullptr : d4field(table_, name);
    if (field == nullptr && session_ != nullptr) code4errorCode(session_, 0);
    return field;
  }
  // Clears the pending error now (also done when the batch ends).
  void Done() const {
    if (session_ != nullptr) code4errorCode(session_, 0);
  }

 private:
  Code4* session_;
  Data4* table_;
  mutable bool missing_ = false;
};

}  // namespace dbup::engine
