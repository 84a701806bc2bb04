// The engine's handle structs behind the opaque types of e4api.h.
//
// Internal to src/engine: the C functions own these objects; nothing above
// the engine sees their members. A session owns its open tables; a table
// owns its field handles and its open index files.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/e4api.h"
#include "xbase/table.h"

struct Code4Session {
  int error_code = 0;
  int auto_open = 1;
  int access_mode = 0;
  int optimize_write = 0;
  std::string work_folder;     // see code4workFolder; compared as NormalisedPath gives it
  std::vector<Data4*> tables;  // open tables, in the order they were opened
  std::string error_text;      // buffer for error4text
  int last_code = 0;           // the latest failure and what caused it
  std::string last_detail;
};

struct Field4Handle {
  Data4* table = nullptr;
  int index = 0;     // 0-based position in the table's field list
  std::string text;  // buffer behind f4str/f4memoStr results
};

struct Data4Table {
  Code4* session = nullptr;
  std::unique_ptr<dbup::xbase::Table> table;
  std::vector<std::unique_ptr<Field4Handle>> fields;  // one per field, made at open
  // Open index files and the selected tag; owned and managed by e4index.cc.
  std::vector<Index4*> indexes;
  Tag4* selected_tag = nullptr;
  bool locked = false;
  bool durable_rebuilds = true;  // false for a table of the session's work folder
};

namespace dbup::engine {

// Records code as the session's pending error (when negative) with the cause
// of the failure, for error4text, and returns code.
int SetError(Code4* s, int code, const std::string& detail = "");

// A path as Windows compares paths: either separator, doubled separators
// and letter case make no difference.
std::string NormalisedPath(const std::string& path);

// Record-number positioning, used by the table operations and available to
// the index operations: makes record current (storing a changed current
// record first); past the end it leaves the table at end of file. Returns
// r4success, r4eof or an error code (set as the session's error).
int GoRecord(Data4* d, long record);

// Hooks of the index operations, called by the table operations when a tag
// is selected; they return an e4api result code. TagGo is called after
// d4go has positioned the table by record number, with that result.
int TagTop(Data4* d);
int TagSkip(Data4* d, long n);
int TagGo(Data4* d, int result);
// Closes every index file of d (called by d4close before the table closes);
// r4success or the code of the first failure, also a changed current record
// that could not be stored.
int CloseIndexes(Data4* d);

// The session a handle belongs to, or null for a null handle.
inline Code4* SessionOf(Code4* s) {
  return s;
}
inline Code4* SessionOf(Data4* d) {
  return d != nullptr ? d->session : nullptr;
}
inline Code4* SessionOf(Field4* f) {
  return f != nullptr ? SessionOf(f->table) : nullptr;
}
Code4* SessionOf(Index4* i);
Code4* SessionOf(Tag4* t);

// Runs the body of an entry point so that no C++ exception leaves the
// engine: on Windows it is its own DLL with its own run-time, and an
// exception crossing into the caller's would end the host's process. Out of
// memory becomes e4memory, anything else e4info, set as the session's
// pending error; the entry point then returns that code (a null handle or
// text, or nothing, for the entry points that return those).
template <typename Body>
auto Guarded(Code4* session, Body&& body) noexcept -> decltype(body()) {
  using Result = decltype(body());
  int code = e4info;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    code = e4memory;
  } catch (...) {
  }
  try {
    SetError(session, code);
  } catch (...) {
    // Not even the code could be recorded; the result still says it.
  }
  if constexpr (std::is_void_v<Result>) {
    return;
  } else if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else {
    return static_cast<Result>(code);
  }
}

}  // namespace dbup::engine
