#include "narrative_reference_values.h"

#include <string>

#include "present_fields.h"

namespace dbup::fixture {
namespace {

std::string Lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "narrative line " + std::to_string(i) + "\r\n";
  return text;
}

// The old narratives: line breaks at either end and doubled, tabs, lone line
// feeds, characters above 126, nothing left after cleaning, fifty lines, one
// line of 81 characters, more than fifty lines; and a second record of the
// previous claim's line.
Status ShapeAttachment(xbase::Table& t, int row, int claim) {
  const char* kFields[] = {"A_TRIPNAR", "A_STRCNAR", "A_CHIDESC"};
  std::string texts[3];
  switch (row % 10) {
    case 0:
      texts[0] = "first line\r\nsecond line";
      texts[1] = "\r\nleading pair";
      texts[2] = "trailing pair\r\n";
      break;
    case 1:
      texts[0] = "two\r\n\r\nbreaks\tand a tab";
      texts[1] = "lone\nfeed";
      texts[2] =
          "caf\xE9 \xFC"
          "ber\x7F";
      break;
    case 2:
      texts[0] = " \r\n\t";
      texts[1] = "\r\n\r\n";
      break;
    case 3:
      texts[0] = "trip only";
      break;
    case 4:
      texts[0] = Lines(50);
      break;
    case 5:
      texts[1] = std::string(81, 'S');
      break;
    case 6:
      texts[2] = Lines(60);
      break;
    case 7:
      if (row == 0) return Status::OK();
      texts[0] = "second record of the line";
      texts[1] = "second stretcher";
      if (Status s = t.SetInt(t.FindField("CLAIM"), claim - 1); !s.ok()) return s;
      break;
    default:
      return Status::OK();  // the generated notes
  }
  for (int k = 0; k < 3; ++k) {
    if (Status s = SetIfPresent(t, kFields[k], texts[k]); !s.ok()) return s;
  }
  return Status::OK();
}

// Every paperwork type of the host and some it does not have.
constexpr const char* kDocTypes[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "L",
                                     "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W",
                                     "Y", "Z", "1", "2", "3", "K", "x", "a", ""};
constexpr const char* kDocIndicators[] = {"1", "2", "3", "L", "M", "", "X"};
constexpr const char* kPayerSequences[] = {"01", "02", "03", "2", "04", ""};

// The per-claim tables have one record a claim; their rows already there are
// chosen by claim number, avoiding those the payer and line values take
// (claim % 7 of 3 and 6 in bsrecid, 4 in bsrecnm, 1 in bsrecrn).
bool SamePaperworkThere(int claim) {
  return claim % 7 == 2 && claim / 7 % 2 == 0;
}

Status ShapeClaim(xbase::Table& t, int row, int claim) {
  const std::string number = std::to_string(row);
  Status s;
  // Organisations (no first name) and claims without a referring name.
  if (row % 4 == 0) s = SetIfPresent(t, "C_REFFNAME", "");
  if (s.ok() && row % 9 == 0) s = SetIfPresent(t, "C_REFLNAME", "");
  if (!s.ok()) return s;
  // Paperwork the new table has already, and paperwork differing from it in
  // the control number only (see ShapeSegment).
  const bool known = claim % 7 == 2;
  const char* type = known ? "A" : kDocTypes[row % 31];
  const char* indicator = known ? "1" : kDocIndicators[row % 7];
  const std::string control =
      known ? "ACN" + std::to_string(claim) : (row % 3 != 0 ? "ACN" + number : "");
  if (s = SetIfPresent(t, "C_DOCTYPE", type); s.ok()) s = SetIfPresent(t, "C_DOCIND", indicator);
  if (s.ok()) s = SetIfPresent(t, "C_DOCACN", control);
  if (!s.ok()) return s;
  // No provider; a facility's; a payer's of each sequence, of sequences the
  // host does not write, and without a sequence.
  const int kind = row % 8;
  s = SetIfPresent(t, "C_CPPROV", kind == 0 ? "" : "CP" + number);
  if (s.ok()) s = SetIfPresent(t, "C_FACNAME", kind == 1 ? "FACILITY " + number : "");
  if (s.ok() && kind >= 2) s = SetIfPresent(t, "C_PAYER_S", kPayerSequences[kind - 2]);
  return s;
}

Status ShapeName(xbase::Table& t, int claim) {
  return claim % 7 == 0 ? SetIfPresent(t, "NM_TYPE", "REFC") : Status::OK();
}

Status ShapeSegment(xbase::Table& t, int claim) {
  if (claim % 7 != 2) return Status::OK();
  Status s = SetIfPresent(t, "RE_TYPE", "PWC");
  if (s.ok()) s = SetIfPresent(t, "RE_PWRTC", "B2");
  if (s.ok()) s = SetIfPresent(t, "RE_PWATC", "BM");
  if (s.ok()) {
    s = SetIfPresent(t, "RE_NRTVA",
                     SamePaperworkThere(claim) ? "ACN" + std::to_string(claim) : "ANOTHER");
  }
  return s;
}

Status ShapeIdentifier(xbase::Table& t, int claim) {
  Status s;
  switch (claim % 7) {
    case 0:
      s = SetIfPresent(t, "ID_TYPE", "FACC");
      if (s.ok()) s = SetIfPresent(t, "ID_IDTP", "LU");
      break;
    case 2:
      s = SetIfPresent(t, "ID_TYPE", "FACC");
      if (s.ok()) s = SetIfPresent(t, "ID_IDTP", "24");
      break;
    case 5:
      s = SetIfPresent(t, "ID_TYPE", "MSCP");
      if (s.ok()) s = SetIfPresent(t, "ID_SEQB", "1");
      if (s.ok()) s = SetIfPresent(t, "ID_IDTP", "1J");
      break;
    default:
      break;
  }
  return s;
}

}  // namespace

Status SetNarrativeAndReferenceValues(xbase::Table& table, const TableStructure& structure, int row,
                                      int claim) {
  const std::string& name = structure.name;
  // Only the structures before the translations' steps carry what they read.
  if (name == "bsattach" && structure.FindField("A_TRIPNAR") != nullptr) {
    return ShapeAttachment(table, row, claim);
  }
  if (name == "bsclaim" && structure.FindField("C_REFLNAME") != nullptr) {
    return ShapeClaim(table, row, claim);
  }
  if (name == "bsrecnm") return ShapeName(table, claim);
  if (name == "bsrecrn") return ShapeSegment(table, claim);
  if (name == "bsrecid") return ShapeIdentifier(table, claim);
  return Status::OK();
}

}  // namespace dbup::fixture
