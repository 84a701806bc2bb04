// MdxFile: a dBASE IV production multiple-index file (.mdx) and the B-trees
// of its tags.
//
// Open reads the header, the tag table and the tag headers and checks them
// against the file before anything is trusted; every node read later is
// checked again (block inside the file, key count inside the block, tree no
// deeper than any real one), so a damaged file gives a Corruption status,
// never a crash or a loop. Blocks are cached; changes stay in the cache
// until Flush (or eviction) writes them, so they are visible to the next
// seek at once. Files of later dBASE levels are refused. A tag whose root
// lies past the end of a truncated file opens marked damaged: its header
// still holds what Rebuild needs, while every use of its tree, and any key
// change in the file, fails until Rebuild.
//
// A tag whose key or FOR expression the engine cannot evaluate (or whose
// expression does not give the stored key) is marked unusable by Bind: its
// tree is left as it is and every use of it is refused, as is every change
// of the table's keys (that tag would go stale) and Rebuild (it cannot be
// built); the other tags stay readable.
//
// Key maintenance (InsertKey/RemoveKey) keeps every branch key equal to the
// highest key below it and frees emptied nodes to the file's free list,
// which allocation reuses (MdxFreeList). Rebuild writes every tag afresh from sorted keys,
// bottom-up, within a memory budget.
//
// UpdateRecord holds the keys of appended records back (PendingKeys) in
// tags that are not unique, and puts them into the tree in key order before
// anything reads that tag (every navigation call, ReadAll), on Flush and
// Close, and when they grow past a bound; so every read sees every key.
// Many held keys beside the tree's entries go in by one merging pass that
// rewrites the leaves they fall into and the branches, with the same entries
// in the same order as inserting them one by one. Unique tags take each key at once: which
// record keeps a key depends on the order the keys arrive in.
//
// Not thread-safe; one MdxFile per open index.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"
#include "xbase/external_sorter.h"
#include "xbase/index_key.h"
#include "xbase/key_expr.h"
#include "xbase/mdx_free_list.h"
#include "xbase/pending_keys.h"
#include "xbase/piece_pool.h"

namespace dbup::xbase {

inline constexpr int kMdxPageSize = 512;
inline constexpr int kMdxHeaderPages = 4;
inline constexpr int kMaxTags = 46;

// What a new tag is made of.
struct TagSpec {
  std::string name;
  std::string expression;
  std::string filter;  // FOR condition; empty for none
  bool unique = false;
  bool descending = false;
};

class MdxFile;

class Tag {
 public:
  const std::string& name() const { return name_; }
  KeyType key_type() const { return key_type_; }
  int key_length() const { return key_length_; }
  bool unique() const { return unique_; }
  bool descending() const { return descending_; }
  const std::string& expression_text() const { return expression_text_; }
  const std::string& filter_text() const { return filter_text_; }
  // The tree lies (partly) past the end of a truncated file: only a
  // rebuild, which needs just the header, makes the tag usable again.
  bool damaged() const { return damaged_; }
  // Why the engine cannot use the tag (see above); OK for a usable tag.
  const Status& unusable() const { return unusable_; }
  // Null until the index is bound to its table's layout.
  const KeyExpression* expression() const { return expression_.get(); }
  const KeyExpression* filter() const { return filter_.get(); }

  // The key of a record and whether the FOR condition admits it; the
  // unusable() status for an unusable tag.
  Status KeyFor(const RecordRef& record, std::string* key, bool* included) const;
  // Order of two keys in this tag (descending tags reversed).
  int Compare(std::string_view a, std::string_view b) const {
    int c = CompareKeys(key_type_, a, b);
    return descending_ ? -c : c;
  }

 private:
  friend class MdxFile;
  friend class TreeBuilder;
  std::string name_;
  KeyType key_type_ = KeyType::kChar;
  int key_length_ = 0;
  int item_length_ = 0;
  int max_keys_ = 0;  // leaf capacity
  bool unique_ = false;
  bool descending_ = false;
  uint32_t header_page_ = 0;
  uint32_t root_page_ = 0;
  std::string expression_text_;
  std::string filter_text_;
  std::string header_block_;  // the tag header as read, rewritten on flush
  bool header_dirty_ = false;
  bool damaged_ = false;
  Status unusable_;
  std::unique_ptr<KeyExpression> expression_;
  std::unique_ptr<KeyExpression> filter_;
  PendingKeys pending_;
  // Entries in the tree when known (-1 until counted, and after a change
  // that failed part way). A merge sets it from the entries it reads.
  int64_t entries_ = -1;
  // No entry of the tree has a higher record number; known with entries_.
  // A held key equal to a leaf's highest then still comes after the leaf.
  uint32_t top_recno_ = 0;
  // The key of the record last appended (MdxFile::last_append_), unless it
  // depends on the record number.
  std::string append_key_;
  bool append_in_ = false;
  bool append_reusable_ = false;
};

// A position in a tag's order. Valid while the file's version() is the one
// it was made at; after a change, re-seek with SeekEntry.
struct TagCursor {
  struct Frame {
    uint32_t page;
    int index;
  };
  const Tag* tag = nullptr;
  std::vector<Frame> path;
  bool eof = true;
  uint64_t version = 0;
  std::string key;
  uint32_t recno = 0;
};

// One entry of a tag in order, for checks and tools.
struct TagEntry {
  std::string key;
  uint32_t recno = 0;
};

class MdxFile {
 public:
  ~MdxFile();
  MdxFile(const MdxFile&) = delete;
  MdxFile& operator=(const MdxFile&) = delete;

  // Opens an existing file read-write (read-only when `read_only`).
  static Status Open(const std::string& path, bool read_only, std::unique_ptr<MdxFile>* result);
  // Creates a file with the given tags, all empty, for a table with this
  // layout; `table_name` goes into the header.
  static Status Create(const std::string& path, const std::string& table_name,
                       const ExprLayout& layout, const std::vector<TagSpec>& tags,
                       uint8_t language_id, std::unique_ptr<MdxFile>* result);

  // Parses every tag's expressions against the table's fields. A tag whose
  // expression cannot be evaluated or does not give the stored key type and
  // length is marked unusable rather than indexed wrongly; the others bind.
  Status Bind(const ExprLayout& layout);
  // Whether the table's keys may change: not in a read-only or truncated
  // file, nor while a tag is unusable. Asked before a record is stored, so
  // a refusal leaves table and index as they were.
  Status CheckChangeable() const;

  const std::string& path() const { return path_; }
  int block_size() const { return block_bytes_; }
  uint32_t page_count() const { return page_count_; }
  // The page count the header gave when the file was opened.
  uint32_t stored_page_count() const { return stored_page_count_; }
  uint64_t version() const { return version_; }
  int tag_count() const { return static_cast<int>(tags_.size()); }
  Tag* tag(int i) { return tags_[i].get(); }
  // Case-insensitive; null when absent.
  Tag* FindTag(std::string_view name);

  // Key maintenance for one record in every tag: old_record is null for an
  // append. Keys that did not change are left alone. Every key is computed
  // before the first tag changes, so a failure leaves the tags as they were.
  Status UpdateRecord(const RecordRef* old_record, const RecordRef& new_record);
  Status InsertKey(Tag* tag, std::string_view key, uint32_t recno);
  // NotFound when the entry is absent.
  Status RemoveKey(Tag* tag, std::string_view key, uint32_t recno);

  // Navigation. Each sets cursor->eof when there is no entry.
  Status First(const Tag* tag, TagCursor* cursor);
  Status Last(const Tag* tag, TagCursor* cursor);
  Status Next(TagCursor* cursor);
  Status Prev(TagCursor* cursor);
  // First entry whose key is at or after `key`; for character tags a
  // shorter key compares as a prefix. *found: that entry matches the key.
  Status Seek(const Tag* tag, std::string_view key, TagCursor* cursor, bool* found);
  // The entry (key, recno), or the one after where it would be.
  Status SeekEntry(const Tag* tag, std::string_view key, uint32_t recno, TagCursor* cursor);

  // Every entry of a tag in stored order (for check and tools).
  Status ReadAll(const Tag* tag, std::vector<TagEntry>* entries);

  // Rebuilds every tag from the records that `for_each` yields (each record
  // once, in record-number order). Sorting keeps to `memory_budget` bytes
  // and spills sorted runs to temporary files beside the index.
  using RecordVisitor = std::function<Status(const RecordRef&)>;
  using RecordScan = std::function<Status(const RecordVisitor&)>;
  Status Rebuild(const RecordScan& for_each, size_t memory_budget = kRebuildMemoryBudget);

  // How many blocks stay in memory (default: 32 MiB worth). Changed blocks
  // pushed out are written at once.
  void set_cache_blocks(size_t blocks) { cache_capacity_ = std::max<size_t>(blocks, 1); }
  // How many threads a rebuild sorts on: 1, or 2 (the default where the
  // machine has two cores). The file comes out the same either way.
  void set_sort_threads(int threads) { sort_threads_ = threads; }
  // Whether Rebuild flushes the new index and its folder before and after it
  // renames it over the old one (the default), so that the rebuild survives
  // a power cut. Without, the rename still keeps the old index whole when a
  // rebuild fails; for an index whose owner flushes it itself before relying
  // on it, or throws it away after a crash.
  void set_durable_rebuild(bool durable) { durable_rebuild_ = durable; }
  // How many bytes of keys appended records may hold back in all tags
  // together before they go into the trees. By default the bound grows
  // with the trees (see HeldKeyLimit); one set here stays as it is.
  void set_pending_bytes(size_t bytes) {
    pending_capacity_ = held_limit_ = bytes;
    pending_grows_ = false;
  }

  // Writes every changed block and the headers.
  Status Flush();
  Status Close();

 private:
  friend class TreeBuilder;
  struct CachedBlock {
    char* data = nullptr;  // block_bytes_, a piece of blocks_
    bool dirty = false;
    size_t clock_slot = 0;  // where clock_ holds its page
  };
  // What a look-up of a cached page needs, kept in the page's slot: a hit
  // then reads no other memory, and random seeks miss the processor's cache
  // on every block they reach.
  struct PageSlot {
    CachedBlock* block = nullptr;
    char* data = nullptr;     // block->data
    bool referenced = false;  // since the clock hand last passed
  };
  struct Node;
  struct NodeShape;

  // One tag's keys in a rebuild: each sorted record holds the sortable key,
  // the record number (big-endian) and, unless the sortable key is the
  // stored one, the stored key.
  struct TagSort {
    Tag* tag;
    size_t sortable;
    bool key_sorts;
    std::unique_ptr<ExternalSorter> sorter;
  };
  // What a rebuild wrote of one tag, taken over once the file is in place.
  struct BuiltTag {
    uint32_t header_page = 0;
    uint32_t root = 0;
    int64_t entries = 0;
    uint32_t top_recno = 0;
    std::string header_block;
  };

  MdxFile() = default;
  // Writes the index a rebuild sorted into `out`, a new file: the trees, the
  // tag headers and `header` (changed to describe them); *pages: its size.
  Status WriteRebuilt(File* out, std::vector<TagSort>* sorts, std::string* header,
                      std::vector<BuiltTag>* built, uint32_t* pages);
  Status ReadHeader();
  Status ReadTag(int index);
  Status ValidatePage(uint32_t page) const;
  // A block the header counts that the file no longer holds.
  bool IsCutOff(uint32_t page) const;
  Status BindTag(Tag* tag, const ExprLayout& layout);
  // Fails once the file is gone: a rebuild that could not reopen the index
  // it put in place leaves no file to use.
  Status CheckOpen() const;
  Status CheckTree(const Tag* tag) const;
  Status CheckTagChangeable(const Tag* tag) const;
  // Keys a node of the tag holds: what its header allows and a block holds.
  int NodeCapacity(const Tag* tag) const;
  // The slot of a cached page, marked as used; null when not cached.
  PageSlot* CachedSlot(uint32_t page);
  Status GetBlock(uint32_t page, CachedBlock** block);
  // A block's bytes, for reading only.
  Status BlockData(uint32_t page, const char** data);
  // Key count and kind of a stored node, checked against the block.
  Status Shape(const Tag* tag, uint32_t page, const char* data, NodeShape* shape) const;
  Status LoadNode(const Tag* tag, uint32_t page, Node* node);
  Status StoreNode(const Tag* tag, const Node& node);
  // A block for the tag, cached, all zeros.
  Status AllocateBlock(Tag* tag, uint32_t* page);
  // A free block for the tag, or a new one past the end of the file; not
  // cached, its bytes on disk stale.
  Status TakeBlock(Tag* tag, uint32_t* page);
  // A free block taken off the free list, or 0 when there is none.
  Status TakeFreeBlock(uint32_t* page);
  Status FreeBlock(Tag* tag, uint32_t page);
  // Writes the free blocks not yet chained on disk, in runs of neighbours.
  Status WriteFreeLinks();
  Status EvictIfNeeded();
  // A piece of blocks_ for a block, or null when memory runs out.
  char* TakePiece();
  // Caches `data`, a piece of blocks_ holding the page's block.
  CachedBlock* AddBlock(uint32_t page, char* data);
  // Forgets a cached block, changed or not.
  void DropBlock(uint32_t page);
  void ClearCache();
  Status WriteHeaders();

  Status DescendTo(const Tag* tag, std::string_view key, uint32_t recno, bool use_recno,
                   TagCursor* cursor);
  Status LastRecnoBelow(const Tag* tag, uint32_t page, int depth, uint32_t* recno);
  Status SettleForward(TagCursor* cursor);
  Status SettleBackward(TagCursor* cursor);
  Status DescendEdge(TagCursor* cursor, bool leftmost);
  Status LoadCurrent(TagCursor* cursor);
  Status PropagateHighKey(Tag* tag, std::vector<TagCursor::Frame>& path, size_t level,
                          const std::string& key);
  Status RemoveChild(Tag* tag, std::vector<TagCursor::Frame>& path, size_t level);
  // Holds the key of an appended record back (`append`), or replaces the
  // held key of a record appended earlier. Pads key to the tag's length.
  Status HoldBack(Tag* tag, bool append, std::string* key, uint32_t recno, bool included);
  // Puts the tag's held-back keys into its tree (see above): one by one
  // when they are few beside the tree's entries, else by MergePending.
  Status InsertPending(const Tag* tag);
  Status InsertAllPending();
  // The bound on held-back key bytes for the keys about to be held: at
  // least pending_capacity_ and, while it grows, as many bytes as the trees'
  // keys take, so that each merge at least doubles a tree and an entry is
  // written about twice however many records are appended; never more than
  // the held keys and their sort's work space fit in kHeldKeyMemory.
  // `records`: the table's records before the appended one, for the trees
  // whose entries are not yet counted.
  size_t HeldKeyLimit(uint32_t records) const;
  // Puts the tag's held keys (sorted by PendingKeys::Sort) into its tree in
  // one merging pass: the leaves they fall into are written anew with them,
  // the others stay in their blocks, and the branches are written afresh
  // above them all. New nodes go into free or new blocks and the replaced
  // ones are freed once the new tree is in place: a failure before that
  // leaves the old tree and the held keys as they were.
  Status MergePending(Tag* tag);
  // The number of entries in the tag's tree and the highest record number
  // among them (0 for none).
  Status CountTree(const Tag* tag, uint64_t* entries, uint32_t* top_recno);
  // Visits the tag's tree depth first; `leaf` gets each leaf's block and key
  // count, valid during the call. Blocks may be evicted between leaves.
  // Blocks not in the cache are read without caching them. `skip`, when
  // given, is asked about each leaf but the first before it is read, with
  // its page and the highest key below it as its branch gives it (null
  // where no branch holds it); a leaf it skips is neither read, nor visited,
  // nor added to `pages`.
  using LeafVisitor = std::function<Status(const char* block, int n)>;
  using LeafSkip = std::function<Status(uint32_t page, const char* high_key, bool* skipped)>;
  Status WalkTree(const Tag* tag, std::vector<uint32_t>* pages, const LeafVisitor& leaf,
                  const LeafSkip* skip = nullptr);
  Status InsertKeyInTree(Tag* tag, std::string_view key, uint32_t recno);
  Status RemoveKeyFromTree(Tag* tag, std::string_view key, uint32_t recno);

  std::string path_;
  bool read_only_ = false;
  bool durable_rebuild_ = true;
  std::unique_ptr<File> file_;
  uint64_t file_size_ = 0;
  std::string header_;  // the 2048-byte header area
  bool header_dirty_ = false;
  int pages_per_block_ = 2;
  int block_bytes_ = 1024;
  uint32_t page_count_ = 0;
  uint32_t stored_page_count_ = 0;
  MdxFreeList free_;
  // Blocks the header counts were found cut off: new blocks could land
  // where a tree still points, so no key changes until Rebuild.
  bool lost_blocks_ = false;
  bool any_unusable_ = false;  // some tag's unusable() is not OK
  uint64_t version_ = 1;
  std::vector<std::unique_ptr<Tag>> tags_;
  int sort_threads_ = 0;      // 0: ExternalSorter::DefaultThreads()
  size_t pending_bytes_ = 0;  // held back in all tags
  size_t pending_capacity_ = 8u << 20;
  bool pending_grows_ = true;
  size_t held_limit_ = pending_capacity_;  // HeldKeyLimit() when keys began to be held
  PendingKeys::SortSpace sort_space_;      // shared by the tags' sorts
  struct KeyChange {
    std::string old_key, new_key;
    bool old_in = false, new_in = false;
    bool held_back = false;  // an appended key kept out of the tree for now
  };
  std::vector<KeyChange> key_changes_;  // UpdateRecord's, kept to spare allocations
  int record_length_ = 0;               // of the bound table
  std::string last_append_;             // bytes of the record last appended

  // Blocks in memory, evicted by the clock algorithm: cheaper per hit than
  // a list kept in recency order, which random seeks would reorder always.
  std::unique_ptr<PiecePool> blocks_;  // the cached blocks' bytes
  std::unordered_map<uint32_t, CachedBlock> cache_;
  std::vector<PageSlot> by_page_;  // the same blocks, looked up without hashing
  std::vector<uint32_t> clock_;
  size_t clock_hand_ = 0;
  size_t cache_capacity_ = 0;  // blocks; set from the block size at open
};

}  // namespace dbup::xbase
