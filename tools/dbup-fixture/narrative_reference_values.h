// Source values for the attachment and professional claim name translations,
// laid over a generated record so that every branch of their rules is reached
// in every installation, whatever the seed. The deleted mark the generator
// set is kept.
#pragma once

#include "platform/status.h"
#include "structure_history.h"
#include "xbase/table.h"

namespace dbup::fixture {

// Attachment narratives (bsattach) and the professional claim fields that
// become name, paperwork and identifier rows (bsclaim), with rows of those
// kinds already in bsrecnm ("REFC"), bsrecrn ("PWC") and bsrecid ("FACC",
// "MSCP"). `row` is the record's number in its table from 0, `claim` its
// claim number; other tables are left alone.
Status SetNarrativeAndReferenceValues(xbase::Table& table, const TableStructure& structure, int row,
                                      int claim);

}  // namespace dbup::fixture
