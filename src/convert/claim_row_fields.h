// The fields of the per-claim tables of professional claims, each set looked
// up once per call: record identifiers (bsrecid), record names (bsrecnm),
// record segments (bsrecrn) and coordination of benefits (bscob). Every row
// carries the claim number, a row type and three sequence numbers; the
// second is the service line for line-level rows (in bscob the first).
#pragma once

#include "engine/guards.h"

namespace dbup::convert {

struct RecordIdFields {
  Field4* claim;      // ID_CLAIM
  Field4* type;       // ID_TYPE
  Field4* seq_a;      // ID_SEQA
  Field4* seq_b;      // ID_SEQB
  Field4* seq_c;      // ID_SEQC
  Field4* id;         // ID_ID
  Field4* qualifier;  // ID_IDTP

  static RecordIdFields LookUp(const engine::FieldLookup& f) {
    return {f("ID_CLAIM"), f("ID_TYPE"), f("ID_SEQA"), f("ID_SEQB"),
            f("ID_SEQC"),  f("ID_ID"),   f("ID_IDTP")};
  }
};

struct RecordNameFields {
  Field4* claim;       // NM_CLAIM
  Field4* type;        // NM_TYPE
  Field4* seq_a;       // NM_SEQA
  Field4* seq_b;       // NM_SEQB
  Field4* seq_c;       // NM_SEQC
  Field4* entity;      // NM_ENTCD: "1" a person, "2" an organisation
  Field4* qualifier;   // NM_QUAL
  Field4* last_name;   // NM_LNAME
  Field4* first_name;  // NM_FNAME
  Field4* middle;      // NM_MI
  Field4* suffix;      // NM_SUFX

  static RecordNameFields LookUp(const engine::FieldLookup& f) {
    return {f("NM_CLAIM"), f("NM_TYPE"),  f("NM_SEQA"),  f("NM_SEQB"), f("NM_SEQC"), f("NM_ENTCD"),
            f("NM_QUAL"),  f("NM_LNAME"), f("NM_FNAME"), f("NM_MI"),   f("NM_SUFX")};
  }
};

struct RecordSegmentFields {
  Field4* claim;           // RE_CLAIM
  Field4* type;            // RE_TYPE
  Field4* seq_a;           // RE_SEQA
  Field4* seq_b;           // RE_SEQB
  Field4* seq_c;           // RE_SEQC
  Field4* segment;         // RE_SEGID
  Field4* report_type;     // RE_PWRTC
  Field4* transmission;    // RE_PWATC
  Field4* narrative;       // RE_NRTVA
  Field4* narrative_type;  // RE_NTTYP, null when optional and missing

  // Paperwork rows write no narrative type, so a table without the field
  // serves them: narrative_type_optional leaves it out of AllFound.
  static RecordSegmentFields LookUp(const engine::FieldLookup& f,
                                    bool narrative_type_optional = false) {
    return {f("RE_CLAIM"), f("RE_TYPE"),
            f("RE_SEQA"),  f("RE_SEQB"),
            f("RE_SEQC"),  f("RE_SEGID"),
            f("RE_PWRTC"), f("RE_PWATC"),
            f("RE_NRTVA"), narrative_type_optional ? f.Optional("RE_NTTYP") : f("RE_NTTYP")};
  }
};

struct CobFields {
  Field4* claim;        // CO_CLAIM
  Field4* type;         // CO_TYPE
  Field4* seq_a;        // CO_LNSEQA, the service line of a line-level row
  Field4* seq_b;        // CO_LNSEQB
  Field4* seq_c;        // CO_LNSEQC
  Field4* group;        // CO_GRPCD
  Field4* reason;       // CO_RSNCD
  Field4* amount_code;  // CO_AMTCD
  Field4* amount;       // CO_AMOUNT

  static CobFields LookUp(const engine::FieldLookup& f) {
    return {f("CO_CLAIM"), f("CO_TYPE"),  f("CO_LNSEQA"), f("CO_LNSEQB"), f("CO_LNSEQC"),
            f("CO_GRPCD"), f("CO_RSNCD"), f("CO_AMTCD"),  f("CO_AMOUNT")};
  }
};

}  // namespace dbup::convert
