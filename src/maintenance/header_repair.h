// Brings a table file's header record count and end-of-file marker into line
// with the file's actual size, before the engine opens it for a reindex.
//
// Works on the raw bytes through Env::Current(), outside the engine. A file
// that is not a table (its version, header length, field descriptors and
// record length do not agree), or that the header cannot describe (12 bytes
// or less, a count with its top bit set), is left unchanged.
#pragma once

#include <string>

namespace dbup::maintenance {

// Returns false when an I/O failure, an overflow or a file that is no table
// stopped the repair; changes made before the failure stay. Callers reindex
// the table whatever the result.
bool RepairTableHeader(const std::string& path);

}  // namespace dbup::maintenance
