// Source values for the patient, provider, submitter and claim day count
// translations, laid over a generated record so that every branch of their
// rules is reached in every installation, whatever the seed.
#pragma once

#include <cstdint>

#include "platform/status.h"
#include "structure_history.h"
#include "xbase/table.h"

namespace dbup::fixture {

// Sets the fields these translations read in the current record of a
// patient, bcprov, submit, bcclaim or bcccodes table (row counts from 0,
// claim and line as the record got them); other tables are left alone.
Status SetPartyAndDayValues(xbase::Table& table, const TableStructure& s, int row, int claim,
                            int line, uint64_t seed);

}  // namespace dbup::fixture
