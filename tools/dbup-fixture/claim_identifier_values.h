// Provider identifiers in the generated claim and service line tables, in
// every shape the relocation of identifiers into the record identifier
// tables must handle.
#pragma once

#include <functional>

#include "platform/status.h"
#include "xbase/table.h"

namespace dbup::fixture {

// Draws a number below n from the table's generator.
using Draw = std::function<int(int n)>;

// Overwrites, in the current record of bcclaim, bsclaim, bslines or
// bslinesa (row: its 0-based number), those identifier, qualifier and
// physician name fields that the table's structure has. Institutional
// claims cycle through the eight combinations of filled and empty
// operating, first and second other physician by row. Other tables are
// left alone.
Status FillClaimIdentifiers(xbase::Table& table, const std::string& name, int row,
                            const Draw& below);

}  // namespace dbup::fixture
