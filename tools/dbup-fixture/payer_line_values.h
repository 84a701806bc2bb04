// Source values for the payer and service line translations, laid over a
// generated record so that every branch of their rules is reached in every
// installation, whatever the seed: payers "01" to "03" and two of one
// sequence on a claim, Medicare and other lines of business with MSP types,
// authorizations with and without types, amounts; line provider names,
// narratives of every shape, references and adjustments; and rows of the
// per-claim tables that those translations must find already there.
#pragma once

#include "platform/status.h"
#include "structure_history.h"
#include "xbase/table.h"

namespace dbup::fixture {

// Sets the fields these translations read in the current record of a
// bscpayer, bslinesa, bsrecid, bsrecnm, bsrecrn or bscob table (claim and
// line as the record got them); a field the table's structure lacks is
// skipped, other tables are left alone.
Status SetPayerAndLineValues(xbase::Table& table, const TableStructure& s, int claim, int line);

}  // namespace dbup::fixture
