#include "payer_line_values.h"

#include <initializer_list>
#include <string>

#include "present_fields.h"

namespace dbup::fixture {
namespace {

// "L1\r\nL2\r\n...": a narrative of n short lines.
std::string NumberedLines(const char* prefix, int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) text += "\r\n";
    text += prefix + std::to_string(i);
  }
  return text;
}

// Three payer rows a claim ("01", "02", "03"); some claims have two "01"
// rows, a blank or a "04" third payer. Authorizations only where the
// sequence is a number: the host never has one on a payer without a
// sequence, and the translation would stop at it.
Status Payer(xbase::Table& t, int claim, int line) {
  std::string sequence = "0" + std::to_string(line);
  if (line == 2 && claim % 11 == 4) sequence = "01";
  // The "04" rule runs after the blank rule. Claim 110 meets both (110 % 13 == 6, 110 % 17 == 8),
  // so it ends with "04" while `blank_third` still holds and suppresses its authorizations.
  const bool blank_third = line == 3 && claim % 13 == 6;
  if (blank_third) sequence = "";
  if (line == 3 && claim % 17 == 8) sequence = "04";

  // Medicare ("MCB") payers after a payer with an MSP type take it over;
  // others with a type or Medicare without one before them take nothing.
  static const char* const kLinesOfBusiness[] = {"CI", "MB", "HM"};
  const char* business = kLinesOfBusiness[(claim + line) % 3];
  if ((line == 2 && claim % 4 <= 1) || (line == 3 && claim % 5 <= 2)) business = "MCB";
  std::string msp;
  if (line == 1 && claim % 4 != 2) msp = "12";
  if (line == 2 && claim % 5 >= 1) msp = "43";

  std::string auth[3], type[3];
  if (!blank_third) {
    // By (claim + line) % 5: 0 gives nothing, 1 a typed first authorization, 2 second and third
    // with a type on the third only, 3 all three untyped, 4 an untyped first.
    switch ((claim + line) % 5) {
      case 1:
        auth[0] = "PA" + std::to_string(claim);
        type[0] = "G1";
        break;
      case 2:  // the first empty; types from the claim's referring provider
        auth[1] = "RF" + std::to_string(claim);
        auth[2] = "AU" + std::to_string(claim);
        type[2] = "9F";
        break;
      case 3:
        for (int i = 0; i < 3; ++i)
          auth[i] = "A" + std::to_string(i + 1) + "-" + std::to_string(claim);
        break;
      case 4:
        auth[0] = "X" + std::to_string(claim);
        break;
      default:
        break;
    }
  }
  // The first payer's allowed amount is the one a bscob row below repeats.
  const int allowed = line == 1 ? 100 + claim % 90 * 10 : (claim + line) % 3 == 0 ? 0 : 55;
  return SetIfPresent(t,
                      {{"CP_PAYSEQ", sequence},
                       {"CP_PAYLOB", business},
                       {"CP_MSPTYP", msp},
                       {"CP_PRIAUT", auth[0]},
                       {"CP_PRIATP", type[0]},
                       {"CP_PRIAUT2", auth[1]},
                       {"CP_PRIATP2", type[1]},
                       {"CP_PRIAUT3", auth[2]},
                       {"CP_PRIATP3", type[2]},
                       {"CP_ALLOW", std::to_string(allowed) + ".50"},
                       {"CP_PAID", claim % 6 == 0 ? "0" : std::to_string(allowed * 4 / 5) + ".40"},
                       {"CP_DEDUCT", claim % 3 == 0 ? "0" : "25"},
                       {"CP_COINS", claim % 4 == 0 ? "0" : "12.34"}});
}

Status LineProviders(xbase::Table& t, int claim, int line) {
  static const char* const kPurchased[] = {
      "ACME LABORATORY",   "SMITH, JOHN A", "SMITH,JOHN", "GARCIA, MARIA ELENA DE LA CRUZ", "",
      "  O'BRIEN ,  PAT  "};
  // The purchased service name cycles through six spellings by (claim + line) % 6, including blank
  // and padded ones.
  Status s = SetIfPresent(t, {{"LA_PURSVNM", kPurchased[(claim + line) % 6]}});
  const struct {
    const char* prefix;
    int offset;
    const char* last;
  } kRoles[] = {
      {"LA_ORDR", 0, "ADAMS"}, {"LA_REFR", 1, "REFERRING CLINIC"}, {"LA_SUPR", 2, "WEBER"}};
  for (const auto& role : kRoles) {
    // Checking at the top of the loop stops at the first failed set; the last role's status is
    // returned after the loop.
    if (!s.ok()) return s;
    // A full name, a last name alone (an organisation), a first name without
    // a last one (no row), nothing.
    const int shape = (claim + line + role.offset) % 4;
    const std::string p = role.prefix;
    const bool last = shape == 0 || shape == 1;
    const bool first = shape == 0 || shape == 2;
    // The temporary strings behind `c_str()` live until the full call expression ends, so the
    // pointers stay valid for the call.
    s = SetIfPresent(t, {{(p + "LN").c_str(), last ? role.last : ""},
                         {(p + "FN").c_str(), first ? "ANNA" : ""},
                         {(p + "MI").c_str(), first ? "K" : ""},
                         {(p + "SX").c_str(), shape == 0 ? "JR" : ""}});
  }
  return s;
}

Status LineNarrative(xbase::Table& t, int claim, int line) {
  std::string text;
  // A remainder of 0 leaves the narrative empty.
  switch ((claim * 2 + line) % 9) {
    case 1:
      text = "FIRST LINE\r\n\r\nSECOND LINE";
      break;
    case 2:
      text = NumberedLines("LINE ", 50);
      break;
    case 3:
      text = std::string(81, 'N');
      break;
    case 4:
      text = NumberedLines("MORE ", 53);
      break;
    case 5:
      text = "\r\n\r\nTAB\tBED TEXT \xe9 WITH A HIGH CHARACTER\r\n\r\n";
      break;
    case 6:
      text = "\r\n\t\r\n";  // nothing after cleaning
      break;
    case 7:
      text = "LONE\nLINE FEED";
      break;
    case 8:
      text = "SHORT NOTE";
      break;
    default:
      break;
  }
  static const char* const kTypes[] = {"", "K3", "ADD", "PMT"};
  return SetIfPresent(t, {{"LA_NRTV", text}, {"LA_NRTVTP", kTypes[(claim + line) % 4]}});
}

Status LineReferencesAndAdjustments(xbase::Table& t, int claim, int line) {
  const int shape = (claim + 2 * line) % 4;  // both, first, second, none
  const std::string number = std::to_string(claim) + "-" + std::to_string(line);
  return SetIfPresent(t, {{"LA_REFNO1", shape <= 1 ? "R" + number : ""},
                          {"LA_REFTP1", shape == 0 ? "9F" : ""},
                          {"LA_REFNO2", shape == 0 || shape == 2 ? "S" + number : ""},
                          {"LA_REFTP2", shape == 2 ? "F8" : ""},
                          {"LA_DEDUCT", (claim + line) % 3 == 0 ? "0" : "15"},
                          {"LA_COINS", (claim + line) % 2 == 0 ? "0" : "12.50"}});
}

// Rows the common field copy brings over, which the translations must find
// already there (one row per claim in each of these tables).
Status ExistingRow(xbase::Table& t, const std::string& table, int claim) {
  // The claim % 7 remainders used here differ within each table from those
  // `SetNarrativeAndReferenceValues` uses (0, 2 and 5 in bsrecid, 0 in bsrecnm, 2 in bsrecrn), so
  // each pre-existing row pattern stays distinct.
  const std::string c = std::to_string(claim);
  if (table == "bsrecid" && claim % 7 == 3) {
    return SetIfPresent(t, {{"ID_TYPE", "MSCP"},
                            {"ID_SEQA", "0"},
                            {"ID_SEQB", "1"},
                            {"ID_SEQC", "1"},
                            {"ID_ID", "OLDAUTH" + c},
                            {"ID_IDTP", "1J"}});
  }
  if (table == "bsrecid" && claim % 7 == 6) {
    return SetIfPresent(t, {{"ID_TYPE", "MSCL"},
                            {"ID_SEQA", "0"},
                            {"ID_SEQB", "1"},
                            {"ID_SEQC", "1"},
                            {"ID_ID", "OLDREF" + c},
                            {"ID_IDTP", "F8"}});
  }
  if (table == "bsrecnm" && claim % 7 == 4) {
    return SetIfPresent(t, {{"NM_TYPE", "REFL"},
                            {"NM_SEQA", "0"},
                            {"NM_SEQB", "1"},
                            {"NM_SEQC", "0"},
                            {"NM_ENTCD", "2"},
                            {"NM_QUAL", "DN"},
                            {"NM_LNAME", "EARLIER CLINIC"},
                            {"NM_FNAME", ""},
                            {"NM_MI", ""},
                            {"NM_SUFX", ""}});
  }
  if (table == "bsrecrn" && claim % 7 == 1) {
    return SetIfPresent(t, {{"RE_TYPE", "NKL"},
                            {"RE_SEQA", "0"},
                            {"RE_SEQB", "1"},
                            {"RE_SEQC", "1"},
                            {"RE_SEGID", "NTE"},
                            {"RE_NTTYP", "ADD"},
                            {"RE_NRTVA", "EARLIER NOTE"}});
  }
  if (table == "bscob" && claim % 7 == 2) {
    // The first payer's allowed amount, as Payer() writes it.
    return SetIfPresent(t, {{"CO_TYPE", "MP"},
                            {"CO_LNSEQA", "0"},
                            {"CO_LNSEQB", "0"},
                            {"CO_LNSEQC", "1"},
                            {"CO_GRPCD", ""},
                            {"CO_RSNCD", ""},
                            {"CO_AMTCD", "B6"},
                            {"CO_AMOUNT", std::to_string(100 + claim % 90 * 10) + ".50"}});
  }
  if (table == "bscob" && claim % 7 == 5) {
    return SetIfPresent(t, {{"CO_TYPE", "CL"},
                            {"CO_LNSEQA", "1"},
                            {"CO_LNSEQB", "1"},
                            {"CO_LNSEQC", "1"},
                            {"CO_GRPCD", "PR"},
                            {"CO_RSNCD", "1"},
                            {"CO_AMTCD", ""},
                            {"CO_AMOUNT", "5"}});
  }
  return Status::OK();
}

}  // namespace

Status SetPayerAndLineValues(xbase::Table& table, const TableStructure& s, int claim, int line) {
  if (s.name == "bscpayer") return Payer(table, claim, line);
  if (s.name == "bslinesa") {
    Status st = LineProviders(table, claim, line);
    if (st.ok()) st = LineNarrative(table, claim, line);
    if (st.ok()) st = LineReferencesAndAdjustments(table, claim, line);
    return st;
  }
  // Every other table reaches `ExistingRow`, which returns OK unchanged unless both the table and
  // the claim remainder match.
  return ExistingRow(table, s.name, claim);
}

}  // namespace dbup::fixture
