#include "xbase/mdx_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/coding.h"
#include "xbase/dbf_header.h"

namespace dbup::xbase {

namespace {

// No real tag is deeper; a longer path means the child pointers loop.
constexpr size_t kMaxDepth = 24;
// Held keys go in by a merge from this many on, and when they are at least
// one in kMergeRatio of the tree's entries (see InsertPending).
constexpr size_t kMinMergeKeys = 64;
constexpr uint64_t kMergeRatio = 8;
// What held-back keys may take, with the work space of their sort: the
// memory a rebuild's sort keeps to.
constexpr size_t kHeldKeyMemory = 64u << 20;
constexpr int kTagTableOffset = 544;
constexpr int kTagEntryLength = 32;
constexpr int kTagTableEntries = 48;
constexpr int kExpressionOffset = 24;
constexpr int kExpressionMax = 220;
constexpr int kFilterOffset = 762;

std::string CString(const char* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n] != '\0') ++n;
  return std::string(p, n);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A node as stored, read in place (no copies) for the search paths.
struct RawNode {
  const char* data = nullptr;
  int n = 0;
  int item = 0;
  int key_length = 0;
  bool leaf = true;

  uint32_t Pointer(int i) const { return DecodeFixed32(data + 8 + i * item); }
  std::string_view Key(int i) const { return std::string_view(data + 12 + i * item, key_length); }
  // Child i of a branch, 0 <= i <= n; the last one sits after the entries.
  uint32_t Child(int i) const { return DecodeFixed32(data + 8 + i * item); }
};

}  // namespace

// A node copied out for changing.
struct MdxFile::Node {
  uint32_t page = 0;
  bool leaf = true;
  std::vector<std::string> keys;
  std::vector<uint32_t> pointers;  // leaf: record numbers; branch: keys + 1 children
};

Status Tag::KeyFor(const RecordRef& record, std::string* key, bool* included) const {
  *included = true;
  if (!unusable_.ok()) return unusable_;
  if (filter_ != nullptr) {
    Value v;
    Status s = filter_->Evaluate(record, &v);
    if (!s.ok()) return s;
    *included = v.flag;
  }
  if (key_type_ == KeyType::kChar) {
    Status s = expression_->EvaluateText(record, key);
    key->resize(key_length_, ' ');  // as EncodeKey pads
    return s;
  }
  const ExprField* field = expression_->field();
  if (key_type_ == KeyType::kDate && field != nullptr) {
    // A date field's key straight from its text, as Evaluate reads it.
    key->resize(kDateKeyLength);
    EncodeDateKey(JulianDayFromDtos(std::string_view(record.data + field->offset, field->length)),
                  key->data());
    return Status::OK();
  }
  Value v;
  Status s = expression_->Evaluate(record, &v);
  if (!s.ok()) return s;
  *key = EncodeKey(key_type_, key_length_, v);
  return Status::OK();
}

MdxFile::~MdxFile() {
  if (file_ != nullptr) Close();
}

Status MdxFile::Open(const std::string& path, bool read_only, std::unique_ptr<MdxFile>* result) {
  std::unique_ptr<MdxFile> mdx(new MdxFile());
  mdx->path_ = path;
  mdx->read_only_ = read_only;
  Status s = Env::Current()->OpenFile(path, read_only ? OpenMode::kReadOnly : OpenMode::kReadWrite,
                                      &mdx->file_);
  if (s.ok()) s = mdx->file_->Size(&mdx->file_size_);
  if (s.ok()) s = mdx->ReadHeader();
  for (int i = 0; s.ok() && i < static_cast<int>(DecodeFixed16(mdx->header_.data() + 28)); ++i) {
    s = mdx->ReadTag(i);
  }
  if (!s.ok()) {
    if (mdx->file_ != nullptr) mdx->file_->Close();
    mdx->file_.reset();
    return s;
  }
  *result = std::move(mdx);
  return Status::OK();
}

Status MdxFile::ReadHeader() {
  std::string where = " in " + path_;
  if (file_size_ < static_cast<uint64_t>(kTagTableOffset))
    return Status::Corruption("index file too short for its header" + where);
  header_.assign(kMdxHeaderPages * kMdxPageSize, '\0');
  size_t got = 0;
  Status s = file_->ReadAt(0, header_.size(), header_.data(), &got);
  if (!s.ok()) return s;
  unsigned char version = static_cast<unsigned char>(header_[0]);
  if (version == 3 || version == 4)
    return Status::NotSupported("index of a later dBASE level (dBASE 7) is not supported" + where);
  if (version != 2)
    return Status::Corruption("not a dBASE IV production index (version byte " +
                              std::to_string(version) + ")" + where);
  pages_per_block_ = DecodeFixed16(header_.data() + 20);
  block_bytes_ = DecodeFixed16(header_.data() + 22);
  if (pages_per_block_ < 1 || pages_per_block_ > 64 ||
      block_bytes_ != pages_per_block_ * kMdxPageSize)
    return Status::Corruption("index block size " + std::to_string(pages_per_block_) + " pages / " +
                              std::to_string(block_bytes_) + " bytes is not valid" + where);
  if (static_cast<unsigned char>(header_[26]) != kTagEntryLength)
    return Status::Corruption("index tag table entries are not 32 bytes" + where);
  int tags = DecodeFixed16(header_.data() + 28);
  int entries = static_cast<unsigned char>(header_[25]);
  if (tags > kTagTableEntries || (entries != 0 && tags > entries))
    return Status::Corruption("index claims " + std::to_string(tags) + " tags" + where);
  if (got < static_cast<size_t>(kTagTableOffset + tags * kTagEntryLength))
    return Status::Corruption("index tag table is cut short" + where);
  page_count_ = stored_page_count_ = DecodeFixed32(header_.data() + 32);
  // A count beyond the file's end would make new blocks land far past it.
  uint64_t file_pages = (file_size_ + kMdxPageSize - 1) / kMdxPageSize;
  if (page_count_ > file_pages) {
    page_count_ = static_cast<uint32_t>(std::max<uint64_t>(file_pages, kMdxHeaderPages));
  }
  free_.Reset(DecodeFixed32(header_.data() + 36), DecodeFixed32(header_.data() + 40));
  return Status::OK();
}

Status MdxFile::ValidatePage(uint32_t page) const {
  uint64_t end = (static_cast<uint64_t>(page) + pages_per_block_) * kMdxPageSize;
  if (page < kMdxHeaderPages || page + static_cast<uint64_t>(pages_per_block_) > page_count_ ||
      end > std::max<uint64_t>(file_size_, static_cast<uint64_t>(page_count_) * kMdxPageSize)) {
    return Status::Corruption("block number " + std::to_string(page) +
                              " is outside the index file " + path_);
  }
  return Status::OK();
}

bool MdxFile::IsCutOff(uint32_t page) const {
  uint64_t end = (static_cast<uint64_t>(page) + pages_per_block_) * kMdxPageSize;
  return page >= kMdxHeaderPages &&
         page + static_cast<uint64_t>(pages_per_block_) <= stored_page_count_ && end > file_size_;
}

Status MdxFile::CheckOpen() const {
  if (file_ != nullptr) return Status::OK();
  return Status::IOError("index " + path_ + " is not open");
}

Status MdxFile::CheckTree(const Tag* tag) const {
  if (!tag->unusable_.ok()) return tag->unusable_;
  if (file_ == nullptr) return CheckOpen();
  if (!tag->damaged_) return Status::OK();
  return Status::Corruption("the tree of tag " + tag->name_ +
                            " is cut off in the truncated index " + path_ +
                            "; reindex to rebuild it");
}

int MdxFile::NodeCapacity(const Tag* tag) const {
  return std::min(tag->max_keys_, (block_bytes_ - 12) / tag->item_length_);
}

Status MdxFile::CheckTagChangeable(const Tag* tag) const {
  if (read_only_) return Status::NotSupported("index opened read-only: " + path_);
  if (file_ == nullptr) return CheckOpen();
  if (lost_blocks_)
    return Status::Corruption("index " + path_ + " is truncated; reindex before changing keys");
  if (tag != nullptr && !tag->unusable_.ok()) {
    return (tag->unusable_.IsNotSupported() ? &Status::NotSupported : &Status::Corruption)(
        "tag " + tag->name_ +
        " cannot be kept current, so the table cannot be changed: " + tag->unusable_.message());
  }
  return Status::OK();
}

Status MdxFile::CheckChangeable() const {
  // Asked before every record is stored: the usual answer without a Status per tag.
  if (!read_only_ && !lost_blocks_ && !any_unusable_ && file_ != nullptr) return Status::OK();
  Status s = CheckTagChangeable(nullptr);
  for (size_t i = 0; s.ok() && i < tags_.size(); ++i) s = CheckTagChangeable(tags_[i].get());
  return s;
}

Status MdxFile::ReadTag(int index) {
  const char* entry = header_.data() + kTagTableOffset + index * kTagEntryLength;
  auto tag = std::make_unique<Tag>();
  tag->name_ = CString(entry + 4, 11);
  while (!tag->name_.empty() && tag->name_.back() == ' ') tag->name_.pop_back();
  tag->header_page_ = DecodeFixed32(entry);
  std::string where = " (tag " + tag->name_ + " in " + path_ + ")";
  Status s = ValidatePage(tag->header_page_);
  if (!s.ok()) return Status::Corruption(s.message() + where);
  tag->header_block_.assign(block_bytes_, '\0');
  size_t got = 0;
  s = file_->ReadAt(static_cast<uint64_t>(tag->header_page_) * kMdxPageSize, block_bytes_,
                    tag->header_block_.data(), &got);
  if (!s.ok()) return s;
  if (got < static_cast<size_t>(kFilterOffset))
    return Status::Corruption("tag header cut short" + where);
  const char* h = tag->header_block_.data();
  tag->root_page_ = DecodeFixed32(h);
  unsigned char flags = static_cast<unsigned char>(h[8]);
  char type = h[9];
  if (type != 'C' && type != 'N' && type != 'D')
    return Status::Corruption("unknown key type " +
                              std::to_string(static_cast<unsigned char>(type)) + where);
  tag->key_type_ = static_cast<KeyType>(type);
  tag->key_length_ = DecodeFixed16(h + 12);
  tag->max_keys_ = DecodeFixed16(h + 14);
  tag->item_length_ = DecodeFixed16(h + 18);
  tag->descending_ = (flags & 0x08) != 0;
  tag->unique_ = (flags & 0x40) != 0 || h[23] != 0;
  if ((type == 'N' && tag->key_length_ != kNumericKeyLength) ||
      (type == 'D' && tag->key_length_ != kDateKeyLength) || tag->key_length_ < 1)
    return Status::Corruption("key length " + std::to_string(tag->key_length_) +
                              " does not fit key type " + type + where);
  if (tag->item_length_ < tag->key_length_ + 4 || 8 + tag->item_length_ + 4 > block_bytes_)
    return Status::Corruption("key length " + std::to_string(tag->key_length_) +
                              " is larger than a block allows" + where);
  int fit = (block_bytes_ - 8) / tag->item_length_;
  if (tag->max_keys_ < 1 || tag->max_keys_ > fit)
    return Status::Corruption("tag header gives " + std::to_string(tag->max_keys_) +
                              " keys per block" + where);
  s = ValidatePage(tag->root_page_);
  if (!s.ok()) {
    if (!IsCutOff(tag->root_page_)) return Status::Corruption(s.message() + where);
    tag->damaged_ = true;
    lost_blocks_ = true;
  }
  tag->expression_text_ = CString(h + kExpressionOffset, kExpressionMax);
  if (h[245] != 0) tag->filter_text_ = CString(h + kFilterOffset, block_bytes_ - kFilterOffset);
  tags_.push_back(std::move(tag));
  return Status::OK();
}

Status MdxFile::Bind(const ExprLayout& layout) {
  record_length_ = layout.record_length;
  last_append_.clear();
  any_unusable_ = false;
  for (auto& tag : tags_) {
    tag->unusable_ = BindTag(tag.get(), layout);
    any_unusable_ = any_unusable_ || !tag->unusable_.ok();
    if (!tag->unusable_.ok()) {
      tag->expression_.reset();
      tag->filter_.reset();
    }
  }
  return Status::OK();
}

Status MdxFile::BindTag(Tag* tag, const ExprLayout& layout) {
  std::string where = " (tag " + tag->name_ + " in " + path_ + ")";
  Status s = KeyExpression::Parse(tag->expression_text_, layout, &tag->expression_);
  if (!s.ok()) return Status::NotSupported("cannot evaluate key " + s.message() + where);
  ValueType t = tag->expression_->type();
  if (static_cast<char>(t) != static_cast<char>(tag->key_type_)) {
    return Status::Corruption(std::string("key expression gives type ") + static_cast<char>(t) +
                              ", the tag holds " + static_cast<char>(tag->key_type_) + where);
  }
  if (t == ValueType::kChar && tag->expression_->length() != tag->key_length_) {
    // Trimmed parts have no fixed length; their keys are padded to the stored one.
    if (Upper(tag->expression_text_).find("TRIM(") == std::string::npos) {
      return Status::Corruption("key expression is " + std::to_string(tag->expression_->length()) +
                                " characters long, the tag's keys " +
                                std::to_string(tag->key_length_) + where);
    }
  }
  if (!tag->filter_text_.empty()) {
    s = KeyExpression::Parse(tag->filter_text_, layout, &tag->filter_);
    if (!s.ok()) return Status::NotSupported("cannot evaluate FOR " + s.message() + where);
    if (tag->filter_->type() != ValueType::kLogical)
      return Status::Corruption("FOR condition is not logical" + where);
  }
  return Status::OK();
}

Tag* MdxFile::FindTag(std::string_view name) {
  std::string want = Upper(std::string(name));
  while (!want.empty() && want.back() == ' ') want.pop_back();
  for (auto& tag : tags_) {
    if (Upper(tag->name_) == want) return tag.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Block cache

MdxFile::PageSlot* MdxFile::CachedSlot(uint32_t page) {
  if (page >= by_page_.size() || by_page_[page].block == nullptr) return nullptr;
  by_page_[page].referenced = true;
  return &by_page_[page];
}

Status MdxFile::GetBlock(uint32_t page, CachedBlock** block) {
  if (PageSlot* slot = CachedSlot(page)) {
    *block = slot->block;
    return Status::OK();
  }
  Status s = ValidatePage(page);
  if (s.ok()) s = CheckOpen();
  if (!s.ok()) {
    if (IsCutOff(page)) lost_blocks_ = true;
    return s;
  }
  char* data = TakePiece();
  if (data == nullptr) return Status::IOError("out of memory for the blocks of " + path_);
  size_t got = 0;
  s = file_->ReadAt(static_cast<uint64_t>(page) * kMdxPageSize, block_bytes_, data, &got);
  if (s.ok() && got < static_cast<size_t>(block_bytes_)) {
    lost_blocks_ = true;
    s = Status::Corruption("block " + std::to_string(page) + " is cut short in " + path_);
  }
  if (!s.ok()) {
    blocks_->Give(data);
    return s;
  }
  *block = AddBlock(page, data);
  return Status::OK();
}

Status MdxFile::BlockData(uint32_t page, const char** data) {
  if (PageSlot* slot = CachedSlot(page)) {
    *data = slot->data;
    return Status::OK();
  }
  CachedBlock* b;
  Status s = GetBlock(page, &b);
  if (s.ok()) *data = b->data;
  return s;
}

char* MdxFile::TakePiece() {
  // Made on first use: the block size is known once the header is read,
  // and a file keeps it.
  if (blocks_ == nullptr) blocks_ = std::make_unique<PiecePool>(block_bytes_);
  return blocks_->Take();
}

MdxFile::CachedBlock* MdxFile::AddBlock(uint32_t page, char* data) {
  if (cache_capacity_ == 0) {
    cache_capacity_ = std::max<size_t>(64, (32u << 20) / static_cast<size_t>(block_bytes_));
  }
  CachedBlock& b = cache_[page];
  b.data = data;
  b.dirty = false;
  b.clock_slot = clock_.size();
  clock_.push_back(page);
  // Pages are checked against the file's size first, so this stays in
  // proportion to the file.
  if (page >= by_page_.size()) by_page_.resize(static_cast<size_t>(page) + 1);
  by_page_[page] = {&b, data, true};
  return &b;
}

void MdxFile::DropBlock(uint32_t page) {
  if (page >= by_page_.size() || by_page_[page].block == nullptr) return;
  const size_t slot = by_page_[page].block->clock_slot;
  clock_[slot] = clock_.back();
  by_page_[clock_[slot]].block->clock_slot = slot;
  clock_.pop_back();
  by_page_[page] = PageSlot();
  auto it = cache_.find(page);
  blocks_->Give(it->second.data);
  cache_.erase(it);
}

void MdxFile::ClearCache() {
  for (auto& [page, block] : cache_) blocks_->Give(block.data);
  cache_.clear();
  by_page_.clear();
  clock_.clear();
  clock_hand_ = 0;
}

// Called only between operations, so no block pointer is held across it.
Status MdxFile::EvictIfNeeded() {
  while (cache_.size() > cache_capacity_ && !clock_.empty()) {
    if (clock_hand_ >= clock_.size()) clock_hand_ = 0;
    uint32_t page = clock_[clock_hand_];
    PageSlot& slot = by_page_[page];
    CachedBlock& b = *slot.block;
    if (slot.referenced) {
      slot.referenced = false;
      ++clock_hand_;
      continue;
    }
    if (b.dirty) {
      Status s = file_->WriteAt(static_cast<uint64_t>(page) * kMdxPageSize, b.data, block_bytes_);
      if (!s.ok()) return s;
      file_size_ = std::max<uint64_t>(
          file_size_, (static_cast<uint64_t>(page) + pages_per_block_) * kMdxPageSize);
    }
    DropBlock(page);
  }
  return Status::OK();
}

struct MdxFile::NodeShape {
  int n = 0;
  bool leaf = true;
};

// The stored count is bounded by what the block can hold before any offset
// is computed from it: a damaged count near 2^32 / item would overflow.
Status MdxFile::Shape(const Tag* tag, uint32_t page, const char* d, NodeShape* shape) const {
  uint32_t n = DecodeFixed32(d);
  int item = tag->item_length_;
  if (n > static_cast<uint32_t>((block_bytes_ - 8) / item)) {
    return Status::Corruption("block " + std::to_string(page) + " claims " + std::to_string(n) +
                              " keys in " + path_);
  }
  shape->n = static_cast<int>(n);
  int end = 8 + shape->n * item;
  shape->leaf = !(end + 4 <= block_bytes_ && DecodeFixed32(d + end) != 0);
  return Status::OK();
}

Status MdxFile::LoadNode(const Tag* tag, uint32_t page, Node* node) {
  CachedBlock* b;
  Status s = GetBlock(page, &b);
  if (!s.ok()) return s;
  const char* d = b->data;
  NodeShape shape;
  if (!(s = Shape(tag, page, d, &shape)).ok()) return s;
  int item = tag->item_length_;
  node->page = page;
  node->leaf = shape.leaf;
  node->keys.clear();
  node->pointers.clear();
  for (int i = 0; i < shape.n; ++i) {
    node->pointers.push_back(DecodeFixed32(d + 8 + i * item));
    node->keys.emplace_back(d + 12 + i * item, tag->key_length_);
  }
  if (!node->leaf) node->pointers.push_back(DecodeFixed32(d + 8 + shape.n * item));
  return Status::OK();
}

Status MdxFile::StoreNode(const Tag* tag, const Node& node) {
  CachedBlock* b;
  Status s = GetBlock(node.page, &b);
  if (!s.ok()) return s;
  char* d = b->data;
  std::memset(d, 0, block_bytes_);
  int n = static_cast<int>(node.keys.size());
  int item = tag->item_length_;
  EncodeFixed32(d, static_cast<uint32_t>(n));
  for (int i = 0; i < n; ++i) {
    EncodeFixed32(d + 8 + i * item, node.pointers[i]);
    std::memcpy(d + 12 + i * item, node.keys[i].data(),
                std::min<size_t>(node.keys[i].size(), tag->key_length_));
  }
  if (!node.leaf) EncodeFixed32(d + 8 + n * item, node.pointers[n]);
  b->dirty = true;
  ++version_;
  return Status::OK();
}

Status MdxFile::TakeFreeBlock(uint32_t* page) {
  *page = free_.TakeKnown();
  const uint32_t head = free_.rest_head();
  if (*page != 0 || head == 0) return Status::OK();
  // The chain as the file was opened with it: its first block names the next.
  CachedBlock* b;
  Status s = GetBlock(head, &b);
  if (!s.ok()) {
    // A broken free list is abandoned, not followed; a read that failed is
    // reported, not taken for a broken list.
    if (!s.IsCorruption()) return s;
    free_.DropRest();
    return Status::OK();
  }
  free_.TakeRest(DecodeFixed32(b->data + 4));
  DropBlock(head);
  *page = head;
  return Status::OK();
}

Status MdxFile::TakeBlock(Tag* tag, uint32_t* page) {
  Status s = TakeFreeBlock(page);
  if (!s.ok()) return s;
  if (*page == 0) {
    *page = page_count_;
    page_count_ += pages_per_block_;
  }
  header_dirty_ = true;
  EncodeFixed32(tag->header_block_.data() + 4,
                DecodeFixed32(tag->header_block_.data() + 4) + pages_per_block_);
  tag->header_dirty_ = true;
  return Status::OK();
}

Status MdxFile::AllocateBlock(Tag* tag, uint32_t* page) {
  char* data = TakePiece();
  if (data == nullptr) return Status::IOError("out of memory for the blocks of " + path_);
  Status s = TakeBlock(tag, page);
  if (!s.ok()) {
    blocks_->Give(data);
    return s;
  }
  // Every byte is written, so a reused block is not read.
  std::memset(data, 0, block_bytes_);
  CachedBlock* b = AddBlock(*page, data);
  b->dirty = true;
  return Status::OK();
}

Status MdxFile::FreeBlock(Tag* tag, uint32_t page) {
  Status s = ValidatePage(page);
  if (!s.ok()) return s;
  // Its bytes no longer matter: the flush writes it as a free block if it
  // is still one then.
  DropBlock(page);
  free_.Add(page);
  header_dirty_ = true;
  uint32_t owned = DecodeFixed32(tag->header_block_.data() + 4);
  EncodeFixed32(tag->header_block_.data() + 4,
                owned >= static_cast<uint32_t>(pages_per_block_) ? owned - pages_per_block_ : 0);
  tag->header_dirty_ = true;
  return Status::OK();
}

// ---------------------------------------------------------------------------
// Search

namespace {

// memcmp's order of n bytes as -1, 0 or 1, inline: a seek compares a few
// dozen short keys, each too short for a call to memcmp to pay.
inline int CompareBytes(const char* a, const char* b, size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    const uint64_t x = DecodeBigEndian64(a), y = DecodeBigEndian64(b);
    if (x != y) return x < y ? -1 : 1;
  }
  for (; n > 0; ++a, ++b, --n) {
    const unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Order of a stored key against a search key; a short character search key
// compares with the stored key's prefix.
int SearchCompare(const Tag* tag, std::string_view stored, std::string_view search) {
  if (tag->key_type() == KeyType::kChar) {
    int c = CompareBytes(stored.data(), search.data(), std::min(search.size(), stored.size()));
    return tag->descending() ? -c : c;
  }
  return tag->Compare(stored, search);
}

}  // namespace

Status MdxFile::LastRecnoBelow(const Tag* tag, uint32_t page, int depth, uint32_t* recno) {
  for (size_t level = depth; level < kMaxDepth; ++level) {
    const char* d;
    Status s = BlockData(page, &d);
    if (!s.ok()) return s;
    NodeShape shape;
    if (!(s = Shape(tag, page, d, &shape)).ok()) return s;
    RawNode raw{d, shape.n, tag->item_length_, tag->key_length_, shape.leaf};
    if (raw.leaf) {
      *recno = raw.n > 0 ? raw.Pointer(raw.n - 1) : 0;
      return Status::OK();
    }
    page = raw.Child(raw.n);
  }
  return Status::Corruption("cycle in the tree of tag " + tag->name() + " in " + path_);
}

Status MdxFile::DescendTo(const Tag* tag, std::string_view key, uint32_t recno, bool use_recno,
                          TagCursor* cursor) {
  cursor->tag = tag;
  cursor->path.clear();
  cursor->eof = true;
  cursor->version = version_;
  Status damaged = CheckTree(tag);
  if (!damaged.ok()) return damaged;
  uint32_t page = tag->root_page_;
  for (;;) {
    if (cursor->path.size() >= kMaxDepth)
      return Status::Corruption("cycle in the tree of tag " + tag->name() + " in " + path_);
    const char* d;
    Status s = BlockData(page, &d);
    if (!s.ok()) return s;
    NodeShape shape;
    if (!(s = Shape(tag, page, d, &shape)).ok()) return s;
    RawNode raw{d, shape.n, tag->item_length_, tag->key_length_, shape.leaf};
    // Ask for the whole node at once: the binary search would otherwise wait
    // for its cache lines one after another.
    for (int off = 64; off < 8 + raw.n * raw.item; off += 64) __builtin_prefetch(raw.data + off);
    // First entry at or after the search key.
    int lo = 0, hi = raw.n;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (SearchCompare(tag, raw.Key(mid), key) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (raw.leaf) {
      if (use_recno) {
        while (lo < raw.n && SearchCompare(tag, raw.Key(lo), key) == 0 && raw.Pointer(lo) < recno)
          ++lo;
      }
      cursor->path.push_back({page, lo});
      return Status::OK();
    }
    if (use_recno && lo < raw.n && SearchCompare(tag, raw.Key(lo), key) == 0) {
      // Equal keys may span children: find the first whose last record
      // number is not below ours.
      int end = lo;
      while (end < raw.n && SearchCompare(tag, raw.Key(end), key) == 0) ++end;
      int a = lo, z = end;
      while (a < z) {
        int mid = (a + z) / 2;
        uint32_t last = 0;
        s = LastRecnoBelow(tag, raw.Child(mid), static_cast<int>(cursor->path.size()) + 1, &last);
        if (!s.ok()) return s;
        if (last < recno)
          a = mid + 1;
        else
          z = mid;
      }
      lo = a;
    }
    cursor->path.push_back({page, lo});
    page = raw.Child(lo);
  }
}

Status MdxFile::LoadCurrent(TagCursor* cursor) {
  const TagCursor::Frame& f = cursor->path.back();
  const char* block;
  Status s = BlockData(f.page, &block);
  if (!s.ok()) return s;
  const Tag* tag = cursor->tag;
  const char* d = block + 8 + f.index * tag->item_length_;
  cursor->recno = DecodeFixed32(d);
  cursor->key.assign(d + 4, tag->key_length_);
  cursor->eof = false;
  cursor->version = version_;
  return Status::OK();
}

Status MdxFile::DescendEdge(TagCursor* cursor, bool leftmost) {
  const Tag* tag = cursor->tag;
  for (;;) {
    if (cursor->path.size() > kMaxDepth)
      return Status::Corruption("cycle in the tree of tag " + tag->name() + " in " + path_);
    TagCursor::Frame f = cursor->path.back();
    const char* d;
    Status s = BlockData(f.page, &d);
    if (!s.ok()) return s;
    NodeShape shape;
    if (!(s = Shape(tag, f.page, d, &shape)).ok()) return s;
    if (shape.leaf) return Status::OK();
    uint32_t child = DecodeFixed32(d + 8 + f.index * tag->item_length_);
    const char* cd;
    if (!(s = BlockData(child, &cd)).ok()) return s;
    NodeShape cs;
    if (!(s = Shape(tag, child, cd, &cs)).ok()) return s;
    int index = leftmost ? 0 : (cs.leaf ? cs.n - 1 : cs.n);
    cursor->path.push_back({child, index});
  }
}

// From a leaf position that may be past the end of its leaf, to the next
// real entry (or end of file).
Status MdxFile::SettleForward(TagCursor* cursor) {
  const Tag* tag = cursor->tag;
  for (size_t guard = 0;; ++guard) {
    if (guard > (static_cast<size_t>(page_count_) + 2))
      return Status::Corruption("cycle in the tree of tag " + tag->name());
    TagCursor::Frame& leaf = cursor->path.back();
    const char* d;
    Status s = BlockData(leaf.page, &d);
    if (!s.ok()) return s;
    NodeShape shape;
    if (!(s = Shape(tag, leaf.page, d, &shape)).ok()) return s;
    if (leaf.index < shape.n) return LoadCurrent(cursor);
    // Climb to the first ancestor with a child to the right.
    cursor->path.pop_back();
    for (;;) {
      if (cursor->path.empty()) {
        cursor->eof = true;
        cursor->version = version_;
        return Status::OK();
      }
      TagCursor::Frame& f = cursor->path.back();
      const char* pd;
      if (!(s = BlockData(f.page, &pd)).ok()) return s;
      NodeShape ps;
      if (!(s = Shape(tag, f.page, pd, &ps)).ok()) return s;
      if (f.index < ps.n) {
        ++f.index;
        break;
      }
      cursor->path.pop_back();
    }
    if (!(s = DescendEdge(cursor, true)).ok()) return s;
  }
}

Status MdxFile::SettleBackward(TagCursor* cursor) {
  const Tag* tag = cursor->tag;
  for (size_t guard = 0;; ++guard) {
    if (guard > (static_cast<size_t>(page_count_) + 2))
      return Status::Corruption("cycle in the tree of tag " + tag->name());
    TagCursor::Frame& leaf = cursor->path.back();
    if (leaf.index >= 0) return LoadCurrent(cursor);
    cursor->path.pop_back();
    for (;;) {
      if (cursor->path.empty()) {
        cursor->eof = true;
        cursor->version = version_;
        return Status::OK();
      }
      TagCursor::Frame& f = cursor->path.back();
      if (f.index > 0) {
        --f.index;
        break;
      }
      cursor->path.pop_back();
    }
    Status s = DescendEdge(cursor, false);
    if (!s.ok()) return s;
  }
}

Status MdxFile::First(const Tag* tag, TagCursor* cursor) {
  Status s = InsertPending(tag);
  if (s.ok()) s = EvictIfNeeded();
  if (!s.ok()) return s;
  cursor->tag = tag;
  cursor->path.clear();
  cursor->eof = true;
  if (!(s = CheckTree(tag)).ok()) return s;
  cursor->path.assign(1, {tag->root_page_, 0});
  if (!(s = DescendEdge(cursor, true)).ok()) return s;
  return SettleForward(cursor);
}

Status MdxFile::Last(const Tag* tag, TagCursor* cursor) {
  Status s = InsertPending(tag);
  if (s.ok()) s = EvictIfNeeded();
  if (!s.ok()) return s;
  cursor->tag = tag;
  cursor->path.clear();
  cursor->eof = true;
  if (!(s = CheckTree(tag)).ok()) return s;
  const char* d;
  if (!(s = BlockData(tag->root_page_, &d)).ok()) return s;
  NodeShape shape;
  if (!(s = Shape(tag, tag->root_page_, d, &shape)).ok()) return s;
  cursor->path.assign(1, {tag->root_page_, shape.leaf ? shape.n - 1 : shape.n});
  if (!(s = DescendEdge(cursor, false)).ok()) return s;
  return SettleBackward(cursor);
}

Status MdxFile::Next(TagCursor* cursor) {
  if (cursor->eof || cursor->path.empty()) return Status::OK();
  Status s = InsertPending(cursor->tag);
  if (s.ok()) s = EvictIfNeeded();
  if (!s.ok()) return s;
  if (cursor->version != version_) {
    std::string key = cursor->key;
    uint32_t recno = cursor->recno;
    if (!(s = SeekEntry(cursor->tag, key, recno, cursor)).ok()) return s;
    if (cursor->eof || cursor->recno != recno || cursor->key != key) return Status::OK();
  }
  ++cursor->path.back().index;
  return SettleForward(cursor);
}

Status MdxFile::Prev(TagCursor* cursor) {
  if (cursor->eof || cursor->path.empty()) return Status::OK();
  Status s = InsertPending(cursor->tag);
  if (s.ok()) s = EvictIfNeeded();
  if (!s.ok()) return s;
  if (cursor->version != version_) {
    std::string key = cursor->key;
    uint32_t recno = cursor->recno;
    if (!(s = SeekEntry(cursor->tag, key, recno, cursor)).ok()) return s;
    if (cursor->eof) return Last(cursor->tag, cursor);
  }
  --cursor->path.back().index;
  return SettleBackward(cursor);
}

Status MdxFile::Seek(const Tag* tag, std::string_view key, TagCursor* cursor, bool* found) {
  *found = false;
  Status s = InsertPending(tag);
  if (s.ok()) s = EvictIfNeeded();
  if (!s.ok()) return s;
  if (!(s = DescendTo(tag, key, 0, false, cursor)).ok()) return s;
  if (!(s = SettleForward(cursor)).ok()) return s;
  *found = !cursor->eof && SearchCompare(tag, cursor->key, key) == 0;
  return Status::OK();
}

Status MdxFile::SeekEntry(const Tag* tag, std::string_view key, uint32_t recno, TagCursor* cursor) {
  Status s = InsertPending(tag);
  if (s.ok()) s = EvictIfNeeded();
  if (!s.ok()) return s;
  if (!(s = DescendTo(tag, key, recno, true, cursor)).ok()) return s;
  return SettleForward(cursor);
}

Status MdxFile::ReadAll(const Tag* tag, std::vector<TagEntry>* entries) {
  entries->clear();
  TagCursor c;
  Status s = First(tag, &c);
  while (s.ok() && !c.eof) {
    entries->push_back({c.key, c.recno});
    if (entries->size() > static_cast<size_t>(page_count_) * 512)
      return Status::Corruption("tag " + tag->name() + " loops");
    ++c.path.back().index;
    s = SettleForward(&c);
  }
  return s;
}

Status MdxFile::WalkTree(const Tag* tag, std::vector<uint32_t>* pages, const LeafVisitor& leaf,
                         const LeafSkip* skip) {
  Status s = CheckTree(tag);
  if (!s.ok()) return s;
  // Branches are copied into their frame, as they are returned to; leaves
  // are visited once. Trees built in one piece have their leaves in the
  // file in walking order, so a leaf not in the cache brings the blocks
  // after it along in one read, into a window of the walk's own: caching
  // every block of a large tree costs more than reading it. A branch, which
  // lies after its leaves, is read alone and leaves the window as it is.
  struct Frame {
    int next;  // child to visit next
    int n;
    std::string block;
    std::string high;  // the highest key below, from the parent; empty when not known
  };
  std::vector<Frame> stack;
  std::string window, single;
  uint32_t window_first = 0, window_end = 0;  // pages
  uint32_t window_blocks = 0;
  // Pages added while walking (by a merge) are not read ahead: the file
  // may not hold them yet.
  const uint32_t read_ahead_end = page_count_;
  auto block_at = [&](uint32_t page, bool ahead, const char** data) -> Status {
    if (page < by_page_.size() && by_page_[page].block != nullptr) {
      *data = by_page_[page].data;
      return Status::OK();
    }
    if (page >= window_first && page < window_end &&
        (page - window_first) % pages_per_block_ == 0) {
      *data = window.data() +
              static_cast<size_t>(page - window_first) / pages_per_block_ * block_bytes_;
      return Status::OK();
    }
    Status vs = ValidatePage(page);
    if (!vs.ok()) {
      if (IsCutOff(page)) lost_blocks_ = true;
      return vs;
    }
    // Reading on where the last window ended, the walk follows the file:
    // the window grows. Elsewhere it starts small again.
    uint32_t blocks = 1;
    if (ahead) {
      window_blocks = page == window_end ? std::min<uint32_t>(window_blocks * 2, 256) : 16;
      const uint32_t last = static_cast<uint32_t>(
          std::min<uint64_t>({static_cast<uint64_t>(page) + window_blocks * pages_per_block_,
                              read_ahead_end, file_size_ / kMdxPageSize}));
      blocks = std::max<uint32_t>(1, last > page ? (last - page) / pages_per_block_ : 0);
    }
    std::string& into = ahead ? window : single;
    into.resize(static_cast<size_t>(blocks) * block_bytes_);
    size_t got = 0;
    vs = file_->ReadAt(static_cast<uint64_t>(page) * kMdxPageSize, into.size(), into.data(), &got);
    if (!vs.ok()) return vs;
    if (got < static_cast<size_t>(block_bytes_)) {
      lost_blocks_ = true;
      return Status::Corruption("block " + std::to_string(page) + " is cut short in " + path_);
    }
    if (ahead) {
      window_first = page;
      window_end = page + static_cast<uint32_t>(got / block_bytes_) * pages_per_block_;
    }
    *data = into.data();
    return Status::OK();
  };
  // A block reached twice through a damaged tree must not be walked again
  // and again: no tree has more nodes than the file has blocks.
  const size_t limit = page_count_ / pages_per_block_ + 1;
  size_t leaf_depth = kMaxDepth;  // not known before the first leaf
  size_t nodes = 0;
  auto enter = [&](uint32_t page, const char* high) -> Status {
    if (stack.size() >= kMaxDepth)
      return Status::Corruption("cycle in the tree of tag " + tag->name() + " in " + path_);
    if (++nodes > limit)
      return Status::Corruption("the tree of tag " + tag->name() + " loops in " + path_);
    pages->push_back(page);
    const char* data = nullptr;
    NodeShape shape;
    // Every leaf lies as deep as the first one.
    Status es = block_at(page, stack.size() == leaf_depth, &data);
    if (es.ok()) es = Shape(tag, page, data, &shape);
    if (!es.ok()) return es;
    if (!shape.leaf) {
      stack.push_back({0, shape.n, std::string(data, block_bytes_),
                       high == nullptr ? std::string() : std::string(high, tag->key_length_)});
      return Status::OK();
    }
    leaf_depth = stack.size();
    es = leaf(data, shape.n);
    return es.ok() ? EvictIfNeeded() : es;
  };
  s = enter(tag->root_page_, nullptr);
  while (s.ok() && !stack.empty()) {
    Frame& f = stack.back();
    if (f.next > f.n) {
      stack.pop_back();
      continue;
    }
    const char* item = f.block.data() + 8 + f.next * tag->item_length_;
    const uint32_t child = DecodeFixed32(item);
    // A branch holds no key for its last child: that one's is its own.
    const char* high = f.next < f.n ? item + 4 : (f.high.empty() ? nullptr : f.high.data());
    ++f.next;
    if (skip != nullptr && stack.size() == leaf_depth && ValidatePage(child).ok()) {
      bool skipped = false;
      s = (*skip)(child, high, &skipped);
      if (!s.ok() || skipped) continue;
    }
    s = enter(child, high);
  }
  return s;
}

Status MdxFile::CountTree(const Tag* tag, uint64_t* entries, uint32_t* top_recno) {
  *entries = 0;
  *top_recno = 0;
  std::vector<uint32_t> pages;
  const int item = tag->item_length_;
  return WalkTree(tag, &pages, [&](const char* block, int n) {
    *entries += static_cast<uint64_t>(n);
    for (int i = 0; i < n; ++i)
      *top_recno = std::max(*top_recno, DecodeFixed32(block + 8 + i * item));
    return Status::OK();
  });
}

// ---------------------------------------------------------------------------
// Key maintenance

Status MdxFile::InsertKey(Tag* tag, std::string_view key, uint32_t recno) {
  Status s = InsertKeyInTree(tag, key, recno);
  if (!s.ok()) {
    tag->entries_ = -1;  // it may have gone in all the same
  } else if (tag->entries_ >= 0) {
    ++tag->entries_;
    tag->top_recno_ = std::max(tag->top_recno_, recno);
  }
  return s;
}

Status MdxFile::InsertKeyInTree(Tag* tag, std::string_view key_in, uint32_t recno) {
  Status s = CheckTagChangeable(tag);
  if (!s.ok()) return s;
  if (!(s = EvictIfNeeded()).ok()) return s;
  if (!s.ok()) return s;
  std::string key(key_in);
  key.resize(tag->key_length_, tag->key_type_ == KeyType::kChar ? ' ' : '\0');
  TagCursor c;
  if (!(s = DescendTo(tag, key, recno, true, &c)).ok()) return s;
  std::vector<TagCursor::Frame>& path = c.path;
  int leaf_capacity = NodeCapacity(tag);
  {
    // Room in the leaf: shift the entries in place, the common case.
    CachedBlock* b;
    if (!(s = GetBlock(path.back().page, &b)).ok()) return s;
    char* d = b->data;
    NodeShape shape;
    if (!(s = Shape(tag, path.back().page, d, &shape)).ok()) return s;
    int n = shape.n;
    if (n < leaf_capacity) {
      int item = tag->item_length_;
      int at = std::min(path.back().index, n);
      std::memmove(d + 8 + (at + 1) * item, d + 8 + at * item, static_cast<size_t>(n - at) * item);
      std::memset(d + 8 + at * item, 0, item);
      EncodeFixed32(d + 8 + at * item, recno);
      std::memcpy(d + 12 + at * item, key.data(), tag->key_length_);
      EncodeFixed32(d, static_cast<uint32_t>(n + 1));
      // Bytes past the entries may hold another writer's leftovers; the
      // word after the last entry must read as "leaf".
      if (8 + (n + 1) * item + 4 <= block_bytes_) EncodeFixed32(d + 8 + (n + 1) * item, 0);
      b->dirty = true;
      ++version_;
      return Status::OK();
    }
  }
  Node leaf;
  if (!(s = LoadNode(tag, path.back().page, &leaf)).ok()) return s;
  int at = std::min<int>(path.back().index, static_cast<int>(leaf.keys.size()));
  leaf.keys.insert(leaf.keys.begin() + at, key);
  leaf.pointers.insert(leaf.pointers.begin() + at, recno);

  // Split: the left half stays where it was, the right half moves out.
  size_t half = leaf.keys.size() / 2;
  Node right;
  right.leaf = true;
  right.keys.assign(leaf.keys.begin() + half, leaf.keys.end());
  right.pointers.assign(leaf.pointers.begin() + half, leaf.pointers.end());
  leaf.keys.resize(half);
  leaf.pointers.resize(half);
  if (!(s = AllocateBlock(tag, &right.page)).ok()) return s;
  if (!(s = StoreNode(tag, leaf)).ok()) return s;
  if (!(s = StoreNode(tag, right)).ok()) return s;
  std::string up = leaf.keys.back();
  uint32_t left_page = leaf.page, right_page = right.page;
  int branch_capacity = leaf_capacity - 1;

  for (int level = static_cast<int>(path.size()) - 2;; --level) {
    if (level < 0) {  // the root split: a new root above both halves
      Node root;
      root.leaf = false;
      root.keys.push_back(up);
      root.pointers = {left_page, right_page};
      if (!(s = AllocateBlock(tag, &root.page)).ok()) return s;
      if (!(s = StoreNode(tag, root)).ok()) return s;
      tag->root_page_ = root.page;
      EncodeFixed32(tag->header_block_.data(), root.page);
      tag->header_dirty_ = true;
      return Status::OK();
    }
    Node branch;
    if (!(s = LoadNode(tag, path[level].page, &branch)).ok()) return s;
    int i = std::min<int>(path[level].index, static_cast<int>(branch.keys.size()));
    branch.pointers[i] = right_page;
    branch.pointers.insert(branch.pointers.begin() + i, left_page);
    branch.keys.insert(branch.keys.begin() + i, up);
    if (static_cast<int>(branch.keys.size()) <= branch_capacity) return StoreNode(tag, branch);
    size_t m = branch.keys.size(), h = m / 2;
    Node other;
    other.leaf = false;
    other.keys.assign(branch.keys.begin() + h + 1, branch.keys.end());
    other.pointers.assign(branch.pointers.begin() + h + 1, branch.pointers.end());
    up = branch.keys[h];
    branch.keys.resize(h);
    branch.pointers.resize(h + 1);
    if (!(s = AllocateBlock(tag, &other.page)).ok()) return s;
    if (!(s = StoreNode(tag, branch)).ok()) return s;
    if (!(s = StoreNode(tag, other)).ok()) return s;
    left_page = branch.page;
    right_page = other.page;
  }
}

Status MdxFile::PropagateHighKey(Tag* tag, std::vector<TagCursor::Frame>& path, size_t level,
                                 const std::string& key) {
  while (level > 0) {
    --level;
    Node parent;
    Status s = LoadNode(tag, path[level].page, &parent);
    if (!s.ok()) return s;
    int i = path[level].index;
    if (i < static_cast<int>(parent.keys.size())) {
      parent.keys[i] = key;
      return StoreNode(tag, parent);
    }
  }
  return Status::OK();
}

Status MdxFile::RemoveChild(Tag* tag, std::vector<TagCursor::Frame>& path, size_t level) {
  Node branch;
  Status s = LoadNode(tag, path[level].page, &branch);
  if (!s.ok()) return s;
  int i = path[level].index;
  int n = static_cast<int>(branch.keys.size());
  if (i < n) {
    branch.keys.erase(branch.keys.begin() + i);
    branch.pointers.erase(branch.pointers.begin() + i);
  } else {
    if (n == 0) {  // its only child went: the branch goes too
      if (level == 0) {
        Node empty;
        empty.page = branch.page;
        return StoreNode(tag, empty);
      }
      if (!(s = FreeBlock(tag, branch.page)).ok()) return s;
      return RemoveChild(tag, path, level - 1);
    }
    branch.pointers.pop_back();
    std::string high = branch.keys.back();
    branch.keys.pop_back();
    if (!(s = StoreNode(tag, branch)).ok()) return s;
    if (!(s = PropagateHighKey(tag, path, level, high)).ok()) return s;
  }
  if (!branch.keys.empty()) return StoreNode(tag, branch);
  // One child left: it takes the branch's place.
  uint32_t only = branch.pointers[0];
  if (level == 0) {
    tag->root_page_ = only;
    EncodeFixed32(tag->header_block_.data(), only);
    tag->header_dirty_ = true;
  } else {
    Node parent;
    if (!(s = LoadNode(tag, path[level - 1].page, &parent)).ok()) return s;
    parent.pointers[path[level - 1].index] = only;
    if (!(s = StoreNode(tag, parent)).ok()) return s;
  }
  ++version_;
  return FreeBlock(tag, branch.page);
}

Status MdxFile::RemoveKey(Tag* tag, std::string_view key, uint32_t recno) {
  Status s = RemoveKeyFromTree(tag, key, recno);
  if (s.ok()) {
    if (tag->entries_ > 0) --tag->entries_;
  } else if (!s.IsNotFound()) {
    tag->entries_ = -1;
  }
  return s;
}

Status MdxFile::RemoveKeyFromTree(Tag* tag, std::string_view key_in, uint32_t recno) {
  Status s = CheckTagChangeable(tag);
  if (!s.ok()) return s;
  if (!(s = EvictIfNeeded()).ok()) return s;
  if (!s.ok()) return s;
  std::string key(key_in);
  key.resize(tag->key_length_, tag->key_type_ == KeyType::kChar ? ' ' : '\0');
  TagCursor c;
  if (!(s = SeekEntry(tag, key, recno, &c)).ok()) return s;
  if (c.eof || c.recno != recno || tag->Compare(c.key, key) != 0) {
    // Writers that do not keep equal keys in record order: look at them all.
    bool found = false;
    if (!(s = Seek(tag, key, &c, &found)).ok()) return s;
    while (found && !c.eof && c.recno != recno) {
      ++c.path.back().index;
      if (!(s = SettleForward(&c)).ok()) return s;
      found = !c.eof && tag->Compare(c.key, key) == 0;
    }
    if (!found || c.eof) return Status::NotFound("key not in tag " + tag->name());
  }
  std::vector<TagCursor::Frame> path = c.path;
  int at = path.back().index;
  {
    // Not the leaf's last entry: close the gap in place, the common case.
    CachedBlock* b;
    if (!(s = GetBlock(path.back().page, &b)).ok()) return s;
    char* d = b->data;
    NodeShape shape;
    if (!(s = Shape(tag, path.back().page, d, &shape)).ok()) return s;
    int n = shape.n;
    if (at < n - 1) {
      int item = tag->item_length_;
      std::memmove(d + 8 + at * item, d + 8 + (at + 1) * item,
                   static_cast<size_t>(n - at - 1) * item);
      std::memset(d + 8 + (n - 1) * item, 0, item);  // the leaf's end marker stays zero
      EncodeFixed32(d, static_cast<uint32_t>(n - 1));
      b->dirty = true;
      ++version_;
      return Status::OK();
    }
  }
  Node leaf;
  if (!(s = LoadNode(tag, path.back().page, &leaf)).ok()) return s;
  bool was_last = at == static_cast<int>(leaf.keys.size()) - 1;
  leaf.keys.erase(leaf.keys.begin() + at);
  leaf.pointers.erase(leaf.pointers.begin() + at);
  if (leaf.keys.empty() && path.size() > 1) {
    if (!(s = FreeBlock(tag, leaf.page)).ok()) return s;
    ++version_;
    return RemoveChild(tag, path, path.size() - 2);
  }
  if (!(s = StoreNode(tag, leaf)).ok()) return s;
  if (was_last && !leaf.keys.empty())
    return PropagateHighKey(tag, path, path.size() - 1, leaf.keys.back());
  return Status::OK();
}

Status MdxFile::UpdateRecord(const RecordRef* old_record, const RecordRef& new_record) {
  // Refused before any tag changes, so the tags stay consistent with each other.
  Status s = CheckChangeable();
  if (!s.ok()) return s;
  const bool append = old_record == nullptr;
  // Appends store blank records, all alike: their keys are computed once.
  const size_t length = static_cast<size_t>(record_length_);
  const bool repeat = append && length > 0 && last_append_.size() == length &&
                      std::memcmp(last_append_.data(), new_record.data, length) == 0;
  if (append && !repeat) last_append_.clear();
  key_changes_.resize(tags_.size());
  for (size_t i = 0; i < tags_.size(); ++i) {
    Tag* tag = tags_[i].get();
    KeyChange& k = key_changes_[i];
    if (tag->expression_ == nullptr)
      return Status::InvalidArgument("index not bound to its table: " + path_);
    k.old_in = false;
    if (repeat && tag->append_reusable_) {
      k.new_key = tag->append_key_;
      k.new_in = tag->append_in_;
    } else {
      // Status by construction, not assignment: this runs per tag and record,
      // and assigning a Status is a call into the string library.
      if (Status ks = tag->KeyFor(new_record, &k.new_key, &k.new_in); !ks.ok()) return ks;
      if (append) {
        tag->append_key_ = k.new_key;
        tag->append_in_ = k.new_in;
        tag->append_reusable_ = !tag->expression_->uses_recno() &&
                                (tag->filter_ == nullptr || !tag->filter_->uses_recno());
      }
    }
    // A held-back key never reached the tree, so the old one is not needed.
    k.held_back = !tag->unique_ && (append || (old_record->recno == new_record.recno &&
                                               tag->pending_.Holds(new_record.recno)));
    if (!append && !k.held_back) {
      if (Status ks = tag->KeyFor(*old_record, &k.old_key, &k.old_in); !ks.ok()) return ks;
    }
  }
  if (append && !repeat && length > 0) last_append_.assign(new_record.data, length);
  for (size_t i = 0; i < tags_.size(); ++i) {
    Tag* tag = tags_[i].get();
    KeyChange& k = key_changes_[i];
    if (k.held_back) {
      if (Status hs = HoldBack(tag, append, &k.new_key, new_record.recno, k.new_in); !hs.ok())
        return hs;
      continue;
    }
    if (k.old_in && k.new_in && k.old_key == k.new_key && old_record->recno == new_record.recno)
      continue;
    if (k.old_in) {
      s = RemoveKey(tag, k.old_key, old_record->recno);
      if (!s.ok() && !s.IsNotFound()) return s;
    }
    if (!k.new_in) continue;
    if (tag->unique_) {
      TagCursor c;
      bool found = false;
      if (!(s = Seek(tag, k.new_key, &c, &found)).ok()) return s;
      if (found && tag->Compare(c.key, k.new_key) == 0) continue;  // the first record keeps it
    }
    if (!(s = InsertKey(tag, k.new_key, new_record.recno)).ok()) return s;
  }
  return pending_bytes_ > held_limit_ ? InsertAllPending() : Status::OK();
}

size_t MdxFile::HeldKeyLimit(uint32_t records) const {
  if (!pending_grows_) return pending_capacity_;
  uint64_t in_trees = 0;
  size_t key_bytes = 0, sortable = 0;
  for (const auto& tag : tags_) {
    const size_t length = static_cast<size_t>(tag->key_length_);
    // A tree not yet counted holds about a key per record: counted as none,
    // the first merge into a large tree would come after a few keys and
    // rewrite the whole tree for them.
    const uint64_t entries = tag->entries_ >= 0 ? static_cast<uint64_t>(tag->entries_) : records;
    in_trees += entries * length;
    key_bytes += length;
    if (tag->key_type_ != KeyType::kChar || tag->descending_) {
      sortable = std::max(sortable, SortableKeyLength(tag->key_type_, length));
    }
  }
  if (key_bytes == 0) return pending_capacity_;
  // A held record takes its keys and a flag per tag; the tag being sorted
  // adds two sort heads and its sortable key.
  const size_t record = key_bytes + tags_.size() + 2 * sizeof(PendingKeys::Head) + sortable;
  const uint64_t most = kHeldKeyMemory / record * key_bytes;
  return static_cast<size_t>(std::min(most, std::max<uint64_t>(pending_capacity_, in_trees)));
}

Status MdxFile::HoldBack(Tag* tag, bool append, std::string* key, uint32_t recno, bool included) {
  PendingKeys& pending = tag->pending_;
  key->resize(tag->key_length_, tag->key_type_ == KeyType::kChar ? ' ' : '\0');
  if (!append) {
    pending.Set(recno, *key, included);  // its earlier key never reached the tree
    return Status::OK();
  }
  if (!pending.Follows(recno)) {
    Status s = InsertPending(tag);
    if (!s.ok()) return s;
  }
  if (pending.empty()) {
    // The path the first key will take is read now, so a damaged tree
    // refuses the append itself, as when every key went in at once.
    TagCursor c;
    Status s = DescendTo(tag, *key, recno, true, &c);
    if (!s.ok()) return s;
    // The tag's share of the bound, by key length among the tags that hold
    // keys; the record that passes the bound comes on top.
    size_t held_lengths = 0;
    bool holding = false;
    for (const auto& t : tags_) {
      if (!t->unique_) held_lengths += static_cast<size_t>(t->key_length_);
      holding = holding || !t->pending_.empty();
    }
    if (!holding) held_limit_ = HeldKeyLimit(recno - 1);
    pending.Reserve(held_limit_ / held_lengths + 1, static_cast<size_t>(tag->key_length_));
  }
  pending.Add(recno, *key, included);
  pending_bytes_ += key->size();
  return Status::OK();
}

Status MdxFile::InsertPending(const Tag* tag_in) {
  if (tag_in->pending_.empty()) return Status::OK();
  Tag* tag = const_cast<Tag*>(tag_in);  // every tag belongs to this file
  PendingKeys& pending = tag->pending_;
  pending.Sort(tag->key_type_, tag->descending_, &sort_space_);
  const size_t held = pending.sorted_count();
  // A merge lays the tree out level by level, which takes nodes of two
  // keys at least: with one, no level would be smaller than the one below.
  if (held >= kMinMergeKeys && !tag->unique_ && NodeCapacity(tag) >= 2) {
    // A merge writes every entry once; an insert walks from the root and
    // shifts a leaf, and costs about as much as kMergeRatio written entries.
    if (tag->entries_ < 0) {
      uint64_t existing = 0;
      uint32_t top = 0;
      Status s = CountTree(tag, &existing, &top);
      if (!s.ok()) return s;
      tag->entries_ = static_cast<int64_t>(existing);
      tag->top_recno_ = top;
    }
    if (held * kMergeRatio >= static_cast<uint64_t>(tag->entries_)) return MergePending(tag);
  }
  for (size_t k = 0; k < held; ++k) {
    const uint32_t slot = pending.sorted_slot(k);
    Status s = InsertKey(tag, pending.key(slot), pending.recno(slot));
    if (!s.ok()) return s;
    pending.Drop(slot);  // a retry after a failure inserts the rest only
  }
  pending_bytes_ -= pending.bytes();
  pending.Clear();
  return Status::OK();
}

Status MdxFile::InsertAllPending() {
  for (auto& tag : tags_) {
    Status s = InsertPending(tag.get());
    if (!s.ok()) return s;
  }
  return Status::OK();
}

// ---------------------------------------------------------------------------
// Writing back

Status MdxFile::WriteHeaders() {
  EncodeFixed32(header_.data() + 32, page_count_);
  EncodeFixed32(header_.data() + 36, free_.head());
  EncodeFixed32(header_.data() + 40, static_cast<uint32_t>(free_.count()));
  PutToday(header_.data() + 44);
  Status s = file_->WriteAt(0, header_.data(), header_.size());
  if (!s.ok()) return s;
  header_dirty_ = false;
  for (auto& tag : tags_) {
    if (!tag->header_dirty_) continue;
    char* h = tag->header_block_.data();
    h[246] = 1;
    s = file_->WriteAt(static_cast<uint64_t>(tag->header_page_) * kMdxPageSize, h,
                       tag->header_block_.size());
    if (!s.ok()) return s;
    tag->header_dirty_ = false;
  }
  return Status::OK();
}

Status MdxFile::WriteFreeLinks() {
  std::vector<std::pair<uint32_t, uint32_t>> links;
  free_.Links(&links);
  if (links.empty()) return Status::OK();
  // A free block is all zeros but the page it names at its offset 4.
  std::string run;
  for (size_t i = 0; i < links.size();) {
    const uint32_t first = links[i].first;
    run.clear();
    do {
      run.resize(run.size() + block_bytes_, '\0');
      EncodeFixed32(run.data() + run.size() - block_bytes_ + 4, links[i].second);
      ++i;
    } while (i < links.size() && links[i].first == links[i - 1].first + pages_per_block_ &&
             run.size() < (1u << 20));
    Status s = file_->WriteAt(static_cast<uint64_t>(first) * kMdxPageSize, run.data(), run.size());
    if (!s.ok()) return s;
  }
  free_.Linked();
  header_dirty_ = true;
  return Status::OK();
}

Status MdxFile::Flush() {
  if (file_ == nullptr || read_only_) return Status::OK();
  Status pending = InsertAllPending();
  if (pending.ok()) pending = WriteFreeLinks();
  if (!pending.ok()) return pending;
  std::vector<uint32_t> dirty;
  for (auto& [page, block] : cache_) {
    if (block.dirty) dirty.push_back(page);
  }
  std::sort(dirty.begin(), dirty.end());
  // Blocks next to each other in the file go out in one write.
  std::string run;
  for (size_t i = 0; i < dirty.size();) {
    const uint32_t first = dirty[i];
    size_t end = i;
    run.clear();
    do {
      run.append(by_page_[dirty[end]].block->data, block_bytes_);
      ++end;
    } while (end < dirty.size() && dirty[end] == dirty[end - 1] + pages_per_block_ &&
             run.size() < (1u << 20));
    Status s = file_->WriteAt(static_cast<uint64_t>(first) * kMdxPageSize, run.data(), run.size());
    if (!s.ok()) return s;
    for (; i < end; ++i) by_page_[dirty[i]].block->dirty = false;
  }
  bool any_tag = std::any_of(tags_.begin(), tags_.end(), [](auto& t) { return t->header_dirty_; });
  if (!dirty.empty() || header_dirty_ || any_tag) {
    // The file holds every page the header counts.
    uint64_t want = static_cast<uint64_t>(page_count_) * kMdxPageSize;
    if (file_size_ < want) {
      Status s = file_->Truncate(want);
      if (!s.ok()) return s;
    }
    file_size_ = std::max(file_size_, want);
    Status s = WriteHeaders();
    if (!s.ok()) return s;
  }
  return Status::OK();
}

Status MdxFile::Close() {
  if (file_ == nullptr) return Status::OK();
  Status s = Flush();
  Status c = file_->Close();
  file_.reset();
  ClearCache();
  return s.ok() ? c : s;
}

}  // namespace dbup::xbase
