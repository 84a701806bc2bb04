// The level table: for each host version, the structure level its tables are
// at, which is where the update chain starts.
#pragma once

#include <functional>

#include "update/host_version.h"

namespace dbup::update {

struct LevelLookup {
  enum class Outcome {
    kRejected,  // the version is not one the update knows
    kNoUpdate,  // the tables already have the newest structure
    kStartAt,   // run the chain from `level`
  };
  Outcome outcome = Outcome::kRejected;
  int level = 0;
};

LevelLookup LookUpStructureLevel(const THostVersion& version);

// Every version the table answers for other than by rejection (each minor of
// a row's range, each build whose cell holds a level or "no update"), oldest
// first, with the answer. For tools and tests that must cover them all.
void ForEachKnownVersion(const std::function<void(const THostVersion&, const LevelLookup&)>& visit);

}  // namespace dbup::update
