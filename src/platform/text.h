// Small text helpers shared by every layer. Field text from the tables is
// ASCII with a code page the library never interprets, so case and blanks
// are judged on single bytes.
#pragma once

#include <string>
#include <string_view>

namespace dbup {

// Removes every character with a code of 32 or less (blanks, tabs, control
// characters, NULs) from both ends.
inline std::string_view TrimText(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

inline char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

}  // namespace dbup
