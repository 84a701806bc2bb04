#include "claim_identifier_values.h"

#include <cstdio>
#include <string>

#include "present_fields.h"

namespace dbup::fixture {
namespace {

const char* const kLastNames[] = {"WALSH", "IBARRA", "CHEN", "DUBOIS", "OKONJO", "LINDQVIST"};
const char* const kFirstNames[] = {"ROSE", "OMAR", "HANA", "PAUL", "INES"};
// Tax identifier types: "S" gives "34", anything else "24", and an empty
// type writes no tax identifier row.
const char* const kTaxTypes[] = {"S", "E", "s", ""};
// Ready qualifiers of a claim's second identifier, and line qualifiers
// ("S" and "E" are mapped, two characters kept).
const char* const kClaimQualifiers[] = {"", "1G", "0B", "G2"};
const char* const kLineQualifiers[] = {"", "", "S", "E", "1G", "XX", "24"};

// Each helper draws its characters one after another in statements of their
// own, so the values do not depend on the compiler's order of evaluation.
std::string Letters(const Draw& below, int count, char first = 'A') {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>(first + below(26));
  return out;
}

std::string Digits(const Draw& below, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>('0' + below(10));
  return out;
}

std::string LettersDigits(const Draw& below, int letters, int digits, char first = 'A') {
  std::string out = Letters(below, letters, first);
  out += Digits(below, digits);
  return out;
}

// UPINs of the three shapes, and the near misses that must not pass for one.
std::string Identifier(const Draw& below) {
  switch (below(9)) {
    case 0:
      return LettersDigits(below, 1, 5);
    case 1:
      return LettersDigits(below, 2, 4);
    case 2:
      return LettersDigits(below, 3, 3);
    case 3:  // four letters
      return LettersDigits(below, 4, 2);
    case 4:  // lower case
      return LettersDigits(below, 2, 4, 'a');
    case 5:  // five characters
      return LettersDigits(below, 2, 3);
    case 6:  // seven characters
      return LettersDigits(below, 2, 5);
    case 7: {
      std::string out = Digits(below, 2);
      out += "-";
      out += Digits(below, 7);
      return out;
    }
    default:
      return Digits(below, 9);
  }
}

std::string TaxIdentifier(const Draw& below) {
  if (below(3) == 0) return std::string();
  std::string out = Digits(below, 3);
  out += "-";
  out += Digits(below, 2);
  out += "-";
  out += Digits(below, 4);
  return out;
}

class RecordSetter {
 public:
  explicit RecordSetter(xbase::Table& table) : table_(table) {}
  void Set(const std::string& field, const std::string& text) {
    if (status_.ok()) status_ = SetIfPresent(table_, field.c_str(), text);
  }
  Status status() const { return status_; }

 private:
  xbase::Table& table_;
  Status status_;
};

// One physician of an institutional claim: prefix "C_OPER" with the field
// names that differ between physicians.
struct Physician {
  const char* second_id;  // C_OPERPHYS
  const char* qualifier;  // C_OPERQ
  const char* tax_id;     // C_OPERPID
  const char* tax_type;   // C_OPERPTP
  const char* names;      // C_OPERP + LN, FN, MI
};
const Physician kPhysicians[] = {
    {"C_ATTEND", "C_ATTENDQ", "C_ATTENDID", "C_ATTENDTP", "C_ATTEND"},
    {"C_OPERPHYS", "C_OPERQ", "C_OPERPID", "C_OPERPTP", "C_OPERP"},
    {"C_OTHER1", "C_OTHER1Q", "C_OTHER1ID", "C_OTHER1TP", "C_OTHER1"},
    {"C_OTHER2", "C_OTHER2Q", "C_OTHER2ID", "C_OTHER2TP", "C_OTHER2"},
};

void FillPhysician(RecordSetter& set, const Physician& p, bool filled, const Draw& below) {
  // A filled slot has a last name, a second identifier or both; an empty
  // one has neither, but may still carry a tax identifier.
  const int shape = filled ? below(3) : 3;
  const bool named = shape == 0 || shape == 1;
  const std::string names = p.names;
  set.Set(names + "LN", named ? kLastNames[below(6)] : "");
  set.Set(names + "FN", named ? kFirstNames[below(5)] : "");
  set.Set(names + "MI", named && below(2) == 0 ? Letters(below, 1) : "");
  set.Set(p.second_id, shape == 0 || shape == 2 ? Identifier(below) : "");
  set.Set(p.qualifier, kClaimQualifiers[below(4)]);
  set.Set(p.tax_id, TaxIdentifier(below));
  set.Set(p.tax_type, kTaxTypes[below(4)]);
}

void FillClaimRole(RecordSetter& set, const char* tax_id, const char* tax_type,
                   const char* second_id, const char* qualifier, const Draw& below) {
  set.Set(tax_id, TaxIdentifier(below));
  set.Set(tax_type, kTaxTypes[below(4)]);
  set.Set(second_id, below(4) == 0 ? "" : Identifier(below));
  set.Set(qualifier, kClaimQualifiers[below(4)]);
}

void FillLineRole(RecordSetter& set, const char* first, const char* first_qualifier,
                  const char* second, const char* second_qualifier, const Draw& below) {
  // A third of the pairs have two identifiers and no qualifiers, where a
  // UPIN is recognised by its shape.
  const bool bare_pair = below(3) == 0;
  set.Set(first, bare_pair || below(4) != 0 ? Identifier(below) : "");
  set.Set(second, bare_pair || below(3) != 0 ? Identifier(below) : "");
  set.Set(first_qualifier, bare_pair ? "" : kLineQualifiers[below(7)]);
  set.Set(second_qualifier, bare_pair ? "" : kLineQualifiers[below(7)]);
}

}  // namespace

Status FillClaimIdentifiers(xbase::Table& table, const std::string& name, int row,
                            const Draw& below) {
  RecordSetter set(table);
  if (name == "bcclaim") {
    // Row by row the eight combinations of operating, other 1 and other 2.
    const int slots = row % 8;
    FillPhysician(set, kPhysicians[0], below(5) != 0, below);
    FillPhysician(set, kPhysicians[1], (slots & 4) != 0, below);
    FillPhysician(set, kPhysicians[2], (slots & 2) != 0, below);
    FillPhysician(set, kPhysicians[3], (slots & 1) != 0, below);
  } else if (name == "bsclaim") {
    FillClaimRole(set, "C_REFTAXID", "C_REFTAXTP", "C_REFUPIN", "C_REFIDTP", below);
    FillClaimRole(set, "C_FACTAXID", "C_FACTAXTP", "C_FACID", "C_FACIDTP", below);
  } else if (name == "bslines") {
    const char* const kShapes[] = {"", "   ", "UPIN", "UPIN", "UPIN"};
    const std::string shape = kShapes[below(5)];
    set.Set("L_PURSVCID", shape == "UPIN" ? Identifier(below) : shape);
    set.Set("L_PURSVCTP", kLineQualifiers[below(7)]);
  } else if (name == "bslinesa") {
    FillLineRole(set, "LA_SUPR", "LA_SUPRTP", "LA_SUPRUPN", "LA_SUPRUTP", below);
    FillLineRole(set, "LA_ORDR", "LA_ORDRTP", "LA_ORDRUPN", "LA_ORDRUTP", below);
    FillLineRole(set, "LA_REFR", "LA_REFRTP", "LA_REFRUPN", "LA_REFRUTP", below);
    FillLineRole(set, "LA_FACID", "LA_FACIDTP", "LA_FACTXID", "LA_FACTXTP", below);
  }
  return set.status();
}

}  // namespace dbup::fixture
