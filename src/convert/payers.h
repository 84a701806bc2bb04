// The payer and coordination-of-benefits translation of step Update0168.
//
// Older professional claim payer rows (bscpayer) carried up to three prior
// authorizations with their types, four adjudicated amounts and a Medicare
// secondary payer (MSP) type. The new structure keeps the authorizations as
// "MSCP" rows of bsrecid, the amounts as claim-level rows of bscob in the
// form of the X12 837 AMT and CAS segments, and the MSP type as the
// insurance type of the payer that follows the one that carried it.
//
// The translation reads the old bscpayer and the old bsclaim (the backup that
// still has the referring provider's name) in the old directory, and writes
// into the new bscpayer, bsrecid and bscob of the new directory, which the
// common field copy has filled already. Rows already there are never
// changed or deleted, and amounts and authorizations already there are not
// written twice.
#pragma once

#include <string>
#include <string_view>

#include "engine/e4api.h"

namespace dbup::convert {

// False when a table, index, tag or field it needs is missing, when
// positioning, a skip, a seek, the lock of a payer row, storing it, the
// append or write of any row, or a reindex fails. Throws
// std::invalid_argument when a payer with an authorization has a payer
// sequence that is not a whole number. Writes no message; closes every table
// and resets the session's error code on every path.
bool Translate0168(Code4* session, const std::string& old_dir, const std::string& new_dir);

// The payer sequence as the number an authorization row carries ("01" is
// 1); throws std::invalid_argument when the text is no whole number.
int PayerSequenceNumber(std::string_view sequence);

}  // namespace dbup::convert
