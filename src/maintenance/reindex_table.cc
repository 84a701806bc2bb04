/*
 * Rebuilds one table's production index inside the caller's session: it opens the .DBF, attaches
 * its .MDX, reindexes, then closes to write the result.
 */
#include "maintenance/reindex_table.h"

#include "engine/guards.h"

namespace dbup::maintenance {

bool ReindexTable(Code4* session, const std::string& dir, const std::string& name,
                  std::string* detail) {
  engine::TableGuard t(session);
  if (!t.Open(dir + name + ".DBF")) {
    *detail = "Unable to open database file.";
    return false;
  }
  if (!t.OpenIndex(dir + name + ".MDX")) {
    *detail = "Unable to open index file.";
    return false;
  }
  int rc = d4reindex(t.table());
  // The close writes what the rebuild left in memory.
  if (rc == 0) rc = t.Close();
  // A failed reindex or close gets its text from the session; a null text leaves *detail empty.
  if (rc != 0) {
    const char* text = error4text(session, rc);
    *detail = text != nullptr ? text : "";
    return false;
  }
  return true;
}

}  // namespace dbup::maintenance
