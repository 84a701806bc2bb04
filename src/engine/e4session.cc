// Session operations: settings, the pending error code and its texts.
#include <new>
#include <string>

#include "engine/e4internal.h"
#include "platform/path.h"
#include "xbase/external_sorter.h"

namespace dbup::engine {

// Any zero or positive code leaves the session as it was and is only passed back, so callers can
// return its result directly. A null session records nothing. Each negative code replaces the
// detail kept from any earlier failure.
int SetError(Code4* s, int code, const std::string& detail) {
  if (s != nullptr && code < 0) {
    s->error_code = code;
    s->last_code = code;
    s->last_detail = detail;
  }
  return code;
}

}  // namespace dbup::engine

extern "C" {

// Null when the session cannot be allocated. There is no session yet for Guarded to record an
// error in.
Code4* E4API code4initP(void) {
  return dbup::engine::Guarded(nullptr,
                               [&]() -> Code4* { return new (std::nothrow) Code4Session(); });
}

// Like the other setters here, it returns the previous value (e4parm for a null session) and
// stores the new one unchecked.
int E4API code4autoOpen(Code4* s, int value) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(s), [&]() -> int {
    if (s == nullptr) return e4parm;
    int previous = s->auto_open;
    s->auto_open = value;
    return previous;
  });
}

int E4API code4accessMode(Code4* s, int value) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(s), [&]() -> int {
    if (s == nullptr) return e4parm;
    int previous = s->access_mode;
    s->access_mode = value;
    return previous;
  });
}

int E4API code4optimizeWrite(Code4* s, int value) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(s), [&]() -> int {
    if (s == nullptr) return e4parm;
    int previous = s->optimize_write;
    s->optimize_write = value;
    return previous;
  });
}

// A null or empty name clears the folder. Otherwise it is kept in the form InWorkFolder compares
// against: "c:\work" becomes "C:/WORK/".
int E4API code4workFolder(Code4* s, const char* folder) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(s), [&]() -> int {
    if (s == nullptr) return e4parm;
    const std::string named = folder != nullptr ? folder : "";
    s->work_folder =
        named.empty() ? "" : dbup::engine::NormalisedPath(dbup::WithTrailingSeparator(named));
    return r4success;
  });
}

// Returns the previous code, so setting 0 both reads and clears a pending error, as guards.h does
// around single calls. last_code is untouched, so error4last still reports the failure.
int E4API code4errorCode(Code4* s, int value) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(s), [&]() -> int {
    if (s == nullptr) return e4parm;
    int previous = s->error_code;
    s->error_code = value;
    return previous;
  });
}

// last_code outlives resets of the pending code. A nonzero clear forgets it and its detail, so the
// next call sees only later failures.
int E4API error4last(Code4* s, int clear) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(s), [&]() -> int {
    if (s == nullptr) return e4parm;
    const int last = s->last_code;
    if (clear != 0) {
      s->last_code = 0;
      s->last_detail.clear();
    }
    return last;
  });
}

// The session is deleted here, so its handle, and those of its tables, must not be used
// afterwards.
int E4API code4initUndo(Code4* s) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(s), [&]() -> int {
    if (s == nullptr) return e4parm;
    int result = 0;
    // d4close removes the table from the list.
    while (!s->tables.empty()) {
      // Takes the last table each time because d4close erases it from the list. Only the first
      // negative result is kept.
      int rc = d4close(s->tables.back());
      if (rc < 0 && result == 0) result = rc;
    }
    delete s;
    // The end of a job: what index rebuilds kept for the next one goes.
    dbup::xbase::ExternalSorter::ReleaseKeptMemory();
    return result;
  });
}

// Without a session the returned text is a string literal. With one, it lives in error_text until
// the next call on that session.
const char* E4API error4text(Code4* s, int code) {
  return dbup::engine::Guarded(dbup::engine::SessionOf(s), [&]() -> const char* {
    const char* text = "Unknown error";
    switch (code) {
      case 0:
        text = "No error";
        break;
      case e4open:
        text = "Unable to open file";
        break;
      case e4lock:
        text = "Unable to lock record";
        break;
      case e4read:
        text = "Unable to read file";
        break;
      case e4write:
        text = "Unable to write file";
        break;
      case e4create:
        text = "Unable to create file";
        break;
      case e4data:
        text = "File is not a valid data file";
        break;
      case e4fieldName:
        text = "Unknown field name";
        break;
      case e4memo:
        text = "Error accessing memo file";
        break;
      case e4index:
        text = "Index file error";
        break;
      case e4tagName:
        text = "Tag name not found";
        break;
      case e4expr:
        text = "Invalid index expression";
        break;
      case e4parm:
        text = "Invalid parameter";
        break;
      case e4info:
        text = "Unexpected information";
        break;
      case e4memory:
        text = "Out of memory";
        break;
      default:
        break;
    }
    if (s == nullptr) return text;
    // The cause of the latest failure with this code is more telling than the
    // code's own text alone.
    s->error_text = text;
    // The detail is added only for the code of the latest failure. For example, e4write with
    // detail "disk full" gives "Unable to write file (disk full)".
    if (code < 0 && code == s->last_code && !s->last_detail.empty()) {
      s->error_text += " (" + s->last_detail + ")";
    }
    return s->error_text.c_str();
  });
}

}  // extern "C"
