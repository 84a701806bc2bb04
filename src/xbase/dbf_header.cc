/*
 * Reads, checks and writes the header of a dBASE III/IV table. ParseDbfHeader decodes the 32-byte
 * file header and the 32-byte field descriptors up to the terminator, and rejects any layout the
 * record code could misread. ReadTableHeader gets those bytes from an open file and has the parse
 * skip the record-count check. SerializeFileHeader and SerializeDbfHeader turn a DbfHeader back
 * into bytes, keeping each descriptor's stored bytes 12..31, and StampToday sets the header's
 * update date.
 */
#include "xbase/dbf_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace dbup::xbase {

namespace {

Status Bad(const std::string& what) {
  return Status::Corruption("not a valid dBASE table: " + what);
}

}  // namespace

Status ParseDbfHeader(std::string_view bytes, uint64_t file_size, DbfHeader* header) {
  if (bytes.size() < kFileHeaderSize || file_size < kFileHeaderSize) {
    return Bad("file is shorter than a table header");
  }
  const char* p = bytes.data();
  DbfHeader h;
  h.version = static_cast<uint8_t>(p[0]);
  // dBASE 7 (0x04, 0x8C) has 48-byte field descriptors after a longer
  // header; reading it as dBASE IV would misread every record. Perl's XBase
  // marks its dBASE IV tables 0x04/0x84 but writes them in the dBASE IV
  // layout, which the header length and terminator tell apart (a level 7
  // header is 68 + 48n + 1 bytes, never 32 + 32n + 1).
  if ((h.version & 0x07) == 4) {
    // The length is read here, before the other fields are decoded, only to tell the two layouts
    // apart. A one-field dBASE IV header is 32 + 32 + 1 = 65 bytes, and (65 - 33) % 32 == 0. The
    // length <= bytes.size() test keeps the read of p[length - 1] inside the buffer.
    uint16_t length = DecodeFixed16(p + 8);
    bool dbase4_layout = h.version != 0x8C && length >= 65 && (length - 33) % 32 == 0 &&
                         length <= bytes.size() && p[length - 1] == kHeaderTerminator;
    if (!dbase4_layout) {
      return Status::NotSupported(
          "dBASE 7 (level 7) tables are not supported; only dBASE III/IV tables can be opened");
    }
  } else if ((h.version & 0x07) != 3) {
    char buf[8];
    std::snprintf(buf, sizeof(buf), "0x%02X", h.version);
    return Status::NotSupported(std::string("unknown table version byte ") + buf +
                                "; only dBASE III/IV tables can be opened");
  }
  h.year = static_cast<uint8_t>(p[1]);
  h.month = static_cast<uint8_t>(p[2]);
  h.day = static_cast<uint8_t>(p[3]);
  h.record_count = DecodeFixed32(p + 4);
  h.header_length = DecodeFixed16(p + 8);
  h.record_length = DecodeFixed16(p + 10);
  h.production_index = static_cast<uint8_t>(p[28]);
  h.language_driver = static_cast<uint8_t>(p[29]);

  // The smallest valid header is 65 bytes: one descriptor and the terminator. A table with no
  // fields is rejected separately, after the loop.
  if (h.header_length < kFileHeaderSize + kDescriptorSize + 1) {
    return Bad("header length " + std::to_string(h.header_length) + " is too small");
  }
  if (h.header_length > file_size || h.header_length > bytes.size()) {
    return Bad("header length " + std::to_string(h.header_length) +
               " runs past the end of the file");
  }
  if (h.record_length < 2) {
    return Bad("record length " + std::to_string(h.record_length) + " is too small");
  }

  // offset is the running sum of the field lengths. Two fields of 10 and 5 bytes give offset 16,
  // and record_length must then be exactly 16.
  uint32_t offset = 1;  // the deletion flag comes first
  size_t pos = kFileHeaderSize;
  while (true) {
    // This test comes before p[pos] is read. The earlier header_length <= bytes.size() check then
    // keeps every descriptor read inside the buffer.
    if (pos >= h.header_length) return Bad("field descriptors run past the header length");
    if (p[pos] == kHeaderTerminator) break;
    if (pos + kDescriptorSize > h.header_length) {
      return Bad("field descriptors run past the header length");
    }
    const char* d = p + pos;
    FieldDescriptor f;
    size_t n = 0;
    while (n < 11 && d[n] != '\0') ++n;
    f.name.assign(d, n);
    while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    f.type = d[11];
    f.length = static_cast<uint8_t>(d[16]);
    f.decimals = static_cast<uint8_t>(d[17]);
    f.offset = offset;
    // Bytes 12..31 are kept exactly as stored, so that SerializeDbfHeader writes them back
    // unchanged.
    f.reserved.assign(d + 12, kDescriptorSize - 12);
    if (f.name.empty()) return Bad("field " + std::to_string(h.fields.size() + 1) + " has no name");
    if (f.length == 0) return Bad("field " + f.name + " has length 0");
    offset += f.length;
    h.fields.push_back(std::move(f));
    pos += kDescriptorSize;
  }
  if (h.fields.empty()) return Bad("the table has no fields");
  if (offset != h.record_length) {
    return Bad("record length " + std::to_string(h.record_length) +
               " does not match the fields (which need " + std::to_string(offset) + ")");
  }
  // data_end is computed in 64 bits, so a large count times a large length cannot wrap here.
  if (h.data_end() > file_size) {
    return Bad("the file is shorter than its " + std::to_string(h.record_count) + " records");
  }
  *header = std::move(h);
  return Status::OK();
}

Status ReadTableHeader(File& file, DbfHeader* header, uint64_t* file_size) {
  uint64_t size = 0;
  Status s = file.Size(&size);
  if (!s.ok()) return s;
  char head[kFileHeaderSize];
  size_t got = 0;
  s = file.ReadAt(0, sizeof head, head, &got);
  if (!s.ok()) return s;
  std::string bytes(head, got);
  // A full 32-byte read is followed by a second read of the stored header length. That length is
  // capped at the file size and raised to at least 32 bytes. A shorter read goes on to the parse,
  // which rejects it as too short.
  if (got == kFileHeaderSize) {
    bytes.resize(
        std::max<size_t>(std::min<uint64_t>(DecodeFixed16(head + 8), size), kFileHeaderSize));
    s = file.ReadAt(0, bytes.size(), bytes.data(), &got);
    if (!s.ok()) return s;
    bytes.resize(got);
  }
  // The count is zeroed before the parse, so data_end equals header_length and the file length
  // does not judge the records. The real count is put back after a successful parse.
  const uint32_t count = bytes.size() >= 8 ? DecodeFixed32(bytes.data() + 4) : 0;
  if (bytes.size() >= 8) EncodeFixed32(bytes.data() + 4, 0);
  s = ParseDbfHeader(bytes, size, header);
  if (!s.ok()) return s;
  header->record_count = count;
  *file_size = size;
  return Status::OK();
}

std::string SerializeFileHeader(const DbfHeader& h) {
  std::string out(kFileHeaderSize, '\0');
  char* p = out.data();
  p[0] = static_cast<char>(h.version);
  p[1] = static_cast<char>(h.year);
  p[2] = static_cast<char>(h.month);
  p[3] = static_cast<char>(h.day);
  EncodeFixed32(p + 4, h.record_count);
  EncodeFixed16(p + 8, h.header_length);
  EncodeFixed16(p + 10, h.record_length);
  p[28] = static_cast<char>(h.production_index);
  p[29] = static_cast<char>(h.language_driver);
  return out;
}

std::string SerializeDbfHeader(const DbfHeader& h) {
  std::string out = SerializeFileHeader(h);
  for (const FieldDescriptor& f : h.fields) {
    char d[kDescriptorSize] = {};
    // At most 10 name bytes are copied, so byte 10 stays NUL. Stored bytes 12..31 are reused only
    // when exactly 20 were kept; otherwise those bytes are zero apart from the work area id.
    std::memcpy(d, f.name.data(), std::min<size_t>(f.name.size(), 10));
    if (f.reserved.size() == kDescriptorSize - 12) {
      std::memcpy(d + 12, f.reserved.data(), f.reserved.size());
    } else {
      d[20] = 0x01;  // work area id, as dBASE IV writes it
    }
    d[11] = f.type;
    d[16] = static_cast<char>(f.length);
    d[17] = static_cast<char>(f.decimals);
    out.append(d, kDescriptorSize);
  }
  out.push_back(kHeaderTerminator);
  // Writers that reserve room after the terminator keep it.
  if (out.size() < h.header_length) out.resize(h.header_length, '\0');
  return out;
}

void PutToday(char* ymd) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  // tm_year already counts years since 1900, so it is stored as is. tm_mon is zero-based and gets
  // 1 added.
  ymd[0] = static_cast<char>(tm.tm_year);
  ymd[1] = static_cast<char>(tm.tm_mon + 1);
  ymd[2] = static_cast<char>(tm.tm_mday);
}

void StampToday(DbfHeader* header) {
  char ymd[3];
  PutToday(ymd);
  header->year = static_cast<uint8_t>(ymd[0]);
  header->month = static_cast<uint8_t>(ymd[1]);
  header->day = static_cast<uint8_t>(ymd[2]);
}

}  // namespace dbup::xbase
