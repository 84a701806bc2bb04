// Sizes of the long tests, read from the environment so that a nightly run
// can take more than CI's and the sanitizer run less.
#pragma once

namespace dbup::testing {

// The whole number of 0 or more in variable `name`, or `fallback` when it is unset or
// empty. Anything else fails the current test, naming the variable, and
// gives `fallback`: a misspelt size must not pass as a run of another size.
int SizeFromEnvironment(const char* name, int fallback);

}  // namespace dbup::testing
