/*
 * Builds the text forms of a failed Status: WithContext puts what was being done in front of the
 * message, and ToString puts a label naming its code there instead.
 */
#include "platform/status.h"

namespace dbup {

Status Status::WithContext(std::string_view context) const {
  // OK passes through unchanged, so callers may wrap any result.
  if (ok()) return *this;
  return Status(code_, std::string(context) + ": " + message_);
}

std::string Status::ToString() const {
  const char* prefix = "OK";
  switch (code_) {
    case Code::kOk:
      return "OK";
    case Code::kNotFound:
      prefix = "Not found: ";
      break;
    case Code::kCorruption:
      prefix = "Corruption: ";
      break;
    case Code::kIOError:
      prefix = "IO error: ";
      break;
    case Code::kInvalidArgument:
      prefix = "Invalid argument: ";
      break;
    case Code::kNotSupported:
      prefix = "Not supported: ";
      break;
    case Code::kBusy:
      prefix = "Busy: ";
      break;
  }
  return prefix + message_;
}

}  // namespace dbup
