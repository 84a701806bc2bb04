#include "xbase/external_sorter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>

#include "platform/coding.h"
#include "xbase/radix_sort.h"

namespace dbup::xbase {

struct ExternalSorter::Run {
  std::string path;
  std::unique_ptr<File> file;
  uint64_t records = 0;
  uint64_t read_records = 0;
  uint64_t file_pos = 0;
  Memory buf;  // not cleared: every byte used is read first
  size_t buf_capacity = 0;
  size_t buf_size = 0;
  size_t buf_pos = 0;
  const char* current = nullptr;
  uint64_t head = 0;  // Head(current), for a quick first test
  size_t shared = 0;  // compared bytes all its records begin with alike
};

namespace {

// Below this many slots, comparing beats counting 256 buckets a byte.
constexpr size_t kRadixMin = 128;

// Batches and run buffers end in kSlack spare bytes, so that a record's
// last bytes load like any others (the bytes past it are masked off).
constexpr size_t kSlack = 8;

// Bytes [from, from + word) of a record, those at or past `end` as zero,
// big-endian in the top bytes: unsigned order is memcmp order.
inline uint64_t Word(const char* record, size_t from, size_t end, size_t word) {
  const size_t keep = std::min(word, end - from);
  return DecodeBigEndian64(reinterpret_cast<const unsigned char*>(record) + from) &
         (~uint64_t{0} << (64 - 8 * keep));
}

// How many of the first `limit` bytes two records share.
size_t SharedBytes(const char* a, const char* b, size_t limit) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (size_t at = 0; at < limit; at += 8) {
    uint64_t d = DecodeBigEndian64(x + at) ^ DecodeBigEndian64(y + at);
    if (limit - at < 8) d &= ~uint64_t{0} << (64 - 8 * (limit - at));  // bytes past limit
    if (d != 0) return at + static_cast<size_t>(std::countl_zero(d)) / 8;
  }
  return limit;
}

// The memory of the sorters, kept from one index rebuild to the next. A rebuild takes its batches
// whole, and fresh pages from the system cost a fault each as records first fill them, about as
// much as sorting them; here a rebuild finds the pages the ones before it brought in. One block, of
// what a rebuild sorts in at its default budget (with a run's write buffer), given out first-fit:
// what a sorter gives back serves its own merge or the next rebuild, so a rebuild takes no more
// than before.
class KeptMemory {
 public:
  static constexpr size_t kBytes = kRebuildMemoryBudget + (size_t{1} << 20);

  // Null when the bytes do not fit.
  char* Take(size_t bytes) {
    // Never empty: two pieces at one offset could not be told apart.
    bytes = (std::max<size_t>(bytes, 1) + kAlign - 1) / kAlign * kAlign;
    if (bytes > kBytes) return nullptr;
    size_t at = 0;
    auto it = taken_.begin();
    for (; it != taken_.end() && it->first - at < bytes; ++it) at = it->first + it->second;
    if (it == taken_.end() && kBytes - at < bytes) return nullptr;
    if (block_ == nullptr) block_.reset(new char[kBytes]);
    taken_.insert(it, {at, bytes});
    return block_.get() + at;
  }
  // False when p is not from Take.
  bool Give(char* p) {
    const std::less<const char*> before;
    if (block_ == nullptr || before(p, block_.get()) || !before(p, block_.get() + kBytes)) {
      return false;
    }
    const size_t at = static_cast<size_t>(p - block_.get());
    taken_.erase(std::lower_bound(taken_.begin(), taken_.end(), std::pair<size_t, size_t>(at, 0)));
    if (taken_.empty() && release_) Release();
    return true;
  }
  void Release() {
    release_ = !taken_.empty();
    if (!release_) block_.reset();
  }

 private:
  static constexpr size_t kAlign = 64;
  std::unique_ptr<char[]> block_;
  std::vector<std::pair<size_t, size_t>> taken_;  // offset and size, by offset
  bool release_ = false;                          // free the block when nothing is taken
};

// One for the process, not one per thread: memory may go back on another
// thread than took it, and a DLL's per-thread objects would be torn down at
// thread exits it does not control.
std::mutex kept_mutex;

KeptMemory& Kept() {
  static KeptMemory kept;
  return kept;
}

}  // namespace

ExternalSorter::Memory ExternalSorter::Take(size_t bytes) {
  char* p = nullptr;
  {
    std::lock_guard<std::mutex> lock(kept_mutex);
    p = Kept().Take(bytes);
  }
  return Memory(p != nullptr ? p : new char[bytes]);
}

void ExternalSorter::GiveBack::operator()(char* p) const {
  bool kept = false;
  {
    std::lock_guard<std::mutex> lock(kept_mutex);
    kept = Kept().Give(p);
  }
  if (!kept) delete[] p;
}

void ExternalSorter::ReleaseKeptMemory() {
  std::lock_guard<std::mutex> lock(kept_mutex);
  Kept().Release();
}

ExternalSorter::ExternalSorter(std::string temp_prefix, size_t record_size, size_t compare_size,
                               size_t memory_budget, int threads)
    : temp_prefix_(std::move(temp_prefix)),
      record_size_(record_size),
      compare_size_(compare_size),
      budget_(std::max<size_t>(memory_budget, 64 * 1024)),
      threaded_(threads > 1) {
  batch_records_ = std::max<size_t>(1, budget_ / (record_size_ + 2 * sizeof(uint64_t)));
  if (threaded_) batch_records_ = std::max<size_t>(1, batch_records_ / 2);
  // A slot keeps 4 bytes or more of a record beside its index.
  batch_records_ = std::min<size_t>(batch_records_, size_t{1} << 31);
}

ExternalSorter::~ExternalSorter() {
  if (worker_.joinable()) worker_.join();
  for (auto& run : runs_) {
    if (run->file) run->file->Close();
    Env::Current()->DeleteFile(run->path);
  }
}

int ExternalSorter::DefaultThreads() {
  return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

char* ExternalSorter::Emplace() {
  // Taken whole: pages are touched only as records fill them, and growing
  // would copy the batch.
  if (filling_.records == nullptr) filling_.records = Take(batch_records_ * record_size_ + kSlack);
  return filling_.records.get() + filling_.count * record_size_;
}

Status ExternalSorter::Added() {
  ++count_;
  if (++filling_.count >= batch_records_) return SpillRun();
  return Status::OK();
}

Status ExternalSorter::Add(const char* record) {
  std::memcpy(Emplace(), record, record_size_);
  return Added();
}

void ExternalSorter::PrepareSort(Batch* batch) const {
  const size_t n = batch->count;
  if (batch->slot_capacity < 2 * n) {
    batch->slot_memory = Take(2 * n * sizeof(uint64_t));
    batch->slot_capacity = 2 * n;
  }
  batch->sorted = 0;
  // As few index bits as the batch needs leave the most bytes to the key.
  batch->index_bits = std::max(1, static_cast<int>(std::bit_width(n)));
}

// Allocates nothing (PrepareSort made room), so it may run on the worker.
void ExternalSorter::Sort(Batch* batch) const {
  const size_t n = batch->count;
  uint64_t* a = batch->slots();
  const size_t word = static_cast<size_t>(64 - batch->index_bits) / 8;
  if (compare_size_ == 0) {
    for (size_t i = 0; i < n; ++i) a[i] = i;
  } else {
    // What every record begins with decides nothing: padded keys often
    // share their first bytes.
    size_t from = compare_size_;
    for (size_t i = 1; i < n && from > 0; ++i)
      from = SharedBytes(Record(*batch, 0), Record(*batch, i), from);
    batch->shared = from;
    if (from == compare_size_) from = 0;  // all alike, or one: any word will do
    for (size_t i = 0; i < n; ++i) a[i] = Word(Record(*batch, i), from, compare_size_, word) | i;
    SortRange(*batch, a, a + n, n, from, word);
  }
  batch->sorted = n;
}

// Slots order by their bytes, then by index: records with equal compared
// bytes keep the order they were added in.
void ExternalSorter::SortRange(const Batch& batch, uint64_t* a, uint64_t* scratch, size_t n,
                               size_t offset, size_t word) const {
  if (n < kRadixMin) {
    std::sort(a, a + n);
  } else {
    const uint64_t* sorted = RadixSortTopBytes(a, scratch, n, word, [](uint64_t v) { return v; });
    if (sorted != a) std::memcpy(a, sorted, n * sizeof *a);
  }
  const size_t next = offset + word;
  if (next >= compare_size_) return;
  const uint64_t bytes = ~uint64_t{0} << (64 - 8 * word);
  const uint64_t index = ~bytes;
  for (size_t i = 0; i < n;) {
    const uint64_t same = a[i] & bytes;
    size_t j = i + 1;
    while (j < n && (a[j] & bytes) == same) ++j;
    if (j - i > 1) {
      for (size_t k = i; k < j; ++k) {
        const uint64_t at = a[k] & index;
        a[k] = Word(Record(batch, static_cast<size_t>(at)), next, compare_size_, word) | at;
      }
      SortRange(batch, a + i, scratch + i, j - i, next, word);
    }
    i = j;
  }
}

Status ExternalSorter::SpillRun() {
  if (!threaded_) {
    PrepareSort(&filling_);
    Sort(&filling_);
    Status s = WriteRun(filling_);
    filling_.count = 0;
    return s;
  }
  Status s = WriteSorted();
  if (!s.ok()) return s;
  std::swap(filling_, sorting_);
  filling_.count = 0;
  PrepareSort(&sorting_);
  try {
    worker_ = std::thread([this] { Sort(&sorting_); });
  } catch (const std::system_error&) {
    Sort(&sorting_);  // no thread to be had: sorted here, written as ever
  }
  return Status::OK();
}

Status ExternalSorter::WriteSorted() {
  if (worker_.joinable()) worker_.join();
  if (sorting_.count == 0) return Status::OK();
  Status s = WriteRun(sorting_);
  sorting_.count = 0;
  return s;
}

Status ExternalSorter::WriteRun(const Batch& batch) {
  auto run = std::make_unique<Run>();
  run->path = temp_prefix_ + std::to_string(runs_.size());
  Status s = Env::Current()->OpenFile(run->path, OpenMode::kCreate, &run->file);
  if (!s.ok()) return s;
  runs_.push_back(std::move(run));
  Run& r = *runs_.back();
  r.shared = batch.shared;
  constexpr size_t kChunk = 1 << 20;
  const size_t chunk = std::max(kChunk / record_size_, size_t{1}) * record_size_;
  if (run_buf_ == nullptr) run_buf_ = Take(chunk);
  char* out = run_buf_.get();
  size_t filled = 0;
  uint64_t pos = 0;
  // The records are gathered in sorted order from all over the batch: each
  // is asked for some records ahead, so few gathers wait for memory.
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < batch.sorted; ++i) {
    if (i + kAhead < batch.sorted) __builtin_prefetch(Record(batch, batch.Index(i + kAhead)));
    std::memcpy(out + filled, Record(batch, batch.Index(i)), record_size_);
    filled += record_size_;
    if (filled == chunk) {
      if (!(s = r.file->WriteAt(pos, out, filled)).ok()) return s;
      pos += filled;
      filled = 0;
    }
  }
  if (filled > 0 && !(s = r.file->WriteAt(pos, out, filled)).ok()) return s;
  r.records = batch.sorted;
  return Status::OK();
}

Status ExternalSorter::Finish() {
  finished_ = true;
  if (worker_.joinable()) worker_.join();
  PrepareSort(&filling_);
  Sort(&filling_);
  // Both batches in memory: Next merges them, nothing is written.
  if (runs_.empty()) return Status::OK();
  Status s;
  if (sorting_.count > 0) s = WriteRun(sorting_);
  if (s.ok() && filling_.count > 0) s = WriteRun(filling_);
  // The merge has its own buffers: the batches' memory goes.
  filling_ = Batch();
  sorting_ = Batch();
  run_buf_.reset();
  return s;
}

bool ExternalSorter::After(const char* x, uint64_t x_head, size_t a, size_t b) const {
  const Run& y = *runs_[b];
  if (x_head != y.head) return x_head > y.head;
  for (size_t at = merge_from_ + 8; at < compare_size_; at += 8) {
    const uint64_t u = Word(x, at, compare_size_, 8);
    const uint64_t v = Word(y.current, at, compare_size_, 8);
    if (u != v) return u > v;
  }
  return a > b;  // runs were written in the order their records came
}

bool ExternalSorter::RunAfter(size_t a, size_t b) const {
  return After(runs_[a]->current, runs_[a]->head, a, b);
}

uint64_t ExternalSorter::Head(const char* record) const {
  return compare_size_ > 0 ? Word(record, merge_from_, compare_size_, 8) : 0;
}

void ExternalSorter::SetCurrent(Run* r, const char* record) const {
  r->current = record;
  r->head = Head(record);
}

Status ExternalSorter::Refill(Run* r) {
  const uint64_t left = r->records - r->read_records;
  const size_t want =
      std::max<size_t>(1, std::min<uint64_t>(r->buf_capacity / record_size_, left)) * record_size_;
  size_t got = 0;
  Status s = r->file->ReadAt(r->file_pos, want, r->buf.get(), &got);
  if (!s.ok()) return s;
  if (got != want) return Status::IOError("sort run cut short: " + r->path);
  r->file_pos += want;
  r->buf_size = want;
  r->buf_pos = 0;
  SetCurrent(r, r->buf.get());
  ++r->read_records;
  return Status::OK();
}

Status ExternalSorter::Rewind() {
  memory_pos_ = sorted_pos_ = 0;
  advance_top_ = false;
  if (runs_.empty()) return Status::OK();
  size_t per_run = std::max<size_t>(record_size_ * 16, budget_ / (2 * runs_.size()));
  per_run -= per_run % record_size_;
  heap_.clear();
  for (size_t i = 0; i < runs_.size(); ++i) {
    Run& r = *runs_[i];
    r.read_records = 0;
    r.file_pos = 0;
    r.current = nullptr;
    if (r.buf_capacity != per_run) {
      r.buf = Take(per_run + kSlack);
      r.buf_capacity = per_run;
    }
    if (r.records == 0) continue;
    // Primed with its first records.
    Status s = Refill(&r);
    if (!s.ok()) return s;
    heap_.push_back(i);
  }
  // Bytes that every record of every run begins with alike decide nothing:
  // the merge compares from the first byte after them. Each run's records
  // share their batch's bytes with its first record, and the first records
  // of the runs share them with one another.
  if (!heap_.empty() && compare_size_ > 0) {
    size_t from = compare_size_;
    for (size_t i : heap_) from = std::min(from, runs_[i]->shared);
    const char* first = runs_[heap_.front()]->current;
    for (size_t i : heap_) from = SharedBytes(first, runs_[i]->current, from);
    merge_from_ = std::min(from, compare_size_ - 1);
    for (size_t i : heap_) runs_[i]->head = Head(runs_[i]->current);
  }
  std::make_heap(heap_.begin(), heap_.end(), [this](size_t a, size_t b) { return RunAfter(a, b); });
  HeapChanged();
  return Status::OK();
}

Status ExternalSorter::Next(const char** record) {
  *record = nullptr;
  if (runs_.empty()) {
    const char* a = nullptr;
    const char* b = nullptr;
    if (sorted_pos_ < sorting_.sorted) a = Record(sorting_, sorting_.Index(sorted_pos_));
    if (memory_pos_ < filling_.sorted) b = Record(filling_, filling_.Index(memory_pos_));
    if (a != nullptr && (b == nullptr || std::memcmp(a, b, compare_size_) <= 0)) {
      *record = a;
      ++sorted_pos_;
    } else if (b != nullptr) {
      *record = b;
      ++memory_pos_;
    }
    return Status::OK();
  }
  if (advance_top_) {
    // The record handed out last is done with: its run moves on, and down
    // the heap as far as its next record goes.
    advance_top_ = false;
    Run& r = *runs_[heap_.front()];
    if (r.read_records < r.records) {
      r.buf_pos += record_size_;
      if (r.buf_pos >= r.buf_size) {
        Status s = Refill(&r);
        if (!s.ok()) return s;
        clear_to_ = 0;
        Reorder();
      } else if (r.buf_pos < clear_to_) {
        // Compared with nothing: its head is set when it leaves the clear part.
        r.current = r.buf.get() + r.buf_pos;
        ++r.read_records;
      } else {
        SetCurrent(&r, r.buf.get() + r.buf_pos);
        ++r.read_records;
        Reorder();
      }
    } else {
      r.current = nullptr;
      std::pop_heap(heap_.begin(), heap_.end(),
                    [this](size_t a, size_t b) { return RunAfter(a, b); });
      heap_.pop_back();
      HeapChanged();
    }
  }
  if (heap_.empty()) return Status::OK();
  *record = runs_[heap_.front()]->current;
  advance_top_ = true;
  return Status::OK();
}

void ExternalSorter::HeapChanged() {
  runner_up_ = RunnerUp();
  clear_to_ = 0;
  streak_ = 0;
}

size_t ExternalSorter::RunnerUp() const {
  if (heap_.size() < 2) return 0;
  return heap_.size() > 2 && RunAfter(heap_[1], heap_[2]) ? 2 : 1;
}

void ExternalSorter::Reorder() {
  const Run& top = *runs_[heap_.front()];
  if (heap_.size() == 1) {
    clear_to_ = top.buf_size;
    return;
  }
  if (RunAfter(heap_[0], heap_[runner_up_])) {
    // The runner-up is the least of the rest: it takes the top, and the
    // old top goes down its side.
    std::swap(heap_[0], heap_[runner_up_]);
    SiftDown(runner_up_);
    HeapChanged();
    return;
  }
  // A run that keeps the top is often ahead of the others for long (keys
  // added in order): a record further on that still comes first clears
  // every record before it, which then need no comparison. The distance
  // doubles while that holds.
  constexpr int kStreak = 4;
  if (++streak_ < kStreak) return;
  const size_t ahead = (size_t{1} << std::min(streak_, 24)) * record_size_;
  const size_t probe = std::min(top.buf_pos + ahead, top.buf_size - record_size_);
  const char* x = top.buf.get() + probe;
  if (After(x, Head(x), heap_[0], heap_[runner_up_])) {
    streak_ = kStreak - 1;  // nearer next time
  } else {
    clear_to_ = probe + record_size_;
  }
}

void ExternalSorter::SiftDown(size_t i) {
  const size_t n = heap_.size();
  for (;;) {
    size_t least = 2 * i + 1;
    if (least >= n) return;
    if (least + 1 < n && RunAfter(heap_[least], heap_[least + 1])) ++least;
    if (!RunAfter(heap_[i], heap_[least])) return;
    std::swap(heap_[i], heap_[least]);
    i = least;
  }
}

}  // namespace dbup::xbase
