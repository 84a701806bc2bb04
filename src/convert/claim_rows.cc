#include "convert/claim_rows.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace dbup::convert {

ClaimKey::ClaimKey(long claim, std::string_view type) {
  char number[24];
  const auto formatted = std::to_chars(number, number + sizeof number, claim);
  // "%10.10s": right-aligned in ten characters, and cut to the first ten.
  const size_t digits = std::min<size_t>(static_cast<size_t>(formatted.ptr - number), kClaimChars);
  const size_t blanks = kClaimChars - digits;
  std::memset(text_.data(), ' ', blanks);
  std::memcpy(text_.data() + blanks, number, digits);
  size_t at = kClaimChars;
  for (size_t i = 0; i < type.size() && at + 1 < text_.size(); ++i) text_[at++] = type[i];
  text_[at] = '\0';
  size_ = at;
}

namespace {

// Byte order, as the tags compare character keys.
template <size_t N>
int Compare(const std::array<char, N>& a, const std::array<char, N>& b) {
  return std::memcmp(a.data(), b.data(), N);
}

}  // namespace

ClaimRowFinder::ClaimRowFinder(Data4* table, Field4* claim, Field4* type,
                               std::vector<std::string> types)
    : table_(table), claim_(claim), type_(type), types_(std::move(types)) {}

ClaimRowFinder::Entry ClaimRowFinder::EntryOfCurrent(const char* type) const {
  const ClaimKey key(f4int(claim_), type != nullptr ? type : f4str(type_));
  Entry entry{};
  const std::string_view text = key.text();
  std::memcpy(entry.key.data(), text.data(), std::min(text.size(), kKeyChars));
  entry.recno = static_cast<uint32_t>(d4recNoLow(table_));
  return entry;
}

bool ClaimRowFinder::Kept(const Entry& entry) const {
  const char* type = entry.key.data() + ClaimKey::kClaimChars;
  return std::any_of(types_.begin(), types_.end(), [&](const std::string& t) {
    return t.size() <= kKeyChars - ClaimKey::kClaimChars &&
           std::memcmp(type, t.data(), t.size()) == 0;
  });
}

// As Kept, from the type field's text: an entry holds its first characters.
bool ClaimRowFinder::KeptType(std::string_view type) const {
  return std::any_of(types_.begin(), types_.end(), [&](const std::string& t) {
    return t.size() <= kKeyChars - ClaimKey::kClaimChars && type.substr(0, t.size()) == t;
  });
}

bool ClaimRowFinder::Load() {
  // By record number: a walk along the tag would place its cursor anew at
  // every step.
  const long count = d4recCount(table_);
  if (count < 0) return false;
  for (long recno = 1; recno <= count; ++recno) {
    if (d4go(table_, recno) != r4success) return false;
    // Most rows are of other types: the claim of those is never needed.
    const char* type = f4str(type_);
    if (!KeptType(type)) continue;
    read_.push_back(EntryOfCurrent(type));
  }
  // The tag's order: by key, equal keys by record number.
  std::stable_sort(read_.begin(), read_.end(),
                   [](const Entry& a, const Entry& b) { return Compare(a.key, b.key) < 0; });
  mode_ = Mode::kMemory;
  return true;
}

void ClaimRowFinder::UseSeeks() {
  mode_ = Mode::kSeek;
  std::vector<Entry>().swap(read_);
  std::vector<Entry>().swap(appended_);
}

bool ClaimRowFinder::SetIndexAside(engine::TableGuard* guard, const char* tag) {
  if (aside_ != nullptr || mode_ == Mode::kSeek) return true;
  if (guard->table() != table_ || guard->CloseIndex() != 0) return false;
  aside_ = guard;
  aside_tag_ = tag;
  return true;
}

bool ClaimRowFinder::IndexBack() {
  if (aside_ == nullptr) return true;
  // Set aside until this succeeds: a reindex without the index would
  // rebuild nothing and still succeed.
  if (!aside_->ReopenIndex()) return false;
  Tag4* tag = d4tag(table_, aside_tag_);
  if (tag == nullptr) return false;
  d4tagSelectP(table_, tag);
  aside_ = nullptr;
  return true;
}

bool ClaimRowFinder::IndexReady() {
  if (!index_rebuilt_) index_rebuilt_ = IndexBack() && d4reindex(table_) == r4success;
  return index_rebuilt_;
}

bool ClaimRowFinder::Reindex() {
  return IndexBack() && d4reindex(table_) == r4success;
}

ClaimRowFinder::Mode ClaimRowFinder::Prepare(const ClaimKey& key) {
  if (mode_ == Mode::kUnread && !Load()) mode_ = Mode::kFailed;
  if (mode_ != Mode::kMemory) return mode_;
  const std::string_view claim = key.claim();
  const int order =
      walked_ ? std::memcmp(claim.data(), walked_claim_.data(), ClaimKey::kClaimChars) : 1;
  if (order < 0) {
    UseSeeks();
  } else if (order > 0) {
    std::memcpy(walked_claim_.data(), claim.data(), ClaimKey::kClaimChars);
    walked_ = true;
    appended_.clear();
  }
  return mode_;
}

void ClaimRowFinder::Appended() {
  // Unread, the row is read with the others; with seeks, the tag finds it.
  if (mode_ != Mode::kMemory) return;
  const Entry entry = EntryOfCurrent();
  if (!walked_ || std::memcmp(entry.key.data(), walked_claim_.data(), ClaimKey::kClaimChars) != 0) {
    UseSeeks();
    return;
  }
  if (!Kept(entry)) return;
  const auto at =
      std::upper_bound(appended_.begin(), appended_.end(), entry,
                       [](const Entry& a, const Entry& b) { return Compare(a.key, b.key) < 0; });
  appended_.insert(at, entry);
}

void ClaimRowFinder::Find(const ClaimKey& key) {
  found_.clear();
  const std::string_view text = key.text();
  const size_t length = std::min(text.size(), kKeyChars);
  std::array<char, kKeyChars> probe{};
  std::memcpy(probe.data(), text.data(), length);
  auto matches = [&](const Entry& e) {
    return std::memcmp(e.key.data(), probe.data(), length) == 0;
  };
  auto before = [&](const Entry& e, const std::array<char, kKeyChars>& p) {
    return Compare(e.key, p) < 0;
  };
  auto r = std::lower_bound(read_.begin(), read_.end(), probe, before);
  auto a = std::lower_bound(appended_.begin(), appended_.end(), probe, before);
  // Both in tag order: by key, then by record number.
  for (;;) {
    const bool more_read = r != read_.end() && matches(*r);
    const bool more_appended = a != appended_.end() && matches(*a);
    if (!more_read && !more_appended) break;
    const bool take_read = more_read && (!more_appended || Compare(r->key, a->key) < 0 ||
                                         (Compare(r->key, a->key) == 0 && r->recno < a->recno));
    found_.push_back(take_read ? (r++)->recno : (a++)->recno);
  }
}

}  // namespace dbup::convert
