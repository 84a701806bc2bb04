// ExternalSorter: sorts fixed-size byte records by their first `compare_size`
// bytes (memcmp order) within a memory budget. Beyond the budget, sorted
// runs go to temporary files through the Env and are merged on reading.
// Temporary files are removed when the sorter goes away.
//
// With two threads, records fill one batch while a second thread sorts the
// batch filled before it; each batch then has half the budget, so the memory
// bound stays. Only the sorting moves off the calling thread: every file
// operation stays on it, in an order that does not depend on timing. The
// records come out the same either way, those with equal compared bytes in
// the order they were added. A sorter is used from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"

namespace dbup::xbase {

// What an index rebuild sorts its keys in, all of its tags together.
inline constexpr size_t kRebuildMemoryBudget = size_t{16} << 20;

class ExternalSorter {
 public:
  // Temporary files are named temp_prefix + a run number. `threads`: 1, or
  // 2 to sort on a second thread while records are added.
  ExternalSorter(std::string temp_prefix, size_t record_size, size_t compare_size,
                 size_t memory_budget, int threads = 1);
  ~ExternalSorter();
  ExternalSorter(const ExternalSorter&) = delete;
  ExternalSorter& operator=(const ExternalSorter&) = delete;

  // 2 where the machine has two cores or more, else 1.
  static int DefaultThreads();

  Status Add(const char* record);
  // The same in two steps, for a caller that builds the record in place:
  // Emplace gives room for record_size bytes, Added takes them.
  char* Emplace();
  Status Added();
  // Ends adding; then Rewind and Next give the records in order (Rewind may
  // be called again for another pass).
  Status Finish();
  Status Rewind();
  // *record is null at the end; it stays valid until the next call.
  Status Next(const char** record);

  uint64_t count() const { return count_; }
  size_t run_count() const { return runs_.size(); }

  // Sorters keep the memory of those before them for the next (see the
  // .cc); this frees it as soon as no sorter uses it. Called at the end of
  // a job.
  static void ReleaseKeptMemory();

 private:
  struct Run;
  // Memory from what the sorters keep where it fits, else from the heap.
  struct GiveBack {
    void operator()(char* p) const;
  };
  using Memory = std::unique_ptr<char[], GiveBack>;
  static Memory Take(size_t bytes);
  // Records as added and, once sorted, their order: a slot holds some of a
  // record's bytes above its index (the low index_bits). Sorting takes two
  // slots of 8 bytes a record, the second half as scratch; the budget
  // counts them with the record.
  struct Batch {
    Memory records;  // room for batch_records_, taken once
    size_t count = 0;
    Memory slot_memory;
    size_t slot_capacity = 0;
    size_t sorted = 0;  // slots in order, 0 until sorted
    size_t shared = 0;  // compared bytes all its records begin with alike (set by Sort)
    int index_bits = 0;

    uint64_t* slots() const { return reinterpret_cast<uint64_t*>(slot_memory.get()); }
    size_t Index(size_t i) const {
      return static_cast<size_t>(slots()[i] & ((uint64_t{1} << index_bits) - 1));
    }
  };
  // Makes room for sorting the records the batch holds; on the calling
  // thread, so that Sort allocates nothing.
  void PrepareSort(Batch* batch) const;
  void Sort(Batch* batch) const;
  // Sorts a[0, n), whose slots hold bytes [offset, offset + word) of their
  // records, then each range of equal slots by the bytes after those.
  void SortRange(const Batch& batch, uint64_t* a, uint64_t* scratch, size_t n, size_t offset,
                 size_t word) const;
  const char* Record(const Batch& batch, size_t i) const {
    return batch.records.get() + i * record_size_;
  }
  // Sorts the filled batch into a run, on the second thread when there is one.
  Status SpillRun();
  // Waits for the batch the second thread sorts and writes it as a run.
  Status WriteSorted();
  Status WriteRun(const Batch& batch);
  // Whether record x of run a (x_head is Head(x)) sorts after run b's
  // current record.
  bool After(const char* x, uint64_t x_head, size_t a, size_t b) const;
  // Whether run a's current record sorts after run b's.
  bool RunAfter(size_t a, size_t b) const;
  // The first 8 compared bytes of a record from merge_from_ on.
  uint64_t Head(const char* record) const;
  void SetCurrent(Run* r, const char* record) const;
  // Where in the heap the least run below the top is; 0 with one run.
  size_t RunnerUp() const;
  // After the heap's order changed: the runner-up is found again, and no
  // record of the top run is known to come first any more.
  void HeapChanged();
  // Puts the top of the heap, whose record changed, where it belongs.
  void Reorder();
  // Moves the run at heap position i down as far as its record goes.
  void SiftDown(size_t i);
  // Reads the run's next records into its buffer; the first is current.
  Status Refill(Run* r);

  std::string temp_prefix_;
  size_t record_size_;
  size_t compare_size_;
  size_t budget_;
  size_t batch_records_;  // records a batch holds
  bool threaded_;
  uint64_t count_ = 0;

  Batch filling_;
  Batch sorting_;  // being sorted on worker_
  std::thread worker_;
  // Where Next is in each batch when nothing was written.
  size_t memory_pos_ = 0;
  size_t sorted_pos_ = 0;

  std::vector<std::unique_ptr<Run>> runs_;
  std::vector<size_t> heap_;  // indices of runs, smallest current record on top
  // Whether the run on top of the heap handed out its record; it moves on
  // at the next call, so the record stays where it is until then.
  bool advance_top_ = false;
  // Compared bytes every record of every run begins with alike: the merge
  // compares the bytes after them.
  size_t merge_from_ = 0;
  size_t runner_up_ = 0;  // RunnerUp() as the heap stands
  // The top run's records before this offset in its buffer come before
  // every other run's current one, so they need no comparison.
  size_t clear_to_ = 0;
  int streak_ = 0;  // records in a row the top run kept its place
  Memory run_buf_;  // records gathered for writing a run
  bool finished_ = false;
};

}  // namespace dbup::xbase
