#include "convert/claim_codes.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "convert/claim_rows.h"
#include "engine/guards.h"

namespace dbup::convert {
namespace {

using engine::TrimmedText;

// The UB-04 value codes of the day counts, in the order they are added.
constexpr std::array<const char*, 4> kDayCodes = {"80", "81", "82", "83"};

int DayCodeSlot(std::string_view code) {
  for (size_t i = 0; i < kDayCodes.size(); ++i) {
    if (code == kDayCodes[i]) return static_cast<int>(i);
  }
  return -1;
}

// Clears what the failure left pending; the caller's result is false.
bool Failed(Code4* session) {
  code4errorCode(session, 0);
  return false;
}

}  // namespace

bool WriteDayValueCodes(const ClaimCodeTable& codes, long claim, long covered, long non_covered,
                        long coinsurance, long lifetime_reserve) {
  const std::array<long, 4> days = {covered, non_covered, coinsurance, lifetime_reserve};
  if (days == std::array<long, 4>{}) return true;

  std::array<bool, 4> found{};
  long highest = 0;
  // The walk positions the table by itself: a top before it would cost a
  // record read per claim and change nothing.
  bool write_failed = false;
  const auto visit = [&] {
    if (d4deleted(codes.table) || TrimmedText(codes.type) != "V") return true;
    const int slot = DayCodeSlot(TrimmedText(codes.code));
    if (slot >= 0) {
      f4assignDouble(codes.amount, static_cast<double>(days[slot]));
      if (!engine::WriteCurrent(codes.table)) {
        write_failed = true;
        return false;
      }
      found[slot] = true;
    }
    const long seq = f4int(codes.seq);
    if (seq > highest) highest = seq;
    return true;
  };
  // What the walk finds does not depend on the order it visits the rows in.
  const WalkEnd end = codes.rows->Walk(ClaimKey(claim, "V"), visit);
  // A seek that failed rather than ran out of rows leaves its error pending;
  // numbering on from an incomplete walk would duplicate rows.
  if (write_failed || end == WalkEnd::kFailed || code4errorCode(codes.session, 0) < 0) {
    return Failed(codes.session);
  }

  char seq_text[24];
  for (size_t i = 0; i < kDayCodes.size(); ++i) {
    if (days[i] == 0 || found[i]) continue;
    ++highest;
    if (d4appendBlank(codes.table) != r4success) return Failed(codes.session);
    f4assignInt(codes.claim, static_cast<int>(claim));
    f4assign(codes.type, "V");
    std::snprintf(seq_text, sizeof seq_text, "%.2ld", highest);
    f4assign(codes.seq, seq_text);
    f4assign(codes.code, kDayCodes[i]);
    f4assignDouble(codes.amount, static_cast<double>(days[i]));
    if (!engine::WriteCurrent(codes.table)) return Failed(codes.session);
    codes.rows->Appended();
  }
  return true;
}

bool Translate0153(Code4* session, const std::string& old_dir, const std::string& new_dir) {
  // Declared first, closed last: the old claims go before the new codes.
  engine::TableGuard codes_table(session);
  engine::TableGuard claims(session);
  if (!claims.OpenWithIndex(old_dir, "bcclaim")) return false;
  if (!engine::Positioned(claims.SelectTop("CLM_ALL"))) return false;
  if (!codes_table.OpenWithIndex(new_dir, "bcccodes")) return false;
  if (!engine::Positioned(codes_table.SelectTop("BY_TYPESEQ"))) return false;

  // A missing field fails every later look-up while its error is pending:
  // the day fields are judged on their own, before the rest.
  std::array<Field4*, 4> days;
  {
    engine::FieldLookup field(claims);
    days = {field("C_COVDAYS"), field("C_NCOVDAY"), field("C_CODAYS"), field("C_LTRDAYS")};
  }
  // Claims without day counts have nothing to move.
  for (Field4* f : days) {
    if (f == nullptr) return true;
  }
  Field4* claim;
  {
    engine::FieldLookup field(claims);
    claim = field("CLAIM");
  }
  engine::FieldLookup new_field(codes_table);
  ClaimCodeTable codes{session,
                       codes_table.table(),
                       new_field("CD_CLAIM"),
                       new_field("CD_TYPE"),
                       new_field("CD_SEQ"),
                       new_field("CD_CODE"),
                       new_field("CD_AMOUNT")};
  new_field.Done();
  for (Field4* f : {claim, codes.claim, codes.type, codes.seq, codes.code, codes.amount}) {
    if (f == nullptr) return false;
  }
  // The pack and reindex at the end rebuild the index; until then each seek
  // after an append would put the held keys into its tree first.
  ClaimRowFinder rows(codes.table, codes.claim, codes.type, {"V"});
  if (!rows.SetIndexAside(&codes_table, "BY_TYPESEQ")) return false;
  codes.rows = &rows;

  Data4* old_table = claims.table();
  const bool moved = engine::VisitLiveRecords(old_table, d4top(old_table), [&] {
    return WriteDayValueCodes(codes, f4int(claim), f4int(days[0]), f4int(days[1]), f4int(days[2]),
                              f4int(days[3]));
  });
  if (!moved) return false;
  // The index back first, so that the pack rebuilds it.
  return rows.IndexBack() && d4pack(codes.table) == r4success &&
         d4reindex(codes.table) == r4success && engine::CloseInOrder({&claims, &codes_table}) == 0;
}

}  // namespace dbup::convert
