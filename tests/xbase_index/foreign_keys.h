// Numeric keys as other dBASE writers store them, written out byte by byte,
// for the tests that must read, seek and check them by value.
#pragma once

#include <string>

namespace dbup::xbase::testing {

// The digit count in byte 1 differs between writers: dbup counts the
// significant digits, TDbf rounds that up to whole bytes, Xbase64 keeps the
// trailing zeros of whole numbers, xBaseJ writes a constant per field. Zero
// comes in several forms. Every form is the same key by value.
struct ForeignKey {
  const char* value;
  const char* writer;
  const char* bytes;
};
inline const ForeignKey kForeignKeys[] = {
    {"815", "TDbf", "37 11 81 50 00 00 00 00 00 00 00 00"},
    {"815", "xBaseJ 20", "37 51 81 50 00 00 00 00 00 00 00 00"},
    {"815", "xBaseJ 10", "37 29 81 50 00 00 00 00 00 00 00 00"},
    {"100", "TDbf", "37 09 10 00 00 00 00 00 00 00 00 00"},
    {"100", "Xbase64", "37 0D 10 00 00 00 00 00 00 00 00 00"},
    {"-100", "Xbase64", "37 8D 10 00 00 00 00 00 00 00 00 00"},
    {"10", "Xbase64", "36 09 10 00 00 00 00 00 00 00 00 00"},
    {"-12.5", "TDbf", "36 91 12 50 00 00 00 00 00 00 00 00"},
    {"-12.5", "xBaseJ 20", "36 D1 12 50 00 00 00 00 00 00 00 00"},
    {"20.5", "TDbf", "36 11 20 50 00 00 00 00 00 00 00 00"},
    {"0.05", "TDbf", "33 09 50 00 00 00 00 00 00 00 00 00"},
    {"0.05", "xBaseJ 20", "33 51 50 00 00 00 00 00 00 00 00 00"},
    {"-0.5", "xBaseJ 10", "34 A9 50 00 00 00 00 00 00 00 00 00"},
    {"1234567.89", "TDbf", "3B 29 12 34 56 78 90 00 00 00 00 00"},
    {"1234567.89", "xBaseJ 20", "3B 51 12 34 56 78 90 00 00 00 00 00"},
    {"0", "Xbase64 -0.00", "34 81 00 00 00 00 00 00 00 00 00 00"},
    {"0", "count 20", "34 51 00 00 00 00 00 00 00 00 00 00"},
    {"0", "count 10", "34 29 00 00 00 00 00 00 00 00 00 00"},
    {"0", "no count", "34 00 00 00 00 00 00 00 00 00 00 00"},
    {"0", "all bytes zero", "00 00 00 00 00 00 00 00 00 00 00 00"},
};

inline std::string FromHex(const char* hex) {
  std::string out;
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += (p[2] == ' ' ? 3 : 2)) {
    out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace dbup::xbase::testing
