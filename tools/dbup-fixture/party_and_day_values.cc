#include "party_and_day_values.h"

#include <cstdio>
#include <string>

#include "present_fields.h"

namespace dbup::fixture {
namespace {

std::string Digits(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value % 1000);
  return buf;
}

bool Deleted(int row) {
  return row % 13 == 12;  // as every generated table marks them
}

// Filled and blank CBSA codes, blank and padded MSA codes. A deleted patient
// shares the key of the next one with its own MSA: a seek lands on it first.
Status Patient(xbase::Table& t, int row, uint64_t seed) {
  const std::string msa = std::to_string(1000 + row * 37 % 9000);
  char pcn[16];
  std::snprintf(pcn, sizeof pcn, "P%05d", Deleted(row) ? row + 2 : row + 1);
  if (Deleted(row)) return SetIfPresent(t, {{"PT_PCN", pcn}, {"PT_MSA", "9999"}, {"PT_CBSA", ""}});
  switch (Deleted(row - 1) ? 0 : (row + seed) % 5) {
    case 0:
      return SetIfPresent(t, {{"PT_MSA", msa}, {"PT_CBSA", ""}});
    case 1:
      return SetIfPresent(t, {{"PT_MSA", msa}, {"PT_CBSA", "1" + msa}});
    case 2:
      return SetIfPresent(t, {{"PT_MSA", ""}, {"PT_CBSA", ""}});
    case 3:
      return SetIfPresent(t, {{"PT_MSA", " " + msa.substr(1)}, {"PT_CBSA", "   "}});
    default:
      return SetIfPresent(t, {{"PT_MSA", msa}, {"PT_CBSA", "  " + msa.substr(0, 3)}});
  }
}

// "MCA" providers with and without the provider number shape in each of the
// three identifier slots, with near misses and other lines of business.
Status Provider(xbase::Table& t, int row, uint64_t seed) {
  const std::string n = Digits(row * 7, 3);
  const std::string shape = "AB0" + n;
  switch ((row + seed) % 8) {
    case 0:
      return SetIfPresent(t, {{"P_ID_LOB", "MCA"}, {"P_ID", shape}, {"P_IDTP", ""}});
    case 1:
      return SetIfPresent(t, {{"P_ID_LOB", "MCA"}, {"P_ID", shape}, {"P_IDTP", "1C"}});
    case 2:
      return SetIfPresent(t, {{"P_ID_LOB", "MCA"},
                              {"P_ID", shape},
                              {"P_IDTP", "XX"},
                              {"P_ANSIID1", "CD0" + n},
                              {"P_ANSITP1", "1C"}});
    case 3:
      return SetIfPresent(t, {{"P_ID_LOB", "MCA"},
                              {"P_ID", "AB1" + n},
                              {"P_IDTP", ""},
                              {"P_ANSIID1", "CD0" + n},
                              {"P_ANSITP1", "XX"},
                              {"P_ANSIID2", "EF0" + n},
                              {"P_ANSITP2", "1C"}});
    case 4:
      return SetIfPresent(t, {{"P_ID_LOB", "MCA"},
                              {"P_ID", "AB0" + n.substr(1)},
                              {"P_IDTP", ""},
                              {"P_ANSIID1", "CD0" + n + "1"},
                              {"P_ANSITP1", "1C"},
                              {"P_ANSIID2", "EF0" + n.substr(0, 2) + "A"},
                              {"P_ANSITP2", "1C"}});
    case 5:
      return SetIfPresent(t, {{"P_ID_LOB", "mca"}, {"P_ID", shape}, {"P_IDTP", ""}});
    case 6:
      return SetIfPresent(t, {{"P_ID_LOB", "MCR"}, {"P_ID", shape}, {"P_IDTP", "1C"}});
    default:
      return SetIfPresent(t, {{"P_ID_LOB", "MCA"}, {"P_ID", "  " + shape}, {"P_IDTP", ""}});
  }
}

// Submitter types "1", " 1 ", another and blank, over versions of an older
// release that the translation replaces (or blanks).
Status Submitter(xbase::Table& t, int row, uint64_t seed) {
  static const char* const kTypes[] = {"1", " 1 ", "2", ""};
  return SetIfPresent(t, {{"S_TYPE", kTypes[(row + seed) % 4]},
                          {"S_ANSIVER", "003051"},
                          {"S_ANSIVDN", "003070"},
                          {"S_OUTPUT", "P"}});
}

// Eight kinds of claim, by claim number: each kind's day counts and the code
// rows it starts with (type, sequence, code, amount; one per line).
struct ClaimKind {
  int days[4];
  struct CodeRow {
    const char* type;
    const char* seq;
    const char* code;
    const char* amount;
  } rows[3];
};
constexpr ClaimKind kClaimKinds[] = {
    // All day counts 0: the "80" and "81" rows keep their amounts.
    {{0, 0, 0, 0}, {{"V", "01", "80", "5"}, {"V", "02", "81", "7"}, {"X", "01", "A1", "2"}}},
    // No "V" row yet.
    {{3, 0, 0, 0}, {{"C", "01", "11", "0"}, {"O", "01", "01", "0"}, {"C", "02", "12", "0"}}},
    // Other value codes: the day codes are numbered after them.
    {{4, 1, 0, 0}, {{"V", "01", "A1", "10"}, {"V", "02", "A2", "20"}, {"C", "03", "11", "0"}}},
    // An "80" row whose count is now 0.
    {{0, 2, 0, 0}, {{"V", "01", "80", "5"}, {"C", "01", "11", "0"}, {"O", "01", "01", "0"}}},
    // Two "80" rows.
    {{6, 0, 0, 0}, {{"V", "01", "80", "1"}, {"V", "02", "80", "2"}, {"V", "50", "A3", "9"}}},
    // Negative counts, sequences past 99.
    {{-2, 0, 0, 3}, {{"V", "99", "A4", "1"}, {"V", "120", "A5", "1"}, {"C", "150", "11", "0"}}},
    {{5, 0, 7, 0}, {{"V", "98", "A1", "1"}, {"V", "99", "81", "1"}, {"X", "01", "A1", "2"}}},
    // Every count, no rows of the claim's own.
    {{1, 2, 3, 4}, {{"C", "01", "11", "0"}, {"O", "01", "01", "0"}, {"X", "01", "A1", "0"}}},
};

const ClaimKind& KindOf(int claim, uint64_t seed) {
  return kClaimKinds[(claim + seed) % (sizeof kClaimKinds / sizeof kClaimKinds[0])];
}

Status Claim(xbase::Table& t, int claim, uint64_t seed) {
  const ClaimKind& kind = KindOf(claim, seed);
  return SetIfPresent(t, {{"C_COVDAYS", std::to_string(kind.days[0])},
                          {"C_NCOVDAY", std::to_string(kind.days[1])},
                          {"C_CODAYS", std::to_string(kind.days[2])},
                          {"C_LTRDAYS", std::to_string(kind.days[3])}});
}

Status ClaimCode(xbase::Table& t, int claim, int line, uint64_t seed) {
  if (line < 1 || line > 3) return Status::OK();
  const ClaimKind::CodeRow& r = KindOf(claim, seed).rows[line - 1];
  // The third row of the two-"80" claim is deleted: it must not count.
  if (r.seq == std::string("50")) t.SetDeleted(true);
  return SetIfPresent(
      t, {{"CD_TYPE", r.type}, {"CD_SEQ", r.seq}, {"CD_CODE", r.code}, {"CD_AMOUNT", r.amount}});
}

}  // namespace

Status SetPartyAndDayValues(xbase::Table& table, const TableStructure& s, int row, int claim,
                            int line, uint64_t seed) {
  if (s.name == "patient") return Patient(table, row, seed);
  if (s.name == "bcprov") return Provider(table, row, seed);
  if (s.name == "submit") return Submitter(table, row, seed);
  if (s.name == "bcclaim") return Claim(table, claim, seed);
  if (s.name == "bcccodes") return ClaimCode(table, claim, line, seed);
  return Status::OK();
}

}  // namespace dbup::fixture
