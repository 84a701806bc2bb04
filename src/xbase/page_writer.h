// PageWriter: gathers blocks written at increasing, neighbouring pages of an
// index file into one write; a block elsewhere sends what was gathered first.
#pragma once

#include <cstdint>
#include <string>

#include "platform/env.h"
#include "platform/status.h"
#include "xbase/mdx_file.h"

namespace dbup::xbase {

class PageWriter {
 public:
  // Fresh memory costs a page fault per page touched: the buffer is taken
  // once at its full size rather than grown.
  explicit PageWriter(File* file) : file_(file) { buf_.reserve(kBufferBytes); }
  Status Write(uint32_t page, const std::string& block) {
    uint64_t offset = static_cast<uint64_t>(page) * kMdxPageSize;
    if (offset != start_ + buf_.size()) {
      Status s = Flush();
      if (!s.ok()) return s;
      start_ = offset;
    }
    buf_ += block;
    return buf_.size() + block.size() > kBufferBytes ? Flush() : Status::OK();
  }
  Status Flush() {
    if (buf_.empty()) return Status::OK();
    Status s = file_->WriteAt(start_, buf_.data(), buf_.size());
    start_ += buf_.size();
    buf_.clear();
    return s;
  }

 private:
  static constexpr size_t kBufferBytes = 256u << 10;
  File* file_;
  uint64_t start_ = 0;
  std::string buf_;
};

}  // namespace dbup::xbase
