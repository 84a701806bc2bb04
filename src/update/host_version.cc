/*
 * Formats, parses and reads four-part host version numbers. ParseVersionText splits the text at
 * points into Major, Minor and Release, then treats the remaining text as Build, checking each
 * part with ParseComponent. ReadFileVersion takes the four parts from the fixed version block of a
 * program file. FormatVersion writes them back as dotted decimals.
 */
#include "update/host_version.h"

#include <charconv>

#include "platform/text.h"
#include "platform/version_resource.h"

namespace dbup::update {

namespace {

constexpr size_t kMaxVersionPathLength = 255;

// One component: the trimmed text as a whole is a decimal integer with an
// optional sign, within 0..65535.
bool ParseComponent(std::string_view text, uint16_t* out) {
  text = TrimText(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after every digit keeps the value small and rejects, for example, "65536" at its
    // last digit, long before uint64_t could overflow.
    if (value > 65535) return false;
  }
  // A minus sign is accepted only on zero, so "-0" parses as 0 and "-1" fails.
  if (negative && value != 0) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

void AppendDecimal(uint32_t value, std::string* out) {
  char buf[16];
  // 16 bytes hold the ten digits of any uint32_t, so the conversion always fits.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out->append(buf, end);
}

}  // namespace

std::string FormatVersion(const THostVersion& v) {
  std::string out;
  AppendDecimal(v.Major, &out);
  out.push_back('.');
  AppendDecimal(v.Minor, &out);
  out.push_back('.');
  AppendDecimal(v.Release, &out);
  out.push_back('.');
  AppendDecimal(v.Build, &out);
  return out;
}

bool ParseVersionText(std::string_view text, THostVersion* version) {
  text = TrimText(text);
  // Each of the first three parts must end at a point, so "1.65.0" fails for lack of a third
  // point.
  uint16_t* parts[3] = {&version->Major, &version->Minor, &version->Release};
  for (uint16_t* part : parts) {
    size_t dot = text.find('.');
    if (dot == std::string_view::npos) return false;
    if (!ParseComponent(text.substr(0, dot), part)) return false;
    text.remove_prefix(dot + 1);
  }
  // The rest as a whole is the build, so a fourth point makes it fail.
  return ParseComponent(text, &version->Build);
}

bool ReadFileVersion(const std::string& path, THostVersion* version) {
  if (path.size() > kMaxVersionPathLength) return false;
  FixedFileInfo info;
  if (!ReadFixedFileInfo(path, &info).ok()) return false;
  // The high and low halves of the two 32-bit fields give the four parts, so a most-significant
  // value of 0x00010041 yields Major 1 and Minor 65.
  version->Major = static_cast<uint16_t>(info.file_version_ms >> 16);
  version->Minor = static_cast<uint16_t>(info.file_version_ms & 0xFFFF);
  version->Release = static_cast<uint16_t>(info.file_version_ls >> 16);
  version->Build = static_cast<uint16_t>(info.file_version_ls & 0xFFFF);
  return true;
}

}  // namespace dbup::update
