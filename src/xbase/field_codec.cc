/*
 * Converts between the text of dBASE field bytes and values. ParseDecimal splits numeric text into
 * a sign, integer digits and fraction digits; FormatDecimal writes that form right-aligned into a
 * fixed-width field, rounding on the first dropped digit and filling the field with asterisks when
 * the number does not fit. FormatInt and FormatDouble first try FormatScaled, a direct path for
 * values that need no rounding, and fall back to text passed through ParseDecimal and
 * FormatDecimal. StoreText checks and writes text into numeric, date, logical and character
 * fields, and the memo helpers read and write block numbers.
 */
#include "xbase/field_codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace dbup::xbase {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// memcpy for views that may be empty (and then have no data pointer).
void CopyBytes(char* to, const char* from, size_t n) {
  if (n > 0) std::memcpy(to, from, n);
}

void FillStars(int length, char* out) {
  std::memset(out, '*', static_cast<size_t>(length));
}

// Longest digit string a field can show (a 255-wide field), plus slack.
constexpr size_t kMaxDigits = 300;

// Most decimals the direct paths take: every power of ten up to it is an
// exact double.
constexpr int kDirectDecimals = 15;

// Writes value x 10^-scale right-aligned with exactly `decimals` places
// (scale <= decimals: no rounding), as FormatDecimal writes the same number.
// False, with nothing written, when it needs more than `length` characters:
// the general path then decides between ".50" and asterisks.
bool FormatScaled(int64_t value, int scale, int decimals, int length, char* out) {
  // The magnitude is taken in unsigned arithmetic so that the most negative int64 needs no
  // overflowing negation: 0 - 2^63 as uint64 is 2^63.
  const uint64_t m = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const bool negative = value < 0;
  char digits[20];
  const size_t n =
      static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
  const size_t sc = static_cast<size_t>(scale), dec = static_cast<size_t>(decimals);
  // Example: value 1250 with scale 2 and 2 decimals gives digits "1250" with 2 integer digits and
  // size 5, written as "12.50". Value 5 with scale 2 has no integer digits, so "0" is written and
  // one zero pads the fraction, giving "0.05".
  const size_t int_digits = n > sc ? n - sc : 0;
  const size_t size =
      (negative ? 1 : 0) + (int_digits > 0 ? int_digits : 1) + (dec > 0 ? dec + 1 : 0);
  if (length <= 0 || size > static_cast<size_t>(length)) return false;
  char* p = out;
  std::memset(p, ' ', static_cast<size_t>(length) - size);
  p += static_cast<size_t>(length) - size;
  if (negative) *p++ = '-';
  if (int_digits > 0) {
    std::memcpy(p, digits, int_digits);
    p += int_digits;
  } else {
    *p++ = '0';
  }
  if (dec > 0) {
    *p++ = '.';
    const size_t frac = n - int_digits;
    std::memset(p, '0', sc - frac);
    p += sc - frac;
    std::memcpy(p, digits + int_digits, frac);
    p += frac;
    // Zeros fill the places from scale up to decimals, so this relies on scale <= decimals.
    std::memset(p, '0', dec - sc);
  }
  return true;
}

}  // namespace

bool ParseDecimal(std::string_view text, Decimal* number) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
  Decimal d;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    d.negative = text[i] == '-';
    ++i;
  }
  size_t int_start = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  std::string_view integer = text.substr(int_start, i - int_start);
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    size_t frac_start = ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    fraction = text.substr(frac_start, i - frac_start);
  }
  // A lone sign or point is not a number, while "5." and ".5" are. Text after the digits is not
  // looked at, so "12abc" reads as 12.
  if (integer.empty() && fraction.empty()) return false;
  size_t lead = integer.find_first_not_of('0');
  // Leading zeros go, and an integer part with no digits or only zeros becomes "0": "007.5" gives
  // "7", ".5" gives "0".
  d.integer = lead == std::string_view::npos ? std::string_view("0") : integer.substr(lead);
  d.fraction = fraction;
  *number = d;
  return true;
}

void FormatDecimal(const Decimal& number, int length, int decimals, char* out) {
  if (length <= 0) return;
  if (decimals < 0) decimals = 0;
  const size_t dec = static_cast<size_t>(decimals);
  // Keeps the digit buffer below within its size.
  if (number.integer.size() > kMaxDigits || dec > kMaxDigits) {
    FillStars(length, out);
    return;
  }
  // digits[1..] = integer digits and exactly dec fraction digits; digits[0]
  // takes a carry out of the first digit.
  char digits[2 * kMaxDigits + 2];
  size_t n = 1;
  CopyBytes(digits + n, number.integer.data(), number.integer.size());
  n += number.integer.size();
  size_t have = std::min(number.fraction.size(), dec);
  CopyBytes(digits + n, number.fraction.data(), have);
  std::memset(digits + n + have, '0', dec - have);
  n += dec;
  size_t first = 1;
  // Only the first dropped digit decides, half up. Example: integer "99", fraction "96" and 1
  // decimal give digits "99" and "9"; the dropped 6 turns all three nines to zero, the carry lands
  // in digits[0] and the text is "100.0".
  if (number.fraction.size() > dec && number.fraction[dec] >= '5') {
    size_t k = n;
    while (k > 1 && digits[k - 1] == '9') digits[--k] = '0';
    if (k > 1) {
      ++digits[k - 1];
    } else {
      digits[0] = '1';
      first = 0;
    }
  }
  // When the carry went into digits[0], first is 0 and the integer part has one more digit.
  const size_t int_len = n - dec - first;
  bool zero = true;
  for (size_t k = first; k < n; ++k) zero = zero && digits[k] == '0';
  // "-0.00" is not a value dBASE writes.
  const bool negative = number.negative && !zero;
  // ".50" still says 0.50 where "0.50" does not fit.
  bool drop_zero = false;
  size_t size = (negative ? 1 : 0) + int_len + (dec > 0 ? dec + 1 : 0);
  // Example: 0.5 with 1 decimal in a 2-wide field needs "0.5", 3 characters, so it is written as
  // ".5".
  if (size > static_cast<size_t>(length) && dec > 0 && int_len == 1 && digits[first] == '0') {
    drop_zero = true;
    --size;
  }
  if (size > static_cast<size_t>(length)) {
    FillStars(length, out);
    return;
  }
  char* p = out;
  std::memset(p, ' ', static_cast<size_t>(length) - size);
  p += static_cast<size_t>(length) - size;
  if (negative) *p++ = '-';
  if (!drop_zero) {
    CopyBytes(p, digits + first, int_len);
    p += int_len;
  }
  if (dec > 0) {
    *p++ = '.';
    CopyBytes(p, digits + first + int_len, dec);
  }
}

void FormatInt(int64_t value, int length, int decimals, char* out) {
  // Any int64 whose text fits is written directly. The rest go through FormatDecimal, which can
  // drop a lone zero: 0 with 2 decimals in a 3-wide field becomes ".00".
  if (FormatScaled(value, 0, std::max(decimals, 0), length, out)) return;
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
  (void)ec;  // 24 characters hold every int64_t
  Decimal d;
  ParseDecimal(std::string_view(buf, static_cast<size_t>(end - buf)), &d);
  FormatDecimal(d, length, decimals, out);
}

void FormatDouble(double value, int length, int decimals, char* out) {
  if (!std::isfinite(value)) {
    FillStars(length, out);
    return;
  }
  // Most values need no rounding: the whole number r with r / 10^decimals ==
  // value is then the typed value. Below 2^50 places, two such numbers are
  // further apart than the doubles that read back as value, so the shortest
  // text below is r's digits too.
  if (decimals >= 0 && decimals <= kDirectDecimals) {
    static constexpr double kPow10[kDirectDecimals + 1] = {
        1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double scale = kPow10[decimals];
    const double scaled = value * scale;
    if (std::fabs(scaled) < 0x1p50) {
      // Rounded by hand: std::round is a call into the maths library.
      const int64_t r = static_cast<int64_t>(scaled + (scaled < 0 ? -0.5 : 0.5));
      // The check holds only when value equals a number with that many places. For 2.675 at 2
      // places it fails, because the double 2.675 is not r / 100 for any whole r. The general path
      // then rounds its shortest text "2.675" up to "2.68".
      if (static_cast<double>(r) / scale == value &&
          FormatScaled(r, decimals, decimals, length, out))
        return;
    }
  }
  // The shortest text that reads back as the same double; fixed notation
  // and independent of the locale.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed);
  Decimal d;
  // A conversion that fails, or text that does not parse, leaves asterisks.
  if (ec != std::errc() ||
      !ParseDecimal(std::string_view(buf, static_cast<size_t>(end - buf)), &d)) {
    FillStars(length, out);
    return;
  }
  FormatDecimal(d, length, decimals, out);
}

bool TextToDouble(std::string_view text, double* value) {
  Decimal d;
  if (!ParseDecimal(text, &d)) return false;
  char small[64];
  std::string large;
  char* s = small;
  // Room for a sign, the integer digits, a point and the fraction digits. Longer text goes to the
  // heap.
  size_t n = 1 + d.integer.size() + 1 + d.fraction.size();
  if (n > sizeof(small)) {
    large.resize(n);
    s = large.data();
  }
  size_t k = 0;
  if (d.negative) s[k++] = '-';
  CopyBytes(s + k, d.integer.data(), d.integer.size());
  k += d.integer.size();
  if (!d.fraction.empty()) {
    s[k++] = '.';
    CopyBytes(s + k, d.fraction.data(), d.fraction.size());
    k += d.fraction.size();
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(s, s + k, v);
  // When from_chars reports the text out of range, the value becomes infinity with the text's
  // sign.
  if (ec == std::errc::result_out_of_range) {
    v = d.negative ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return false;
  }
  *value = v;
  return true;
}

// Reads only the integer part: the fraction is cut off, and text that is no number gives 0. A
// magnitude past int64 stops at INT64_MAX, or its negation for negative text.
int64_t TextToInt(std::string_view text) {
  Decimal d;
  if (!ParseDecimal(text, &d)) return 0;
  int64_t v = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (char c : d.integer) {
    int digit = c - '0';
    // Tests before multiplying, so v * 10 + digit can never pass kMax.
    if (v > (kMax - digit) / 10) {
      v = kMax;
      break;
    }
    v = v * 10 + digit;
  }
  return d.negative ? -v : v;
}

void StoreBlank(const FieldDescriptor& field, char* out) {
  std::memset(out, ' ', field.length);
}

Status StoreText(const FieldDescriptor& field, std::string_view text, char* out) {
  const int length = field.length;
  switch (field.type) {
    case 'N':
    case 'F': {
      if (TrimText(text).empty()) {
        StoreBlank(field, out);
        return Status::OK();
      }
      Decimal d;
      if (!ParseDecimal(text, &d)) {
        StoreBlank(field, out);
        return Status::InvalidArgument("field " + field.name + ": \"" + std::string(text) +
                                       "\" is not a number");
      }
      FormatDecimal(d, length, field.decimals, out);
      return Status::OK();
    }
    case 'D': {
      std::string_view t = TrimText(text);
      if (t.empty()) {
        StoreBlank(field, out);
        return Status::OK();
      }
      // The text must be exactly eight digits in an eight-wide field. The digits are not checked
      // as a calendar date.
      bool ok = t.size() == 8 && length == 8;
      for (char c : t) ok = ok && IsDigit(c);
      if (!ok) {
        StoreBlank(field, out);
        return Status::InvalidArgument("field " + field.name + ": \"" + std::string(text) +
                                       "\" is not a date of the form YYYYMMDD");
      }
      CopyBytes(out, t.data(), 8);
      return Status::OK();
    }
    case 'L': {
      std::string_view t = TrimText(text);
      // The field is blanked first, so empty or unknown text leaves spaces. Only the first
      // character counts: "yes" stores 'T'.
      StoreBlank(field, out);
      if (t.empty()) return Status::OK();
      switch (t[0]) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
          out[0] = 'T';
          return Status::OK();
        case 'F':
        case 'f':
        case 'N':
        case 'n':
          out[0] = 'F';
          return Status::OK();
        case '?':
          out[0] = '?';
          return Status::OK();
        default:
          return Status::InvalidArgument("field " + field.name + ": \"" + std::string(text) +
                                         "\" is not a logical value");
      }
    }
    default: {
      // Longer text is cut to the field width, and shorter text is padded with spaces.
      size_t n = std::min(text.size(), static_cast<size_t>(length));
      CopyBytes(out, text.data(), n);
      std::memset(out + n, ' ', static_cast<size_t>(length) - n);
      return Status::OK();
    }
  }
}

Status ParseMemoBlock(std::string_view field_bytes, uint32_t* block) {
  std::string_view t = TrimText(field_bytes);
  uint64_t v = 0;
  for (char c : t) {
    if (!IsDigit(c)) {
      return Status::Corruption("memo field holds \"" + std::string(field_bytes) +
                                "\", not a block number");
    }
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so v stays below 2^32 * 10 and cannot wrap.
    if (v > 0xFFFFFFFFu) return Status::Corruption("memo block number is too large");
  }
  *block = static_cast<uint32_t>(v);
  return Status::OK();
}

void StoreMemoBlock(uint32_t block, int length, char* out) {
  std::memset(out, ' ', static_cast<size_t>(length));
  // Block 0 is written as blanks, and ParseMemoBlock reads blank bytes back as 0.
  if (block == 0) return;
  std::string s = std::to_string(block);
  if (s.size() > static_cast<size_t>(length)) return;  // cannot happen for width 10
  CopyBytes(out + length - s.size(), s.data(), s.size());
}

}  // namespace dbup::xbase
