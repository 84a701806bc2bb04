/*
 * Encodes, decodes, compares and reorders the three kinds of tag key. Numeric keys are packed
 * decimal: a biased exponent byte, a byte holding the sign bit and the digit count, then up to 20
 * digits, two per byte. ReadBcd strips leading zero nibbles, so CompareBcd and WriteSortableKey
 * work by value whatever the digit count says. Date keys are the raw bytes of a double holding a
 * Julian day, made comparable through SortableDouble. Character keys compare as bytes.
 * SearchKeyFromText builds keys from text a caller types, and KeyToDisplay turns keys back into
 * text.
 */
#include "xbase/index_key.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dbup::xbase {

namespace {
// Twenty digit nibbles fill the ten bytes that follow the two header bytes of a 12-byte key.
constexpr int kMaxDigits = 20;
// Byte 0 holds this bias plus the exponent, so negative exponents down to minus the bias still fit
// in an unsigned byte.
constexpr unsigned char kExponentBias = 0x34;
}  // namespace

std::string EncodeNumericKey(const DecimalNumber& value) {
  std::string key(kNumericKeyLength, '\0');
  std::string digits;
  int exponent = 0;
  value.Normalized(&digits, &exponent);
  // Rounds to the decimals that leave 20 significant digits. When the exponent exceeds 20,
  // decimals clamps at 0, the rounded integer still has too many digits, and the tail is cut.
  if (static_cast<int>(digits.size()) > kMaxDigits) {
    int decimals = kMaxDigits - exponent;
    DecimalNumber rounded = value.Round(std::max(decimals, 0));
    rounded.Normalized(&digits, &exponent);
    if (static_cast<int>(digits.size()) > kMaxDigits) digits.resize(kMaxDigits);
  }
  // No significant digits means zero: the bias byte, 0x01, then ten zero bytes.
  if (digits.empty()) {
    key[0] = static_cast<char>(kExponentBias);
    key[1] = 0x01;
    return key;
  }
  // Clamped so that byte 0 stays within 0..255.
  exponent = std::clamp(exponent, -static_cast<int>(kExponentBias), 0xFF - kExponentBias);
  key[0] = static_cast<char>(kExponentBias + exponent);
  // The count goes in bits 2 to 6 (at most 20<<2 = 80, below the sign bit), the low bit is always
  // set, and bit 7 marks a negative number.
  unsigned char b1 = static_cast<unsigned char>((digits.size() << 2) | 0x01);
  if (value.IsNegative()) b1 |= 0x80;
  key[1] = static_cast<char>(b1);
  // Even-numbered digits go in the high nibble of byte 2 + i/2, odd-numbered ones in the low
  // nibble.
  for (size_t i = 0; i < digits.size(); ++i) {
    unsigned char nibble = static_cast<unsigned char>(digits[i] - '0');
    unsigned char& b = reinterpret_cast<unsigned char&>(key[2 + i / 2]);
    b |= (i % 2 == 0) ? static_cast<unsigned char>(nibble << 4) : nibble;
  }
  return key;
}

namespace {

// Sign, exponent and 20 digit nibbles with leading zero nibbles removed, so
// keys of writers that do not normalise still compare by value.
struct Bcd {
  int sign = 0;  // -1, 0, 1
  int exponent = 0;
  // Significant digits, left-aligned and zero-filled on the right, so memcmp of two digit arrays
  // compares by value when the exponents are equal.
  unsigned char nibbles[kMaxDigits] = {};
};

// A key shorter than 12 bytes, or one whose digits are all zero, reads as zero. Each dropped
// leading zero moves the first digit one place lower: exponent byte bias+3 with nibbles 0 1 2
// gives exponent 2 and nibbles 1 2.
Bcd ReadBcd(std::string_view key) {
  Bcd b;
  if (key.size() < static_cast<size_t>(kNumericKeyLength)) return b;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(key.data());
  unsigned char raw[kMaxDigits];
  for (int i = 0; i < kMaxDigits; ++i) {
    unsigned char byte = p[2 + i / 2];
    raw[i] = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
  }
  int lead = 0;
  while (lead < kMaxDigits && raw[lead] == 0) ++lead;
  if (lead == kMaxDigits) return b;  // zero, whatever the sign bit says
  b.sign = (p[1] & 0x80) ? -1 : 1;
  b.exponent = static_cast<int>(p[0]) - kExponentBias - lead;
  for (int i = lead; i < kMaxDigits; ++i) b.nibbles[i - lead] = raw[i];
  return b;
}

// Orders by sign, then exponent, then digits. Multiplying the magnitude result by the sign
// reverses it for negatives, so -200 sorts before -20.
int CompareBcd(std::string_view a, std::string_view b) {
  Bcd x = ReadBcd(a), y = ReadBcd(b);
  if (x.sign != y.sign) return x.sign < y.sign ? -1 : 1;
  if (x.sign == 0) return 0;
  int magnitude = 0;
  if (x.exponent != y.exponent) {
    magnitude = x.exponent < y.exponent ? -1 : 1;
  } else {
    int c = std::memcmp(x.nibbles, y.nibbles, kMaxDigits);
    magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return x.sign * magnitude;
}

// Maps a double to an unsigned integer that has the same order: positive values get the sign bit
// set so they sort above every negative value, and negative values are fully inverted so larger
// magnitudes come lower.
uint64_t SortableDouble(double d) {
  if (d == 0) d = 0;  // -0.0 is the same day as 0.0
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return (bits & (uint64_t{1} << 63)) ? ~bits : bits | (uint64_t{1} << 63);
}

}  // namespace

// Needs exactly 12 bytes. Trailing zero nibbles are dropped before the digits are turned into
// text, and a nibble above 9 means the bytes are not a numeric key.
bool DecodeNumericKey(std::string_view key, DecimalNumber* value) {
  if (key.size() != static_cast<size_t>(kNumericKeyLength)) return false;
  Bcd b = ReadBcd(key);
  if (b.sign == 0) {
    *value = DecimalNumber();
    return true;
  }
  std::string text;
  int count = kMaxDigits;
  while (count > 0 && b.nibbles[count - 1] == 0) --count;
  for (int i = 0; i < count; ++i) {
    if (b.nibbles[i] > 9) return false;
    text.push_back(static_cast<char>('0' + b.nibbles[i]));
  }
  // Place the point `exponent` digits after the first digit.
  if (b.exponent <= 0) {
    // An exponent of -2 with digits "5" gives "0.005".
    text = "0." + std::string(-b.exponent, '0') + text;
  } else if (b.exponent >= count) {
    // An exponent of 5 with digits "12" gives "12000".
    text += std::string(b.exponent - count, '0');
  } else {
    // An exponent of 1 with digits "125" gives "1.25".
    text.insert(b.exponent, ".");
  }
  if (b.sign < 0) text = "-" + text;
  bool ok = false;
  *value = DecimalNumber::Parse(text, &ok);
  return ok;
}

// A blank date (jdn 0) becomes 0.0. The double's bytes are copied in host order.
void EncodeDateKey(int64_t jdn, char* out) {
  const double d = static_cast<double>(jdn);
  std::memcpy(out, &d, sizeof d);  // little-endian hosts only, as the file
}

std::string EncodeDateKey(int64_t jdn) {
  std::string key(kDateKeyLength, '\0');
  EncodeDateKey(jdn, key.data());
  return key;
}

// A key shorter than 8 bytes decodes as 0.0, the blank date.
double DecodeDateKey(std::string_view key) {
  double d = 0;
  if (key.size() >= sizeof d) std::memcpy(&d, key.data(), sizeof d);
  return d;
}

// A character key is padded with blanks to the tag's length, or cut to it when the text is longer.
std::string EncodeKey(KeyType type, int length, const Value& value) {
  switch (type) {
    case KeyType::kNumeric:
      return EncodeNumericKey(value.number);
    case KeyType::kDate:
      return EncodeDateKey(value.jdn);
    case KeyType::kChar:
      break;
  }
  std::string key = value.text;
  key.resize(length, ' ');
  return key;
}

int CompareKeys(KeyType type, std::string_view a, std::string_view b) {
  switch (type) {
    case KeyType::kNumeric:
      return CompareBcd(a, b);
    case KeyType::kDate: {
      uint64_t x = SortableDouble(DecodeDateKey(a)), y = SortableDouble(DecodeDateKey(b));
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case KeyType::kChar:
      break;
  }
  // Bytes compare unsigned through memcmp. When one key is a prefix of the other, the shorter one
  // sorts first.
  size_t n = std::min(a.size(), b.size());
  int c = std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

size_t SortableKeyLength(KeyType type, size_t key_length) {
  switch (type) {
    case KeyType::kNumeric:
      return kNumericKeyLength;
    case KeyType::kDate:
      return 8;
    case KeyType::kChar:
      break;
  }
  return key_length;
}

// out must have room for SortableKeyLength bytes. The date form is written most significant byte
// first, so memcmp order equals the unsigned order SortableDouble defines.
void WriteSortableKey(KeyType type, std::string_view key, char* out) {
  switch (type) {
    case KeyType::kChar:
      std::memcpy(out, key.data(), key.size());
      return;
    case KeyType::kDate: {
      uint64_t v = SortableDouble(DecodeDateKey(key));
      for (int i = 7; i >= 0; --i) *out++ = static_cast<char>(v >> (8 * i));
      return;
    }
    case KeyType::kNumeric:
      break;
  }
  Bcd b = ReadBcd(key);
  // Class byte (negative < zero < positive), exponent, digit bytes; all
  // inverted for negatives so larger magnitudes sort first.
  unsigned char bytes[kNumericKeyLength] = {};
  // The class byte is 0 for negative, 1 for zero and 2 for positive. A zero key keeps all its
  // other bytes at 0, so every zero key gives the same sortable bytes.
  bytes[0] = static_cast<unsigned char>(b.sign + 1);
  if (b.sign != 0) {
    // The offset of 128 makes negative exponents order below positive ones in an unsigned byte.
    bytes[1] = static_cast<unsigned char>(std::clamp(b.exponent + 128, 0, 255));
    for (int i = 0; i < 10; ++i)
      bytes[2 + i] = static_cast<unsigned char>((b.nibbles[2 * i] << 4) | b.nibbles[2 * i + 1]);
    if (b.sign < 0) {
      // The class byte is left as it is, so negatives stay below zero while their magnitudes order
      // in reverse.
      for (int i = 1; i < kNumericKeyLength; ++i) bytes[i] = static_cast<unsigned char>(~bytes[i]);
    }
  }
  std::memcpy(out, bytes, kNumericKeyLength);
}

void AppendSortableKey(KeyType type, std::string_view key, std::string* out) {
  const size_t at = out->size();
  out->resize(at + SortableKeyLength(type, key.size()));
  WriteSortableKey(type, key, out->data() + at);
}

// Character text is not padded, so a short search key matches as a prefix.
Status SearchKeyFromText(KeyType type, std::string_view text, std::string* key) {
  switch (type) {
    case KeyType::kChar:
      key->assign(text);
      return Status::OK();
    case KeyType::kNumeric: {
      bool ok = false;
      DecimalNumber d = DecimalNumber::Parse(text, &ok);
      if (!ok) return Status::InvalidArgument("not a number: \"" + std::string(text) + "\"");
      *key = EncodeNumericKey(d);
      return Status::OK();
    }
    case KeyType::kDate: {
      std::string_view t = text;
      while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
      int64_t jdn = 0;
      if (!t.empty()) {
        // Only exactly eight characters naming a valid date are accepted. Blank text gives the
        // blank date key of 0.0.
        jdn = JulianDayFromDtos(t);
        if (jdn == 0 || t.size() != 8)
          return Status::InvalidArgument("not a date (YYYYMMDD): \"" + std::string(text) + "\"");
      }
      *key = EncodeDateKey(jdn);
      return Status::OK();
    }
  }
  return Status::InvalidArgument("unknown key type");
}

std::string KeyToDisplay(KeyType type, std::string_view key) {
  switch (type) {
    case KeyType::kNumeric: {
      DecimalNumber d;
      return DecodeNumericKey(key, &d) ? d.ToString() : "?";
    }
    case KeyType::kDate: {
      double jdn = DecodeDateKey(key);
      if (jdn == 0) return "";
      // Anything but a whole day number between 0 and 1e8 shows as "?".
      if (!(jdn > 0 && jdn < 1e8) || jdn != std::floor(jdn)) return "?";
      return DtosFromJulianDay(static_cast<int64_t>(jdn));
    }
    case KeyType::kChar:
      break;
  }
  return std::string(key);
}

}  // namespace dbup::xbase
