// The special field translations that some update steps run between filling
// their new tables and putting them in place.
//
// A step's catalogue row holds a pointer to its routine. The step calls it
// with the directory holding the old tables and the directory holding the
// filled new ones (each ending in a separator): BackupDirectory and
// UpdateDirectory, followed by the archive folder, in the marked archive
// form; DataDirectory and UpdateDirectory in the plain form. A routine whose
// own arguments differ (a table name, one directory) is reached through an
// adapter of this shape in its file.
//
// A routine returns true on success and writes no message; the step reports
// false as its "Unable to translate special field values." failure and an
// exception as its unexpected exception. Every routine closes what it opened
// and leaves no session error pending, on every path.
#pragma once

#include <string>

#include "engine/e4api.h"

namespace dbup::convert {

using TranslationFunction = bool (*)(Code4* session, const std::string& old_dir,
                                     const std::string& new_dir);

// Stands in the rows whose routine this build does not have. It is never
// meant to be reached: a step whose row points here fails before it touches
// a file (see StepIsRunnable).
bool TranslationNotBuilt(Code4* session, const std::string& old_dir, const std::string& new_dir);

}  // namespace dbup::convert
