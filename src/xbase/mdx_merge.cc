// Putting a tag's held-back keys into its tree in one merging pass.
#include <algorithm>
#include <cstring>

#include "platform/coding.h"
#include "xbase/mdx_file.h"
#include "xbase/page_writer.h"

namespace dbup::xbase {

namespace {

// The nodes of one level of a tree, in order: each one's page and its high
// key (the highest key below it), as the level above needs them.
struct Level {
  std::vector<uint32_t> pages;
  std::string keys;  // key_length bytes each

  size_t size() const { return pages.size(); }
  void Reserve(size_t nodes, size_t key_length) {
    pages.reserve(nodes);
    keys.reserve(nodes * key_length);
  }
  void Add(uint32_t page, const char* key, size_t key_length) {
    pages.push_back(page);
    keys.append(key, key_length);
  }
};

// The merged entries of the leaves that take held keys are laid into new
// leaves in runs: each run fills its leaves and holds the last two back, so
// that a run's last leaf is not left nearly empty.
class LeafRun {
 public:
  LeafRun(int item, size_t key_length, int capacity, int block_bytes)
      : item_(item),
        key_length_(key_length),
        capacity_(capacity),
        prev_(block_bytes, '\0'),
        cur_(block_bytes, '\0') {}

  bool open() const { return prev_n_ > 0 || cur_n_ > 0; }

  // Adds an entry; a leaf that filled up before the one now filling is
  // stored by `place` and joins `leaves`.
  template <typename Place>
  Status Add(const char* key, uint32_t recno, Level* leaves, const Place& place) {
    if (cur_n_ == capacity_) {
      if (prev_n_ > 0) {
        Status s = Store(&prev_, prev_n_, leaves, place);
        if (!s.ok()) return s;
      }
      prev_.swap(cur_);
      prev_n_ = cur_n_;
      cur_n_ = 0;
    }
    char* d = cur_.data() + 8 + cur_n_ * item_;
    EncodeFixed32(d, recno);
    std::memcpy(d + 4, key, key_length_);
    ++cur_n_;
    return Status::OK();
  }

  // Stores what the run holds; the last leaf gets half the last two's
  // entries when it has fewer than half a leaf.
  template <typename Place>
  Status End(Level* leaves, const Place& place) {
    if (prev_n_ > 0 && cur_n_ < capacity_ / 2) {
      const int move = (prev_n_ + cur_n_) / 2 - cur_n_;
      char* from = prev_.data() + 8 + (prev_n_ - move) * item_;
      char* to = cur_.data() + 8;
      std::memmove(to + move * item_, to, static_cast<size_t>(cur_n_) * item_);
      std::memcpy(to, from, static_cast<size_t>(move) * item_);
      std::memset(from, 0, static_cast<size_t>(move) * item_);
      prev_n_ -= move;
      cur_n_ += move;
    }
    Status s;
    if (prev_n_ > 0 && !(s = Store(&prev_, prev_n_, leaves, place)).ok()) return s;
    if (cur_n_ > 0 && !(s = Store(&cur_, cur_n_, leaves, place)).ok()) return s;
    prev_n_ = cur_n_ = 0;
    return Status::OK();
  }

 private:
  template <typename Place>
  Status Store(std::string* block, int& n, Level* leaves, const Place& place) {
    EncodeFixed32(block->data(), static_cast<uint32_t>(n));
    uint32_t page = 0;
    Status s = place(*block, &page);
    if (!s.ok()) return s;
    leaves->Add(page, block->data() + 8 + (n - 1) * item_ + 4, key_length_);
    std::fill(block->begin(), block->end(), '\0');
    n = 0;
    return Status::OK();
  }

  const int item_;
  const size_t key_length_;
  const int capacity_;
  std::string prev_, cur_;
  int prev_n_ = 0, cur_n_ = 0;
};

}  // namespace

Status MdxFile::MergePending(Tag* tag) {
  Status s = CheckTagChangeable(tag);
  if (!s.ok()) return s;
  PendingKeys& pending = tag->pending_;
  const size_t held = pending.sorted_count();
  const int capacity = NodeCapacity(tag);
  const int item = tag->item_length_;
  const size_t key_length = static_cast<size_t>(tag->key_length_);

  // New blocks go straight to the file, none through the cache: free blocks
  // come lowest first, so neighbours go out in one write. The old tree is
  // not written to, so until the header names the new root it is whole.
  PageWriter writer(file_.get());
  std::vector<uint32_t> taken;
  auto place = [&](const std::string& block, uint32_t* page) {
    Status ps = TakeBlock(tag, page);
    if (!ps.ok()) return ps;
    taken.push_back(*page);
    return writer.Write(*page, block);
  };

  // Whether held key `next` comes before the entry (key, recno), as an
  // insert would place it: a lower key, or the same key and a lower record
  // number. Most comparisons are settled by the first eight bytes.
  const bool as_stored = tag->key_type_ == KeyType::kChar && !tag->descending_;
  const size_t sortable_length =
      as_stored ? key_length : SortableKeyLength(tag->key_type_, key_length);
  std::string sortable(sortable_length, '\0');
  size_t next = 0;
  // How held key `next` sorts against a stored key: below, equal or above 0.
  auto compare_held = [&](const char* key) {
    if (!as_stored) {
      WriteSortableKey(tag->key_type_, std::string_view(key, key_length), sortable.data());
      if (tag->descending_) {
        for (char& c : sortable) c = static_cast<char>(~c);
      }
      key = sortable.data();
    }
    const uint64_t prefix = PendingKeys::Prefix(std::string_view(key, sortable_length));
    const uint64_t held_prefix = pending.sorted_prefix(next);
    if (held_prefix != prefix) return held_prefix < prefix ? -1 : 1;
    return sortable_length <= 8
               ? 0
               : std::memcmp(pending.sortable(next).data() + 8, key + 8, sortable_length - 8);
  };
  auto held_first = [&](const char* entry) {
    const int c = compare_held(entry + 4);
    return c < 0 || (c == 0 && pending.recno(pending.sorted_slot(next)) < DecodeFixed32(entry));
  };

  // A leaf that takes no held key stays as it is, in its block; those that
  // take some are written anew with them, as are all the branches.
  Level leaves;
  // Taken at once: grown by doubling, the high keys would be copied over
  // and over for a tree of many leaves.
  const uint64_t entries = static_cast<uint64_t>(std::max<int64_t>(tag->entries_, 0)) + held;
  leaves.Reserve(static_cast<size_t>(entries / std::max(1, capacity / 2) + 2), key_length);
  LeafRun run(item, key_length, capacity, block_bytes_);
  // Held keys come in key order from slots in record order, each a cache
  // miss: fetched a few ahead, the misses overlap.
  constexpr size_t kFetchAhead = 16;
  auto add_held = [&]() {
    if (next + kFetchAhead < held) pending.Prefetch(next + kFetchAhead);
    const uint32_t slot = pending.sorted_slot(next++);
    return run.Add(pending.key(slot).data(), pending.recno(slot), &leaves, place);
  };
  std::vector<uint32_t> old_pages;
  std::vector<bool> kept;  // by old_pages index
  uint64_t read = 0;
  // A leaf whose highest key, as its branch gives it, sorts before the next
  // held key takes none (also when equal, the held key's record being newer
  // than every entry): it stays in its block and is not even read, which
  // spares the walk most of a tree whose held keys fall into few leaves.
  // Its count is not read either, so the tree's is taken as known.
  const std::string no_key(key_length, '\0');  // the last leaf's: no branch stores it
  const LeafSkip skip = [&](uint32_t page, const char* high, bool* skipped) -> Status {
    *skipped = false;
    if (next < held) {
      if (high == nullptr) return Status::OK();
      const int c = compare_held(high);
      if (c < 0 || (c == 0 && pending.recno(pending.sorted_slot(next)) <= tag->top_recno_))
        return Status::OK();
    }
    Status es = run.End(&leaves, place);
    if (!es.ok()) return es;
    leaves.Add(page, high == nullptr ? no_key.data() : high, key_length);
    *skipped = true;
    return Status::OK();
  };
  const bool counted = tag->entries_ >= 0;
  uint32_t top_read = 0;  // when the tree is not counted, and so read whole
  s = WalkTree(
      tag, &old_pages,
      [&](const char* block, int n) -> Status {
        read += static_cast<uint64_t>(n);
        if (!counted) {
          for (int i = 0; i < n; ++i)
            top_read = std::max(top_read, DecodeFixed32(block + 8 + i * item));
        }
        kept.resize(old_pages.size(), false);
        if (n == 0) return Status::OK();  // an empty leaf goes
        const char* last = block + 8 + (n - 1) * item;
        if (next == held || !held_first(last)) {
          Status es = run.End(&leaves, place);
          if (!es.ok()) return es;
          kept.back() = true;
          leaves.Add(old_pages.back(), last + 4, key_length);
          return Status::OK();
        }
        for (int i = 0; i < n; ++i) {
          const char* entry = block + 8 + i * item;
          while (next < held && held_first(entry)) {
            Status hs = add_held();
            if (!hs.ok()) return hs;
          }
          Status es = run.Add(entry + 4, DecodeFixed32(entry), &leaves, place);
          if (!es.ok()) return es;
        }
        return Status::OK();
      },
      counted ? &skip : nullptr);
  while (s.ok() && next < held) s = add_held();
  if (s.ok()) s = run.End(&leaves, place);
  if (s.ok() && leaves.size() == 0) {
    const std::string empty(block_bytes_, '\0');
    uint32_t page = 0;
    s = place(empty, &page);
    if (s.ok()) leaves.Add(page, empty.data(), key_length);
  }

  // The branches, level by level, each node with an even share of the
  // level below, so none is left with a single child.
  Level upper[2];
  const Level* level = &leaves;
  std::string branch(block_bytes_, '\0');
  while (s.ok() && level->size() > 1) {
    Level& above = level == &upper[0] ? upper[1] : upper[0];
    above.pages.clear();
    above.keys.clear();
    const size_t nodes = (level->size() + capacity - 1) / capacity;
    size_t child = 0;
    for (size_t node = 0; s.ok() && node < nodes; ++node) {
      const size_t k = level->size() / nodes + (node < level->size() % nodes ? 1 : 0);
      std::fill(branch.begin(), branch.end(), '\0');
      EncodeFixed32(branch.data(), static_cast<uint32_t>(k - 1));
      for (size_t i = 0; i < k; ++i, ++child) {
        char* d = branch.data() + 8 + i * item;
        EncodeFixed32(d, level->pages[child]);
        if (i + 1 < k) std::memcpy(d + 4, level->keys.data() + child * key_length, key_length);
      }
      uint32_t page = 0;
      s = place(branch, &page);
      if (s.ok()) above.Add(page, level->keys.data() + (child - 1) * key_length, key_length);
    }
    level = &above;
  }
  if (s.ok()) s = writer.Flush();
  file_size_ = std::max<uint64_t>(file_size_, static_cast<uint64_t>(page_count_) * kMdxPageSize);
  if (!s.ok()) {
    // The old tree stays; the blocks the new one took are free again.
    for (uint32_t page : taken) {
      Status fs = FreeBlock(tag, page);
      if (s.ok()) s = fs;
    }
    return s;
  }

  // The new tree takes the old one's place; its keys are no longer held.
  char* h = tag->header_block_.data();
  tag->root_page_ = level->pages[0];
  EncodeFixed32(h, tag->root_page_);
  EncodeFixed32(h + 248, leaves.pages.front());
  EncodeFixed32(h + 252, leaves.pages.back());
  tag->header_dirty_ = true;
  tag->entries_ =
      static_cast<int64_t>((counted ? static_cast<uint64_t>(tag->entries_) : read) + held);
  tag->top_recno_ = std::max(counted ? tag->top_recno_ : top_read, pending.last_recno());
  pending_bytes_ -= pending.bytes();
  pending.Clear();
  ++version_;
  for (size_t i = 0; i < old_pages.size(); ++i) {
    if (i < kept.size() && kept[i]) continue;
    if (!(s = FreeBlock(tag, old_pages[i])).ok()) return s;
  }
  return EvictIfNeeded();
}

}  // namespace dbup::xbase
