/*
 * Reads a test size from an environment variable, giving the fallback when the variable is unset
 * or empty.
 */
#include "support/environment.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace dbup::testing {

int SizeFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const std::string_view view(text);
  int value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  // The whole text must be consumed and not negative: "12x" stops at 'x', and "-3" parses but is
  // below 0, so both fail the test.
  if (error != std::errc() || end != view.data() + view.size() || value < 0) {
    ADD_FAILURE() << name << "=\"" << text << "\" is no whole number of 0 or more; using "
                  << fallback;
    return fallback;
  }
  return value;
}

}  // namespace dbup::testing
