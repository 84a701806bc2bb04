// Removes the temporary files a rebuild of a table's production index leaves
// when it is cut off between writing the new index and moving it into place.
//
// A rebuild writes X.MDX into X.MDX + kDurableTempSuffix beside the old one;
// a crash before the rename leaves that file, which no program reads. Only a
// file named after a table in the same folder is taken, so nothing a user
// saved there under a similar name is touched.
#pragma once

#include <string>

namespace dbup::maintenance {

// Removes every "<table>.MDX" + kDurableTempSuffix that lies beside
// "<table>.DBF" in data_dir and in each of its archive folders, names
// compared as Windows does, without regard to case. Best effort: a file that cannot be listed or
// removed is left, and the next rebuild of its table replaces it anyway.
void RemoveIndexLeftovers(const std::string& data_dir);

}  // namespace dbup::maintenance
