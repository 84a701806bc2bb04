// ExternalSorter: sorts fixed-size byte records by their first `compare_size`
// bytes (memcmp order) within a memory budget. Beyond the budget, sorted
// runs go to temporary files through the Env and are merged on reading.
// Temporary files are removed when the sorter goes away.
//
// With two threads, records fill one batch while a second thread sorts the
// batch filled before it; each batch then has half the budget, so the memory
// bound stays. Only the sorting moves off the calling thread: every file
// operation stays on it, in an order that does not depend on timing. The
// records come out the same either way. A sorter is used from one thread.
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
  // Ends adding; then Rewind and Next give the records in order (Rewind may
  // be called again for another pass).
  Status Finish();
  Status Rewind();
  // *record is null at the end; it stays valid until the next call.
  Status Next(const char** record);

  uint64_t count() const { return count_; }
  size_t run_count() const { return runs_.size(); }

 private:
  struct Run;
  struct Slot {
    uint64_t prefix;  // the first 8 compared bytes, big-endian, for a fast first test
    uint32_t index;
  };
  // Records as added and, once sorted, their order.
  struct Batch {
    std::string records;
    std::vector<Slot> order;
  };
  void Sort(Batch* batch) const;
  // Sorts the filled batch into a run, on the second thread when there is one.
  Status SpillRun();
  // Waits for the batch the second thread sorts and writes it as a run.
  Status WriteSorted();
  Status WriteRun(const Batch& batch);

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
  std::string last_;          // the record handed out by Next from a run
  bool finished_ = false;
};

}  // namespace dbup::xbase
