#include "convert/patient_provider_submitter.h"

#include <string_view>

#include "engine/guards.h"

namespace dbup::convert {
namespace {

using engine::FieldLookup;
using engine::TableGuard;
using engine::TrimmedText;

constexpr char kX12Version[] = "004010A1";

// Opens the new table with its index and goes to its first record in record
// order; the top's result in *top.
bool OpenNewTable(TableGuard& table, const std::string& dir, const char* name, int* top) {
  if (!table.OpenWithIndex(dir, name)) return false;
  *top = table.SelectTop(nullptr);
  return engine::Positioned(*top);
}

// Two characters of any kind, "0", then three digits: the provider numbers
// whose holders must report present-on-admission indicators.
bool HasProviderNumberShape(std::string_view id) {
  if (id.size() != 6 || id[2] != '0') return false;
  for (size_t i = 3; i < 6; ++i) {
    if (id[i] < '0' || id[i] > '9') return false;
  }
  return true;
}

}  // namespace

bool Translate0121(Code4* session, const std::string& old_dir, const std::string& new_dir) {
  // Declared first, closed last: old index and table go before the new ones.
  TableGuard patient(session);
  TableGuard old_patient(session);
  int top = 0;
  if (!OpenNewTable(patient, new_dir, "patient", &top)) return false;
  Field4* pcn;
  Field4* cbsa;
  {
    FieldLookup field(patient);
    pcn = field("PT_PCN");
    cbsa = field("PT_CBSA");
  }
  if (pcn == nullptr || cbsa == nullptr) return false;
  if (!old_patient.OpenWithIndex(old_dir, "patient")) return false;
  if (!engine::Positioned(old_patient.SelectTop("BY_PCN"))) return false;
  Field4* msa;
  {
    FieldLookup field(old_patient);
    msa = field("PT_MSA");
  }
  if (msa == nullptr) return false;

  Data4* old_table = old_patient.table();
  std::string value;  // reused: no allocation per record once it has grown
  value.reserve(32);
  const bool visited = engine::VisitLiveRecords(patient.table(), top, [&] {
    if (!TrimmedText(cbsa).empty()) return true;
    const char* key = f4str(pcn);  // untrimmed: the tag holds the full width
    // The live table may still hold deleted records under the same key;
    // only a live one speaks for the patient.
    int rc = d4seek(old_table, key);
    while (rc == r4success && d4deleted(old_table)) rc = d4seekNext(old_table, key);
    if (rc < 0) return false;  // a failed read, not a patient without a record
    if (rc != r4success) return true;
    value.assign(TrimmedText(msa));
    if (value.empty()) return true;
    f4assign(cbsa, value.c_str());
    return engine::WriteCurrent(patient.table());
  });
  return visited && engine::CloseInOrder({&old_patient, &patient}) == 0;
}

bool Translate0147(Code4* session, const std::string& dir, const std::string& table) {
  TableGuard provider(session);
  int top = 0;
  if (!OpenNewTable(provider, dir, table.c_str(), &top)) return false;
  FieldLookup field(provider);
  Field4* lob = field("P_ID_LOB");
  Field4* poa_required = field("P_POAREQD");
  Field4* id = field("P_ID");
  Field4* id_type = field("P_IDTP");
  Field4* ansi_id1 = field("P_ANSIID1");
  Field4* ansi_type1 = field("P_ANSITP1");
  Field4* ansi_id2 = field("P_ANSIID2");
  Field4* ansi_type2 = field("P_ANSITP2");
  field.Done();
  for (Field4* f : {lob, poa_required, id, id_type, ansi_id1, ansi_type1, ansi_id2, ansi_type2}) {
    if (f == nullptr) return false;
  }

  // Each test reads one field at a time: a field's text lasts only until the
  // next read on the table.
  const bool visited = engine::VisitLiveRecords(provider.table(), top, [&] {
    if (TrimmedText(lob) != "MCA") return true;
    const std::string_view type = TrimmedText(id_type);
    const bool id_counts = type.empty() || type == "1C";
    const bool passes =
        (id_counts && HasProviderNumberShape(TrimmedText(id))) ||
        (TrimmedText(ansi_type1) == "1C" && HasProviderNumberShape(TrimmedText(ansi_id1))) ||
        (TrimmedText(ansi_type2) == "1C" && HasProviderNumberShape(TrimmedText(ansi_id2)));
    if (!passes) return true;
    f4assign(poa_required, "Y");
    return engine::WriteCurrent(provider.table());
  });
  return visited && engine::CloseInOrder({&provider}) == 0;
}

bool Translate0163(Code4* session, const std::string& dir) {
  TableGuard submit(session);
  int top = 0;
  if (!OpenNewTable(submit, dir, "submit", &top)) return false;
  FieldLookup field(submit);
  Field4* type = field("S_TYPE");
  Field4* version = field("S_ANSIVER");
  Field4* version_denial = field("S_ANSIVDN");
  Field4* version_270 = field("S_ANSIV270");
  Field4* version_276 = field("S_ANSIV276");
  Field4* output = field("S_OUTPUT");
  field.Done();
  // A table without the submitter type cannot tell which submitters take the
  // version on denials: refuse rather than blank every one of them.
  for (Field4* f : {type, version, version_denial, version_270, version_276, output}) {
    if (f == nullptr) return false;
  }

  const bool visited = engine::VisitLiveRecords(submit.table(), top, [&] {
    f4assign(version, kX12Version);
    f4assign(version_denial, TrimmedText(type) == "1" ? kX12Version : "");
    f4assign(version_270, kX12Version);
    f4assign(version_276, kX12Version);
    f4assign(output, "A");
    return engine::WriteCurrent(submit.table());
  });
  return visited && engine::CloseInOrder({&submit}) == 0;
}

bool Translate0147Step(Code4* session, const std::string&, const std::string& new_dir) {
  return Translate0147(session, new_dir, "bcprov");
}

bool Translate0163Step(Code4* session, const std::string&, const std::string& new_dir) {
  return Translate0163(session, new_dir);
}

}  // namespace dbup::convert
