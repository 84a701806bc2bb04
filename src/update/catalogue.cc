/*
 * Keeps every update step as one row of a constant table, together with small lookups over that
 * table. FindStep finds a row by its number with a binary search, so the rows of kSteps must stay
 * in ascending order of number. StepName builds a step's display name from its number. Extensions
 * gives the file extensions of a row's file set, in the order in which they are handled.
 * StepIsRunnable and TableList read the translation columns and the table list of one row. A row's
 * table list ends at its first null entry.
 */
#include "update/catalogue.h"

#include <algorithm>

#include "convert/attachment_narratives.h"
#include "convert/claim_codes.h"
#include "convert/claim_identifiers.h"
#include "convert/claim_names.h"
#include "convert/patient_provider_submitter.h"
#include "convert/payers.h"
#include "convert/service_lines.h"
#include "convert/translation.h"

namespace dbup::update {
namespace {

using enum TestKind;
using enum FileSet;
using enum Form;

// Named true values for the boolean columns, so that a true in a row shows which column it sets;
// false is written plainly. In the table, kOpt appears only on rows whose main table is optional
// for the data directory, such as the eligibility request tables at 134 and 135.
constexpr bool kOpt = true;     // optional table
// In the table this is set from step 153 upwards, on rows 153 to 179 and on 192, 198 and 199.
constexpr bool kLoc = true;     // locate check
// In the table this is set only on rows 158 and 173. Both rows test that NM_LNAME is narrower than
// 60, and both are optional.
constexpr bool kDdOnly = true;  // test on the data directory only
// In the table this is set only on rows for bsattach (120, 165, 179) and bscpymnt (123, 185).
constexpr bool kStops = true;   // rollback stops at a missing backup
// In the table this is set only on rows that also name a translation routine: 107, 115, 116, 117,
// 167, 168 and 169.
constexpr bool kOwnIdx = true;  // translation rebuilds the other tables' indexes
constexpr convert::TranslationFunction kNotBuilt = convert::TranslationNotBuilt;

// Columns: step, clone folder, tables, files, test, field or tag, threshold,
// optional, form, folders holding, locate check, test on data directory
// only, rollback stops at a missing backup, translation and its routine,
// whether that routine rebuilds the indexes of the tables after the first.
// clang-format off
constexpr StepRow kSteps[] = {
  {92,  "updt0036", {"submit"},   kDbfMdx,    kFieldMissing, "S_SPLT837",  0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {94,  "updt0037", {"bcprov"},   kDbfDbtMdx, kFieldMissing, "P_PLMATCH",  0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {95,  "updt0037", {"bsprov"},   kDbfDbtMdx, kFieldMissing, "P_PLMATCH",  0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {100, "updt0039", {"bccpayer"}, kDbfMdx,    kFieldMissing, "CP_ICNTRY",  0, false, kAllFolders, "bccpayer", false, false, false, nullptr, nullptr, false},
  {102, "updt0039", {"bscpayer"}, kDbfMdx,    kFieldMissing, "CP_ICNTRY",  0, false, kAllFolders, "bscpayer", false, false, false, nullptr, nullptr, false},
  {104, "updt0039", {"submit"},   kDbfMdx,    kFieldMissing, "S_PROVBRK",  0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {105, "updt0040", {"bcprov"},   kDbfDbtMdx, kFieldMissing, "P_NPI",      0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {106, "updt0040", {"bcrecid", "bcrecnm"}, kDbfMdx, kNone, nullptr,     0, false, kAddIfMissing, "bcclaim", false, false, false, nullptr, nullptr, false},
  {107, "updt0040", {"bcclaim", "bcrecid"}, kDbfOptionalDbtMdx, kFieldPresent, "C_ATTEND", 0, false, kMarked, "bcclaim", false, false, false, "Translate0107", convert::Translate0107, kOwnIdx},
  {110, "updt0041", {"upin"},     kDbfMdx,    kWidthBelow,   "UPIN",      30, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {111, "updt0041", {"facility"}, kDbfMdx,    kWidthBelow,   "FAC_ID",    30, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {112, "updt0041", {"bsprov"},   kDbfDbtMdx, kFieldMissing, "P_NPI",      0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {113, "updt0041", {"bsrecid", "bsrecnm"}, kDbfMdx, kNone, nullptr,     0, false, kAddIfMissing, "bsclaim", false, false, false, nullptr, nullptr, false},
  {114, "updt0041", {"bsroster"}, kDbfMdx,    kFieldMissing, "R_REFNPI",   0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {115, "updt0041", {"bsclaim", "bsrecid"}, kDbfOptionalDbtMdx, kFieldPresent, "C_REFUPIN", 0, false, kMarked, "bsclaim", false, false, false, "Translate0115", convert::Translate0115, kOwnIdx},
  {116, "updt0041", {"bslines", "bsrecid"}, kDbfMdx, kFieldPresent, "L_PURSVCID", 0, false, kMarked, "bsclaim", false, false, false, "Translate0116", convert::Translate0116, kOwnIdx},
  {117, "updt0041", {"bslinesa", "bsrecid"}, kDbfOptionalDbtMdx, kFieldMissing, "LA_SUPLSZ", 0, false, kMarked, "bsclaim", false, false, false, "Translate0117", convert::Translate0117, kOwnIdx},
  {119, "updt0043", {"submit"},   kDbfMdx,    kFieldMissing, "S_270ISA05", 0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {120, "updt0043", {"bsattach"}, kDbfOptionalDbtMdx, kNoDecimals, "A_HGBRSLT", 0, false, kMarked, "bsattach", false, false, kStops, nullptr, nullptr, false},
  {121, "updt0044", {"patient"},  kDbfDbtMdx, kFieldPresent, "PT_MSA",     0, false, kPlain, nullptr, false, false, false, "Translate0121", convert::Translate0121, false},
  {123, "updt0045", {"bscpymnt"}, kDbfDbtMdx, kWidthBelow,   "CY_DISUNIT", 9, false, kMarked, "bscpymnt", false, false, kStops, nullptr, nullptr, false},
  {126, "updt0045", {"bclines"},  kDbfMdx,    kDecimalsBelow, "L_NDCCOST", 3, false, kMarked, "bclines", false, false, false, nullptr, nullptr, false},
  {127, "updt0046", {"submit"},   kDbfMdx,    kFieldMissing, "S_NOLEGBP",  0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {131, "updt0047", {"bsattchd"}, kDbfOptionalDbtMdx, kFieldMissing, "D_RAL20N02", 0, false, kMarked, "bsclaim", false, false, false, nullptr, nullptr, false},
  {132, "updt0047", {"patient"},  kDbfDbtMdx, kWidthBelow,   "PT_L_NAME", 35, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {133, "updt0048", {"upin"},     kDbfMdx,    kTagMissing,   "BYNPI",      0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {134, "updt0049", {"bcelgrq"},  kDbfMdx,    kFieldMissing, "E_SVTYPE",   0, kOpt,  kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {135, "updt0049", {"bselgrq"},  kDbfMdx,    kFieldMissing, "E_SVTYPE",   0, kOpt,  kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {136, "updt0050", {"bcclaim"},  kDbfOptionalDbtMdx, kFieldMissing, "C_BILLNPI", 0, false, kMarked, "bcclaim", false, false, false, nullptr, nullptr, false},
  {137, "updt0050", {"bccpayer"}, kDbfOptionalDbtMdx, kFieldMissing, "CP_PROVNPI", 0, false, kMarked, "bcclaim", false, false, false, nullptr, nullptr, false},
  {138, "updt0050", {"bsclaim"},  kDbfDbtMdx, kFieldMissing, "C_BILLNPI",  0, false, kMarked, "bsclaim", false, false, false, nullptr, nullptr, false},
  {139, "updt0051", {"bcprov"},   kDbfDbtMdx, kFieldMissing, "P_FORCLEG",  0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {140, "updt0051", {"bsprov"},   kDbfDbtMdx, kFieldMissing, "P_FORCLEG",  0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {141, "updt0052", {"careason"}, kDbfMdx,    kFieldMissing, "CARC_EFFDT", 0, kOpt,  kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {142, "updt0052", {"respcode"}, kDbfMdx,    kFieldMissing, "SRC_EFFDT",  0, kOpt,  kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {143, "updt0053", {"bcelgrq"},  kDbfMdx,    kFieldMissing, "E_FACTYPE",  0, kOpt,  kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {144, "updt0053", {"bselgrq"},  kDbfMdx,    kFieldMissing, "E_FACTYPE",  0, kOpt,  kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {145, "updt0054", {"bcclaim"},  kDbfOptionalDbtMdx, kFieldMissing, "C_POATYPE", 0, false, kMarked, "bcclaim", false, false, false, nullptr, nullptr, false},
  {146, "updt0055", {"submit"},   kDbfMdx,    kFieldMissing, "S_ORDPRIM",  0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {147, "updt0056", {"bcprov"},   kDbfDbtMdx, kFieldMissing, "P_POAREQD",  0, false, kPlain, nullptr, false, false, false, "Translate0147", convert::Translate0147Step, false},
  {148, "updt0057", {"bcclaim"},  kDbfOptionalDbtMdx, kFieldMissing, "C_NPIEXPT", 0, false, kMarked, "bcclaim", false, false, false, nullptr, nullptr, false},
  {150, "updt0058", {"taxonomy"}, kDbfMdx,    kFieldMissing, "TX_EFFDT",   0, kOpt,  kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {151, "updt0058", {"remitrem"}, kDbfMdxDbt, kFieldMissing, "RARC_EFFDT", 0, kOpt,  kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {153, "updt0060", {"bcclaim", "bcccodes"}, kDbfOptionalDbtMdx, kFieldMissing, "C_ODIAG18", 0, false, kMarked, "bcclaim", kLoc, false, false, "Translate0153", convert::Translate0153, false},
  {154, "updt0060", {"bccpayer"}, kDbfOptionalDbtMdx, kFieldPresent, "CP_EADDR", 0, false, kMarked, "bcclaim", kLoc, false, false, nullptr, nullptr, false},
  {155, "updt0060", {"bclines"},  kDbfMdx,    kFieldMissing, "L_PROCDSC",  0, false, kMarked, "bclines", kLoc, false, false, nullptr, nullptr, false},
  {156, "updt0060", {"bclinesc"}, kDbfMdx,    kFieldMissing, "LC_PATOWED", 0, false, kMarked, "bclinesc", kLoc, false, false, nullptr, nullptr, false},
  {157, "updt0060", {"bcrecid"},  kDbfMdx,    kFieldMissing, "ID_PAYID",   0, kOpt,  kMarked, "bcrecid", kLoc, false, false, nullptr, nullptr, false},
  {158, "updt0060", {"bcrecnm"},  kDbfMdx,    kWidthBelow,   "NM_LNAME",  60, kOpt,  kMarked, "bcrecnm", kLoc, kDdOnly, false, nullptr, nullptr, false},
  {159, "updt0060", {"bcprov"},   kDbfDbtMdx, kFieldMissing, "P_EMAIL",    0, false, kPlain, nullptr, kLoc, false, false, nullptr, nullptr, false},
  {160, "updt0060", {"facility"}, kDbfMdx,    kWidthBelow,   "FAC_ID",    50, false, kPlain, nullptr, kLoc, false, false, nullptr, nullptr, false},
  {161, "updt0060", {"patient"},  kDbfDbtMdx, kWidthBelow,   "PT_L_NAME", 60, false, kPlain, nullptr, kLoc, false, false, nullptr, nullptr, false},
  {162, "updt0060", {"payer"},    kDbfMdx,    kWidthBelow,   "PAYFULDESC", 60, false, kPlain, nullptr, kLoc, false, false, nullptr, nullptr, false},
  {163, "updt0060", {"submit"},   kDbfMdx,    kFieldMissing, "S_DELREPIT", 0, false, kPlain, nullptr, kLoc, false, false, "Translate0163", convert::Translate0163Step, false},
  {164, "updt0060", {"upin"},     kDbfMdx,    kWidthBelow,   "LASTNAME",  60, false, kPlain, nullptr, kLoc, false, false, nullptr, nullptr, false},
  {165, "updt0061", {"bsattach"}, kDbfOptionalDbtMdx, kFieldMissing, "A_BEDDUR", 0, false, kMarked, "bsattach", kLoc, false, kStops, "Translate0165", convert::Translate0165, false},
  {166, "updt0061", {"bsattchd"}, kDbfOptionalDbtMdx, kFieldMissing, "D_ORDRSX", 0, false, kMarked, "bsclaim", kLoc, false, false, nullptr, nullptr, false},
  {167, "updt0061", {"bsclaim", "bsrecnm", "bsrecrn", "bsrecid"}, kDbfOptionalDbtMdx, kFieldMissing, "C_HRVSDATE", 0, false, kMarked, "bsclaim", kLoc, false, false, "Translate0167", convert::Translate0167, kOwnIdx},
  {168, "updt0061", {"bscpayer", "bsrecid", "bscob"}, kDbfOptionalDbtMdx, kFieldMissing, "CP_ICNTACT", 0, false, kMarked, "bsclaim", kLoc, false, false, "Translate0168", convert::Translate0168, kOwnIdx},
  {169, "updt0061", {"bslinesa", "bsrecnm", "bsrecrn", "bsrecid", "bscob"}, kDbfOptionalDbtMdx, kFieldMissing, "LA_SCRPTYP", 0, false, kMarked, "bslinesa", kLoc, false, false, "Translate0169", convert::Translate0169, kOwnIdx},
  {170, "updt0061", {"bslines"},  kDbfMdx,    kFieldMissing, "L_PSSLNS",   0, false, kMarked, "bslines", kLoc, false, false, nullptr, nullptr, false},
  {171, "updt0061", {"bslinesc"}, kDbfMdx,    kFieldMissing, "LC_PATOWED", 0, false, kMarked, "bslinesc", kLoc, false, false, nullptr, nullptr, false},
  {172, "updt0061", {"bsrecid"},  kDbfMdx,    kFieldMissing, "ID_PAYID",   0, kOpt,  kMarked, "bsclaim", kLoc, false, false, nullptr, nullptr, false},
  {173, "updt0061", {"bsrecnm"},  kDbfMdx,    kWidthBelow,   "NM_LNAME",  60, kOpt,  kMarked, "bsclaim", kLoc, kDdOnly, false, nullptr, nullptr, false},
  {174, "updt0061", {"bsprov"},   kDbfDbtMdx, kFieldMissing, "P_EMAIL",    0, false, kPlain, nullptr, kLoc, false, false, nullptr, nullptr, false},
  {175, "updt0061", {"bsroster"}, kDbfMdx,    kWidthAtMost,  "R_REFLNAME", 35, false, kPlain, nullptr, kLoc, false, false, nullptr, nullptr, false},
  {176, "updt0061", {"bsrostln"}, kDbfMdx,    kWidthAtMost,  "RL_HIC",    25, false, kPlain, nullptr, kLoc, false, false, nullptr, nullptr, false},
  {177, "updt0062", {"bcrspns"},  kDbfMdx,    kFieldMissing, "CR_TOB",     0, kOpt,  kMarked, "bcrspns", kLoc, false, false, nullptr, nullptr, false},
  {178, "updt0062", {"bsrspns"},  kDbfMdx,    kFieldMissing, "CR_TOB",     0, kOpt,  kMarked, "bsrspns", kLoc, false, false, nullptr, nullptr, false},
  {179, "updt0063", {"bsattach"}, kDbfOptionalDbtMdx, kFieldMissing, "A_AMBDOLOC", 0, false, kMarked, "bsattach", kLoc, false, kStops, nullptr, nullptr, false},
  {181, "updt0065", {"bcclaim"},  kDbfOptionalDbtMdx, kWidthAtMost, "C_TOTUNITS", 7, false, kMarked, "bcclaim", false, false, false, nullptr, nullptr, false},
  {182, "updt0065", {"bclines"},  kDbfMdx,    kWidthAtMost,  "L_UNITS",    7, false, kMarked, "bclines", false, false, false, nullptr, nullptr, false},
  {184, "updt0065", {"bslines"},  kDbfMdx,    kDecimalsBelow, "L_UNITS",   2, false, kMarked, "bslines", false, false, false, nullptr, nullptr, false},
  {185, "updt0065", {"bscpymnt"}, kDbfDbtMdx, kWidthBelow,   "CY_DISUNIT", 10, false, kMarked, "bscpymnt", false, false, kStops, nullptr, nullptr, false},
  {187, "updt0066", {"bslinesa"}, kDbfOptionalDbtMdx, kFieldMissing, "LA_NDCTP", 0, false, kMarked, "bslinesa", false, false, false, nullptr, nullptr, false},
  {189, "updt0066", {"bcelgrql"}, kDbfMdx,    kFieldMissing, "EL_SPNDTB",  0, kOpt,  kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {191, "updt0066", {"bselgrql"}, kDbfMdx,    kFieldMissing, "EL_SPNDTB",  0, kOpt,  kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {192, "updt0067", {"submit"},   kDbfMdx,    kFieldMissing, "S_EMAIL",    0, false, kPlain, nullptr, kLoc, false, false, nullptr, nullptr, false},
  {194, "updt0068", {"bcclaim"},  kDbfOptionalDbtMdx, kFieldMissing, "C_PDIAGVS", 0, false, kMarked, "bcclaim", false, false, false, nullptr, nullptr, false},
  {195, "updt0068", {"bcelgrq"},  kDbfMdx,    kFieldMissing, "E_SBDIAGVS", 0, kOpt,  kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {196, "updt0068", {"bsclaim"},  kDbfDbtMdx, kFieldMissing, "C_DIAGVS",   0, false, kMarked, "bsclaim", false, false, false, nullptr, nullptr, false},
  {197, "updt0068", {"bselgrq"},  kDbfMdx,    kFieldMissing, "E_SBDIAGVS", 0, kOpt,  kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {198, "updt0068", {"bsrostln"}, kDbfMdx,    kFieldMissing, "RL_DIAGVS",  0, false, kPlain, nullptr, kLoc, false, false, nullptr, nullptr, false},
  {199, "updt0069", {"bsroster"}, kDbfMdx,    kFieldMissing, "R_PROCDSC",  0, false, kPlain, nullptr, kLoc, false, false, nullptr, nullptr, false},
  {200, "updt0070", {"upin"},     kDbfMdx,    kFieldMissing, "TAXONOMY",   0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {201, "updt0071", {"bsclaim"},  kDbfDbtMdx, kFieldMissing, "C_ACCDATE",  0, false, kMarked, "bsclaim", false, false, false, nullptr, nullptr, false},
  {202, "updt0072", {"isec"},     kDbfMdx,    kFieldMissing, "SEC_EMAIL",  0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
  {203, "updt0073", {"bcpoc"},    kDbfMdxDbt, kFieldMissing, "T_PDIAGVS",  0, false, kPlain, nullptr, false, false, false, nullptr, nullptr, false},
};
// clang-format on

constexpr const char* kDbfMdxExt[] = {".dbf", ".mdx"};
// Used for both kDbfDbtMdx and kDbfOptionalDbtMdx, so the optional memo is always listed. Callers
// must skip .dbt themselves where a source table has none.
constexpr const char* kDbfDbtMdxExt[] = {".dbf", ".dbt", ".mdx"};
// Same three files as the list above, but with the memo handled last. Extensions maps kDbfMdxDbt
// here; in the table that file set is used by remitrem (151) and bcpoc (203).
constexpr const char* kDbfMdxDbtExt[] = {".dbf", ".mdx", ".dbt"};

}  // namespace

// Counts the leading non-null entries of tables and stops at the first null. Aggregate
// initialisation leaves the unnamed entries null, so {"bcclaim", "bcrecid"} gives 2 and the five
// tables of step 169 give 5, the full kMaxStepTables. A null first entry gives 0, and main_table()
// would then be null.
size_t StepRow::table_count() const {
  size_t n = 0;
  while (n < tables.size() && tables[n] != nullptr) ++n;
  return n;
}

// The span views the static table, so it stays valid for the whole run. Its order is ascending by
// number, which is the order the chain walks.
std::span<const StepRow> Catalogue() {
  return kSteps;
}

// lower_bound returns the first row whose number is not below the one asked for. This works only
// because kSteps is sorted by number; an unsorted insertion would make lookups miss. For example,
// 92 lands on the first row. 93 lands on row 94, whose number differs, so the result is null. 204
// runs past the end and is also null.
const StepRow* FindStep(int number) {
  auto it = std::lower_bound(std::begin(kSteps), std::end(kSteps), number,
                             [](const StepRow& row, int n) { return row.number < n; });
  // Both checks are needed: the past-the-end iterator cannot be dereferenced, and a lower_bound
  // hit may be the next higher step rather than the one asked for.
  if (it == std::end(kSteps) || it->number != number) return nullptr;
  return &*it;
}

// Zero-pads the decimal number to at least four digits. For example, 92 becomes "0092" and then
// "Update0092", and 203 becomes "Update0203". Numbers with four or more digits are used unchanged.
std::string StepName(int number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return "Update" + digits;
}

// kDbfMdx and kDbfMdxDbt return their own lists. kDbfDbtMdx and kDbfOptionalDbtMdx leave the
// switch and share the three-file .dbf .dbt .mdx list. The return after the switch also covers any
// value the switch does not name, so every path returns a list.
std::span<const char* const> Extensions(FileSet files) {
  switch (files) {
    case FileSet::kDbfMdx:
      return kDbfMdxExt;
    case FileSet::kDbfMdxDbt:
      return kDbfMdxDbtExt;
    case FileSet::kDbfDbtMdx:
    case FileSet::kDbfOptionalDbtMdx:
      break;
  }
  return kDbfDbtMdxExt;
}

// A step with no translation name needs no routine and is always runnable. A step that names a
// translation is runnable only when its routine is set and is not convert::TranslationNotBuilt.
// For example, row 120 has no translation and is runnable. A row with a translation name but a
// null routine is not runnable.
bool StepIsRunnable(const StepRow& row) {
  return row.translation == nullptr ||
         (row.translate != nullptr && row.translate != convert::TranslationNotBuilt);
}

// Joins the first table_count() entries, so the null entries at the end are never appended. For
// example, step 168 gives "bscpayer, bsrecid, bscob". A row with a null first entry gives an empty
// string.
std::string TableList(const StepRow& row) {
  std::string out;
  for (size_t i = 0; i < row.table_count(); ++i) {
    if (i > 0) out += ", ";
    out += row.tables[i];
  }
  return out;
}

}  // namespace dbup::update
