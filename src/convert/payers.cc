#include "convert/payers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <optional>
#include <stdexcept>

#include "convert/claim_row_fields.h"
#include "convert/claim_rows.h"
#include "engine/guards.h"

namespace dbup::convert {
namespace {

using engine::FieldDouble;
using engine::FieldLookup;
using engine::Positioned;
using engine::TableGuard;
using engine::TrimmedText;
using engine::WriteCurrent;

constexpr int kAuthorizations = 3;
constexpr int kAmounts = 4;  // allowed, paid, deductible, coinsurance

// One payer of one claim as the old table holds it: texts trimmed.
struct PayerSlot {
  std::string sequence;
  std::string msp_type;
  std::string line_of_business;
  std::array<std::string, kAuthorizations> authorizations;
  std::array<std::string, kAuthorizations> authorization_types;
  std::array<double, kAmounts> amounts{};

  bool HasAuthorization() const {
    return std::any_of(authorizations.begin(), authorizations.end(),
                       [](const std::string& a) { return !a.empty(); });
  }
  // The MSP type becomes the payer's insurance type only on Medicare
  // (line of business "MCB").
  bool TakesInsuranceType() const { return !msp_type.empty() && line_of_business == "MCB"; }
  bool Pending() const {
    return TakesInsuranceType() || HasAuthorization() ||
           std::any_of(amounts.begin(), amounts.end(), [](double a) { return a != 0; });
  }
};

// A finished payer slot, kept until the second pass. The pending entries of
// the whole table are the one part of the translation that grows with it,
// so an entry holds only what the second pass reads, its texts packed into
// one string that stays inline for the usual short codes.
class PendingPayer {
 public:
  PendingPayer(long claim, const PayerSlot& slot) : claim_(claim), amounts_(slot.amounts) {
    const std::string none;
    Add(slot.sequence);
    Add(slot.TakesInsuranceType() ? slot.msp_type : none);
    for (int i = 0; i < kAuthorizations; ++i) {
      Add(slot.authorizations[static_cast<size_t>(i)]);
      Add(slot.authorization_types[static_cast<size_t>(i)]);
    }
    // Trailing empty texts need no room: Text() reads past the end as empty.
    while (!texts_.empty() && texts_.back() == '\0') texts_.pop_back();
  }

  long claim() const { return claim_; }
  const char* sequence() const { return Text(0); }
  // Empty unless the payer takes an insurance type.
  const char* insurance_type() const { return Text(1); }
  const char* authorization(int i) const { return Text(2 + 2 * i); }
  const char* authorization_type(int i) const { return Text(3 + 2 * i); }
  double amount(int i) const { return amounts_[static_cast<size_t>(i)]; }

 private:
  void Add(const std::string& text) {
    texts_ += text;
    texts_ += '\0';
  }
  // Each text ends in a NUL (its separator, or the string's own terminator).
  const char* Text(int k) const {
    size_t at = 0;
    for (int i = 0; i < k; ++i) {
      at = texts_.find('\0', at);
      if (at == std::string::npos) return "";
      ++at;
    }
    return at < texts_.size() ? texts_.c_str() + at : "";
  }

  long claim_;
  std::array<double, kAmounts> amounts_;
  std::string texts_;  // NUL-separated
};

// The five tables, opened in this order and closed in it on every path.
struct PayerTables {
  explicit PayerTables(Code4* s)
      : old_claims(s), old_payers(s), new_payers(s), cob(s), identifiers(s) {}
  ~PayerTables() { Close(); }
  int Close() {
    return engine::CloseInOrder({&old_claims, &old_payers, &new_payers, &cob, &identifiers});
  }

  TableGuard old_claims;   // bsclaim, C_CLAIM
  TableGuard old_payers;   // bscpayer, CP_CLAIM
  TableGuard new_payers;   // bscpayer, CP_CLAIM
  TableGuard cob;          // bscob, BY_CLMTYP
  TableGuard identifiers;  // bsrecid, BY_TYPE
};

struct OldClaimFields {
  Field4* referring_last_name;  // C_REFLNAME
};

struct OldPayerFields {
  Field4* claim;  // CP_CLAIM
  Field4* sequence;
  Field4* msp_type;
  Field4* line_of_business;
  std::array<Field4*, kAuthorizations> authorizations;
  std::array<Field4*, kAuthorizations> authorization_types;
  std::array<Field4*, kAmounts> amounts;
};

struct NewPayerFields {
  Field4* sequence;        // CP_PAYSEQ
  Field4* insurance_type;  // CP_INSTYP
};

// Opens dir/name with its index, selects the tag and goes to the top: the
// top's result, or e4open when the table or index cannot be opened.
int OpenAtTop(TableGuard& table, const std::string& dir, const char* name, const char* tag) {
  return table.OpenWithIndex(dir, name) ? table.SelectTop(tag) : e4open;
}

// The whole work of one call, on open tables with their field handles.
class PayerTranslation {
 public:
  explicit PayerTranslation(PayerTables& t) : t_(t) {}

  bool LookUpFields();
  bool CollectPayers(int top);
  bool WritePending();
  // Rebuilds the indexes of bscob and bsrecid.
  bool Reindex();

 private:
  PayerSlot ReadSlot() const;
  bool FinishClaim(long claim, std::array<PayerSlot, 3>& slots);
  bool ApplyInsuranceType(const PendingPayer& payer);
  bool WriteAuthorizations(const PendingPayer& payer);
  bool WriteAmounts(const PendingPayer& payer);
  bool ReferralQualifier(long claim, std::string* qualifier) const;

  PayerTables& t_;
  OldClaimFields claim_{};
  OldPayerFields old_{};
  NewPayerFields new_{};
  CobFields cob_{};
  RecordIdFields id_{};
  // The authorization rows looked for in bsrecid, and the amount rows
  // looked for in bscob while amounts are appended to it.
  std::optional<ClaimRowFinder> authorization_rows_;
  std::optional<ClaimRowFinder> amount_rows_;
  std::deque<PendingPayer> pending_;
};

bool PayerTranslation::LookUpFields() {
  FieldLookup claims(t_.old_claims);
  claim_ = {claims("C_REFLNAME")};
  FieldLookup old_payers(t_.old_payers);
  old_ = {old_payers("CP_CLAIM"),
          old_payers("CP_PAYSEQ"),
          old_payers("CP_MSPTYP"),
          old_payers("CP_PAYLOB"),
          {old_payers("CP_PRIAUT"), old_payers("CP_PRIAUT2"), old_payers("CP_PRIAUT3")},
          {old_payers("CP_PRIATP"), old_payers("CP_PRIATP2"), old_payers("CP_PRIATP3")},
          {old_payers("CP_ALLOW"), old_payers("CP_PAID"), old_payers("CP_DEDUCT"),
           old_payers("CP_COINS")}};
  FieldLookup new_payers(t_.new_payers);
  new_ = {new_payers("CP_PAYSEQ"), new_payers("CP_INSTYP")};
  FieldLookup cob(t_.cob);
  cob_ = CobFields::LookUp(cob);
  FieldLookup ids(t_.identifiers);
  id_ = RecordIdFields::LookUp(ids);
  authorization_rows_.emplace(t_.identifiers.table(), id_.claim, id_.type,
                              std::vector<std::string>{"MSCP"});
  amount_rows_.emplace(t_.cob.table(), cob_.claim, cob_.type,
                       std::vector<std::string>{"MP", "MS", "CP", "CS"});
  // A table without a field this translation reads or writes is not the
  // table it was made for; guessing would write wrong rows.
  return claims.AllFound() && old_payers.AllFound() && new_payers.AllFound() && cob.AllFound() &&
         ids.AllFound() && authorization_rows_->SetIndexAside(&t_.identifiers, "BY_TYPE") &&
         amount_rows_->SetIndexAside(&t_.cob, "BY_CLMTYP");
}

bool PayerTranslation::Reindex() {
  return amount_rows_->Reindex() && authorization_rows_->Reindex();
}

PayerSlot PayerTranslation::ReadSlot() const {
  PayerSlot slot;
  slot.sequence = TrimmedText(old_.sequence);
  slot.msp_type = TrimmedText(old_.msp_type);
  slot.line_of_business = TrimmedText(old_.line_of_business);
  for (size_t i = 0; i < kAuthorizations; ++i) {
    slot.authorizations[i] = TrimmedText(old_.authorizations[i]);
    slot.authorization_types[i] = TrimmedText(old_.authorization_types[i]);
  }
  for (size_t i = 0; i < kAmounts; ++i) slot.amounts[i] = FieldDouble(old_.amounts[i]);
  return slot;
}

// First pass: the old payer rows in claim order, three slots per claim.
bool PayerTranslation::CollectPayers(int top) {
  std::array<PayerSlot, 3> slots;
  Data4* old_payers = t_.old_payers.table();
  bool have_claim = false;
  long claim = 0;
  int rc = top;
  while (rc == r4success) {
    if (!d4deleted(old_payers)) {
      const long this_claim = f4int(old_.claim);
      if (have_claim && this_claim != claim) {
        if (!FinishClaim(claim, slots)) return false;
        slots = {};
      }
      claim = this_claim;
      have_claim = true;
      PayerSlot slot = ReadSlot();
      const size_t index = slot.sequence == "01" ? 0 : slot.sequence == "02" ? 1 : 2;
      slots[index] = std::move(slot);  // of two rows in one slot the later wins
    }
    rc = d4skip(old_payers, 1);
  }
  // A skip that neither moves on nor ends would lose or repeat rows.
  if (rc != r4eof) return false;
  return !have_claim || FinishClaim(claim, slots);
}

bool PayerTranslation::FinishClaim(long claim, std::array<PayerSlot, 3>& slots) {
  // The MSP type a payer carried applies to the payer after it.
  slots[2].msp_type = std::move(slots[1].msp_type);
  slots[1].msp_type = std::move(slots[0].msp_type);
  slots[0].msp_type.clear();
  // Authorizations already brought over (by the common field copy or the
  // claim translation before this one) are not added again.
  Data4* ids = t_.identifiers.table();
  const WalkEnd authorized =
      authorization_rows_->Walk(ClaimKey(claim, "MSCP"), [&] { return d4deleted(ids) != 0; });
  // A seek that failed could not tell; adding them again would double them.
  if (authorized == WalkEnd::kFailed) return false;
  if (authorized == WalkEnd::kStopped) {
    for (PayerSlot& slot : slots) {
      for (size_t i = 0; i < kAuthorizations; ++i) {
        slot.authorizations[i].clear();
        slot.authorization_types[i].clear();
      }
    }
  }
  for (const PayerSlot& slot : slots) {
    if (slot.Pending()) pending_.emplace_back(claim, slot);
  }
  return true;
}

// Second pass, entry by entry in the order the first pass made them.
bool PayerTranslation::WritePending() {
  for (const PendingPayer& payer : pending_) {
    if (!ApplyInsuranceType(payer) || !WriteAuthorizations(payer) || !WriteAmounts(payer)) {
      return false;
    }
  }
  return true;
}

bool PayerTranslation::ApplyInsuranceType(const PendingPayer& payer) {
  if (payer.insurance_type()[0] == '\0') return true;
  Data4* payers = t_.new_payers.table();
  bool locked = true;
  // A failed seek may be the store of the row changed before it.
  const WalkEnd end = WalkClaimRows(payers, ClaimKey(payer.claim()), [&] {
    if (d4deleted(payers) || TrimmedText(new_.sequence) != payer.sequence()) return true;
    // The engine stores the changed row when the table moves on or closes;
    // the lock is held until then.
    locked = d4lockInternal(payers, d4recNoLow(payers), 1, 1) == 0;
    if (locked) f4assign(new_.insurance_type, payer.insurance_type());
    return false;
  });
  return locked && end != WalkEnd::kFailed;
}

// "9F" (referral number) when the claim names a referring provider, else
// "G1" (prior authorization number); empty for a claim the old table lacks.
// False when the seek fails.
bool PayerTranslation::ReferralQualifier(long claim, std::string* qualifier) const {
  Data4* claims = t_.old_claims.table();
  qualifier->clear();
  return WalkClaimRows(claims, ClaimKey(claim), [&] {
           if (d4deleted(claims)) return true;
           *qualifier = TrimmedText(claim_.referring_last_name).empty() ? "G1" : "9F";
           return false;
         }) != WalkEnd::kFailed;
}

// A row that cannot be appended or written fails the translation: left out,
// the payer's authorization would be lost while the update succeeds.
bool PayerTranslation::WriteAuthorizations(const PendingPayer& payer) {
  Data4* ids = t_.identifiers.table();
  int counter = 1;
  std::string referral;
  bool referral_known = false;
  for (int i = 0; i < kAuthorizations; ++i) {
    const char* number = payer.authorization(i);
    if (number[0] == '\0') continue;
    std::string qualifier = payer.authorization_type(i);
    if (qualifier.empty()) {
      if (!referral_known && !ReferralQualifier(payer.claim(), &referral)) return false;
      referral_known = true;
      qualifier = referral;
    }
    const int sequence = PayerSequenceNumber(payer.sequence());
    if (d4appendBlank(ids) != 0) return false;
    f4assignInt(id_.claim, static_cast<int>(payer.claim()));
    f4assign(id_.type, "MSCP");
    f4assignInt(id_.seq_a, 0);
    f4assignInt(id_.seq_b, sequence);
    f4assignInt(id_.seq_c, counter++);
    f4assign(id_.id, number);
    f4assign(id_.qualifier, qualifier.c_str());
    if (!WriteCurrent(ids)) return false;
    authorization_rows_->Appended();
  }
  return true;
}

// Two amounts as the claim form prints them: "%.2f".
bool SameAtTwoDecimals(double a, double b) {
  char x[64];
  char y[64];
  const auto rx = std::to_chars(x, x + sizeof x, a, std::chars_format::fixed, 2);
  const auto ry = std::to_chars(y, y + sizeof y, b, std::chars_format::fixed, 2);
  return std::string_view(x, static_cast<size_t>(rx.ptr - x)) ==
         std::string_view(y, static_cast<size_t>(ry.ptr - y));
}

// As with authorizations, an amount row that cannot be found out or
// written fails the translation.
bool PayerTranslation::WriteAmounts(const PendingPayer& payer) {
  struct Kind {
    bool amt;          // an AMT segment; else CAS with group "PR"
    const char* code;  // the AMT amount code or the CAS reason code
  };
  static constexpr Kind kKinds[kAmounts] = {{true, "B6"}, {true, "D"}, {false, "1"}, {false, "2"}};
  const std::string_view sequence = payer.sequence();
  const int payer_index = sequence == "01" ? 0 : sequence == "02" ? 1 : -1;
  if (payer_index < 0) return true;  // only the first two payers' amounts are kept
  Data4* cob = t_.cob.table();
  for (int i = 0; i < kAmounts; ++i) {
    const double amount = payer.amount(i);
    const Kind& kind = kKinds[i];
    if (amount == 0) continue;
    const char* type =
        kind.amt ? (payer_index == 0 ? "MP" : "MS") : (payer_index == 0 ? "CP" : "CS");
    int highest = 0;
    const WalkEnd end = amount_rows_->Walk(ClaimKey(payer.claim(), type), [&] {
      if (d4deleted(cob)) return true;
      const bool same_code =
          kind.amt ? TrimmedText(cob_.amount_code) == kind.code
                   : TrimmedText(cob_.group) == "PR" && TrimmedText(cob_.reason) == kind.code;
      if (same_code && SameAtTwoDecimals(FieldDouble(cob_.amount), amount)) return false;
      highest = std::max(highest, static_cast<int>(f4int(cob_.seq_c)));
      return true;
    });
    if (end == WalkEnd::kFailed) return false;
    if (end == WalkEnd::kStopped) continue;  // an equal amount is there
    if (d4appendBlank(cob) != 0) return false;
    f4assignInt(cob_.claim, static_cast<int>(payer.claim()));
    f4assign(cob_.type, type);
    f4assignInt(cob_.seq_a, 0);
    f4assignInt(cob_.seq_b, 0);
    f4assignInt(cob_.seq_c, highest + 1);
    if (kind.amt) {
      f4assign(cob_.amount_code, kind.code);
    } else {
      f4assign(cob_.group, "PR");
      f4assign(cob_.reason, kind.code);
    }
    f4assignDouble(cob_.amount, amount);
    if (!WriteCurrent(cob)) return false;
    amount_rows_->Appended();
  }
  return true;
}

}  // namespace

int PayerSequenceNumber(std::string_view sequence) {
  const char* begin = sequence.data();
  const char* end = begin + sequence.size();
  if (begin != end && *begin == '+') ++begin;  // from_chars takes "-" only
  int value = 0;
  const auto [at, error] = std::from_chars(begin, end, value);
  if (begin == end || error != std::errc() || at != end) {
    throw std::invalid_argument("'" + std::string(sequence) + "' is not a valid integer value");
  }
  return value;
}

bool Translate0168(Code4* session, const std::string& old_dir, const std::string& new_dir) {
  if (session == nullptr) return false;
  PayerTables t(session);
  if (!Positioned(OpenAtTop(t.old_claims, old_dir, "bsclaim", "C_CLAIM"))) return false;
  const int payers_top = OpenAtTop(t.old_payers, old_dir, "bscpayer", "CP_CLAIM");
  if (!Positioned(payers_top) ||
      !Positioned(OpenAtTop(t.new_payers, new_dir, "bscpayer", "CP_CLAIM")) ||
      !Positioned(OpenAtTop(t.cob, new_dir, "bscob", "BY_CLMTYP")) ||
      !Positioned(OpenAtTop(t.identifiers, new_dir, "bsrecid", "BY_TYPE"))) {
    return false;
  }
  PayerTranslation translation(t);
  if (!translation.LookUpFields()) return false;
  if (!translation.CollectPayers(payers_top) || !translation.WritePending()) return false;
  if (!translation.Reindex()) return false;
  // Closing stores the payer rows whose insurance type changed.
  return t.Close() == 0;
}

}  // namespace dbup::convert
