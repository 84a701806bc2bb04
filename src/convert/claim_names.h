// The professional claim name and reference translation of Update0167: the
// referring provider's name, the paperwork indicator and the extra provider
// identifier that an old professional claim record carried in fields of its
// own become rows of the per-claim tables bsrecnm ("REFC"), bsrecrn ("PWC",
// an X12 837 PWK segment) and bsrecid ("FACC" or "MSCP").
#pragma once

#include <string>
#include <string_view>

#include "engine/e4api.h"

namespace dbup::convert {

// The PWK report type code of the host's one-character paperwork type
// (C_DOCTYPE, trimmed); "" for any other text, which writes no paperwork row.
const char* PaperworkReportType(std::string_view doc_type);

// The PWK transmission code of the host's one-character indicator
// (C_DOCIND, trimmed); "AA" for any other text, empty included.
const char* PaperworkTransmission(std::string_view doc_ind);

// Reads old_dir/bsclaim and appends to new_dir/bsrecnm, bsrecrn and bsrecid
// (filled by the common field copy) the rows each live claim lacks; rows
// already there are never changed. Then reindexes the three. False, writing
// no message, when a table or index cannot be opened or positioned, a new
// table lacks a field it writes, a skip, seek, append or write fails, or a
// reindex fails.
bool Translate0167(Code4* session, const std::string& old_dir, const std::string& new_dir);

}  // namespace dbup::convert
