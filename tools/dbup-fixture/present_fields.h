// Setting generated values by field name. One generator serves every
// structure a table ever had, so a field the current structure lacks is
// skipped rather than an error.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/status.h"
#include "xbase/table.h"

namespace dbup::fixture {

struct FieldValue {
  const char* field;
  std::string text;
};

inline Status SetIfPresent(xbase::Table& t, const char* field, const std::string& text) {
  const int i = t.FindField(field);
  return i < 0 ? Status::OK() : t.SetText(i, text);
}

// Stops at the first field that cannot be set.
inline Status SetIfPresent(xbase::Table& t, std::initializer_list<FieldValue> values) {
  for (const FieldValue& v : values) {
    if (Status s = SetIfPresent(t, v.field, v.text); !s.ok()) return s;
  }
  return Status::OK();
}

}  // namespace dbup::fixture
