/*
 * Defines the placeholder translation routine, which always fails and touches nothing.
 */
#include "convert/translation.h"

namespace dbup::convert {

bool TranslationNotBuilt(Code4*, const std::string&, const std::string&) {
  return false;
}

}  // namespace dbup::convert
