#include "convert/translation.h"

#include <array>

#include "convert/claim_identifiers.h"
#include "convert/claim_names.h"
#include "convert/payers.h"
#include "convert/service_lines.h"

namespace dbup::convert {

namespace {

struct RebuiltTables {
  TranslationFunction translation;
  std::array<const char*, 4> tables;  // null ends the list
};

// Claim tables such as bsclaim are left out: the translations seek in them,
// or change their rows in place.
constexpr RebuiltTables kRebuiltTables[] = {
    {Translate0107, {"bcrecid"}},
    {Translate0115, {"bsrecid"}},
    {Translate0116, {"bsrecid"}},
    {Translate0117, {"bsrecid"}},
    {Translate0167, {"bsrecnm", "bsrecrn", "bsrecid"}},
    {Translate0168, {"bscob", "bsrecid"}},
    {Translate0169, {"bsrecnm", "bsrecrn", "bsrecid", "bscob"}},
};

}  // namespace

bool RebuildsIndexItself(TranslationFunction translation, std::string_view table) {
  for (const RebuiltTables& entry : kRebuiltTables) {
    if (entry.translation != translation) continue;
    for (const char* rebuilt : entry.tables) {
      if (rebuilt != nullptr && rebuilt == table) return true;
    }
    return false;
  }
  return false;
}

bool TranslationNotBuilt(Code4*, const std::string&, const std::string&) {
  return false;
}

}  // namespace dbup::convert
