// The payer translation on tables in the structures before and after its
// step: authorizations into "MSCP" rows, amounts into claim-level bscob
// rows, the MSP type onto the next payer; expected rows written out by hand.
#include "convert/payers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "job/job_context.h"
#include "platform/env.h"
#include "platform/path.h"
#include "support/temp_dir.h"
#include "translation_tables.h"
#include "xbase/table.h"

namespace dbup::convert {
namespace {

using testing::Before;
using testing::Clone;
using testing::ReadRows;
using testing::Row;
using testing::WriteRows;
using Rows = std::vector<std::string>;

const std::vector<std::string> kIdFields = {"ID_CLAIM", "ID_TYPE", "ID_SEQA", "ID_SEQB",
                                            "ID_SEQC",  "ID_ID",   "ID_IDTP"};
const std::vector<std::string> kCobFields = {"CO_CLAIM",  "CO_TYPE",   "CO_LNSEQA",
                                             "CO_LNSEQB", "CO_LNSEQC", "CO_GRPCD",
                                             "CO_RSNCD",  "CO_AMTCD",  "CO_AMOUNT"};
const std::vector<std::string> kPayerFields = {"CP_CLAIM", "CP_PAYSEQ", "CP_INSTYP"};

// An old payer row: claim, sequence, then field = value pairs.
Row Payer(const char* claim, const char* sequence,
          std::vector<std::pair<std::string, std::string>> values = {}) {
  Row row{{"CP_CLAIM", claim}, {"CP_PAYSEQ", sequence}};
  for (auto& [field, value] : values) row[field] = value;
  return row;
}

Row Deleted(Row row) {
  row["*"] = "";
  return row;
}

class PayersTest : public testing::TranslationTest {
 protected:
  // The tables as the step hands them over: the old bsclaim as Update0167
  // backed it up, the old bscpayer, and the new tables filled by the common
  // field copy. bscob's amounts carry three decimals here, so that the
  // comparison at two decimals shows.
  void Write(const std::vector<Row>& claims, const std::vector<Row>& old_payers,
             const std::vector<Row>& new_payers, const std::vector<Row>& cob,
             const std::vector<Row>& ids) {
    WriteRows(Old(), Before("bsclaim", 167), claims);
    WriteRows(Old(), Before("bscpayer", 168), old_payers);
    WriteRows(New(), Clone("bscpayer", 168), new_payers);
    fixture::TableStructure cob_table = Clone("bscob", 168);
    for (fixture::FieldDef& f : cob_table.fields) {
      if (f.name == "CO_AMOUNT") f.decimals = 3;
    }
    WriteRows(New(), cob_table, cob);
    WriteRows(New(), Clone("bsrecid", 168), ids);
  }

  bool Run() {
    const bool ok = Translate0168(ctx_.session, Old(), New());
    EXPECT_EQ(code4errorCode(ctx_.session, 0), 0) << "an engine error was left pending";
    return ok;
  }

  std::string NewTable(const char* name) const { return JoinPath(New(), name) + ".dbf"; }
};

TEST_F(PayersTest, AuthorizationsAmountsAndInsuranceTypesOfEveryKindOfPayer) {
  Write(
      // Old claims: the referring provider's name decides "9F" or "G1".
      {{{"CLAIM", "3"}, {"C_REFLNAME", "JONES"}},
       {{"CLAIM", "4"}, {"C_REFLNAME", ""}},
       Deleted({{"CLAIM", "12"}, {"C_REFLNAME", "GONE"}}),
       {{"CLAIM", "12"}}},
      {
          // The MSP type of "01" applies to "02", which is Medicare.
          Payer("1", "01", {{"CP_MSPTYP", "12"}, {"CP_PAYLOB", "MB"}}),
          Payer("1", "02", {{"CP_PAYLOB", "MCB"}}),
          // The only payer's MSP type moves to an empty second payer.
          Payer("2", "01", {{"CP_MSPTYP", "12"}, {"CP_PAYLOB", "MCB"}}),
          // Authorizations numbered among the non-empty ones.
          Payer("3", "01", {{"CP_PRIAUT2", "A1"}, {"CP_PRIATP2", "G1"}, {"CP_PRIAUT3", "B2"}}),
          Payer("4", "01", {{"CP_PRIAUT", "C4"}}),
          // A third payer: its sequence numbers the row, its amounts are not kept.
          Payer("4", "03",
                {{"CP_PRIAUT", "D4"}, {"CP_PRIATP", "XX"}, {"CP_ALLOW", "50"}, {"CP_PAID", "40"}}),
          // Authorizations already there: none added, amounts still written.
          Payer("5", "01",
                {{"CP_PRIAUT", "E5"},
                 {"CP_ALLOW", "100"},
                 {"CP_PAID", "80"},
                 {"CP_DEDUCT", "0"},
                 {"CP_COINS", "20"}}),
          // Amounts against rows already there.
          Payer("6", "01", {{"CP_ALLOW", "100"}, {"CP_PAID", "80"}}),
          Payer("6", "02", {{"CP_DEDUCT", "7.5"}, {"CP_COINS", "2"}}),
          // Of two rows in one slot the later wins.
          Payer("7", "01", {{"CP_ALLOW", "10"}}),
          Payer("7", "01", {{"CP_ALLOW", "20"}}),
          // A deleted row neither ends the claim nor overwrites its slot.
          Payer("8", "01"),
          Payer("8", "02", {{"CP_MSPTYP", "43"}}),
          Deleted(Payer("8", "02", {{"CP_MSPTYP", "99"}, {"CP_PRIAUT", "X9"}})),
          Payer("8", "03", {{"CP_PAYLOB", "MCB"}}),
          // A claim the old bsclaim lacks: no qualifier to give.
          Payer("10", "01", {{"CP_PRIAUT", "F10"}}),
          // A fourth payer in slot 3; its claim's only live record has no
          // referring provider.
          Payer("12", "04", {{"CP_PRIAUT", "G12"}}),
          // Nothing to carry.
          Payer("13", "01", {{"CP_PAYLOB", "MCB"}}),
      },
      {Payer("1", "01", {{"CP_INSTYP", "C1"}}), Payer("1", "02"), Payer("2", "01"),
       Payer("8", "01"), Payer("8", "02"), Payer("8", "03")},
      {{{"CO_CLAIM", "6"},
        {"CO_TYPE", "MP"},
        {"CO_LNSEQC", "3"},
        {"CO_AMTCD", "B6"},
        {"CO_AMOUNT", "100.004"}},
       {{"CO_CLAIM", "6"},
        {"CO_TYPE", "MP"},
        {"CO_LNSEQC", "1"},
        {"CO_AMTCD", "D"},
        {"CO_AMOUNT", "80.006"}},
       {{"CO_CLAIM", "6"},
        {"CO_TYPE", "CS"},
        {"CO_LNSEQC", "-1"},
        {"CO_GRPCD", "PR"},
        {"CO_RSNCD", "1"},
        {"CO_AMOUNT", "7.5"}}},
      {{{"ID_CLAIM", "5"},
        {"ID_TYPE", "MSCP"},
        {"ID_SEQB", "2"},
        {"ID_SEQC", "1"},
        {"ID_ID", "OLD"},
        {"ID_IDTP", "1J"}}});

  ASSERT_TRUE(Run());

  EXPECT_EQ(ReadRows(NewTable("bscpayer"), kPayerFields),
            (Rows{"1|01|C1", "1|02|12", "2|01|", "8|01|", "8|02|", "8|03|43"}));
  EXPECT_EQ(ReadRows(NewTable("bsrecid"), kIdFields), (Rows{
                                                          "5|MSCP||2|1|OLD|1J",
                                                          "3|MSCP|0|1|1|A1|G1",
                                                          "3|MSCP|0|1|2|B2|9F",
                                                          "4|MSCP|0|1|1|C4|G1",
                                                          "4|MSCP|0|3|1|D4|XX",
                                                          "10|MSCP|0|1|1|F10|",
                                                          "12|MSCP|0|4|1|G12|G1",
                                                      }));
  EXPECT_EQ(ReadRows(NewTable("bscob"), kCobFields), (Rows{
                                                         "6|MP|||3|||B6|100.004",
                                                         "6|MP|||1|||D|80.006",
                                                         "6|CS|||-1|PR|1||7.500",
                                                         "5|MP|0|0|1|||B6|100.000",
                                                         "5|MP|0|0|2|||D|80.000",
                                                         "5|CP|0|0|1|PR|2||20.000",
                                                         "6|MP|0|0|4|||D|80.000",
                                                         "6|CS|0|0|1|PR|2||2.000",
                                                         "7|MP|0|0|1|||B6|20.000",
                                                     }));
  for (const char* table : {"bscpayer", "bscob", "bsrecid"}) {
    SCOPED_TRACE(table);
    testing::ExpectSoundForOtherReaders(NewTable(table));
  }
}

// An amount is 0 only when it is 0: negative ones are written. Every row of
// the claim and type counts, whatever its line or group: for the equal
// amount and for the highest CO_LNSEQC. Two MSP types of one claim each
// reach their next payer.
TEST_F(PayersTest, NegativeAmountsAndEveryRowOfTheTypeCount) {
  Write(
      {{{"CLAIM", "1"}, {"C_REFLNAME", "JONES"}}},
      {Payer("1", "01", {{"CP_MSPTYP", "12"}, {"CP_PAYLOB", "MCB"}, {"CP_PAID", "-5"}}),
       Payer("1", "02",
             {{"CP_MSPTYP", "43"}, {"CP_PAYLOB", "MCB"}, {"CP_DEDUCT", "-1"}, {"CP_COINS", "20"}}),
       Payer("1", "03", {{"CP_PAYLOB", "MCB"}}),
       // "1" is not "01": a third payer, numbered 1, whose amounts are not kept.
       Payer("2", "1", {{"CP_ALLOW", "7"}, {"CP_PRIAUT", "Q"}})},
      {Payer("1", "01"), Payer("1", "02"), Payer("1", "03")},
      {{{"CO_CLAIM", "1"},
        {"CO_TYPE", "MP"},
        {"CO_LNSEQA", "3"},
        {"CO_LNSEQC", "2"},
        {"CO_AMTCD", "D"},
        {"CO_AMOUNT", "-5"}},
       {{"CO_CLAIM", "1"},
        {"CO_TYPE", "CS"},
        {"CO_LNSEQC", "4"},
        {"CO_GRPCD", "CO"},
        {"CO_RSNCD", "2"},
        {"CO_AMOUNT", "20"}}},
      {});
  ASSERT_TRUE(Run());
  EXPECT_EQ(ReadRows(NewTable("bscpayer"), kPayerFields), (Rows{"1|01|", "1|02|12", "1|03|43"}));
  EXPECT_EQ(ReadRows(NewTable("bsrecid"), kIdFields), Rows{"2|MSCP|0|1|1|Q|"});
  EXPECT_EQ(ReadRows(NewTable("bscob"), kCobFields),
            (Rows{
                "1|MP|3||2|||D|-5.000",  // equal to the paid amount: none added
                "1|CS|||4|CO|2||20.000", "1|CS|0|0|5|PR|1||-1.000",
                "1|CS|0|0|6|PR|2||20.000",  // group CO is not PR
            }));
}

// "Later" is later in the claim tag's order (claim, then payer sequence),
// not in record order: of "04" and "03" in slot 3, "04" wins.
TEST_F(PayersTest, OfTwoPayersInOneSlotTheLaterInClaimOrderWins) {
  Write({}, {Payer("9", "04", {{"CP_PRIAUT", "B"}}), Payer("9", "03", {{"CP_PRIAUT", "A"}})}, {},
        {}, {});
  ASSERT_TRUE(Run());
  EXPECT_EQ(ReadRows(NewTable("bsrecid"), kIdFields), Rows{"9|MSCP|0|4|1|B|"});
}

TEST_F(PayersTest, AnEmptyPayerTableAddsNothingAndStillReindexes) {
  Write({{{"CLAIM", "1"}, {"C_REFLNAME", "JONES"}}}, {}, {Payer("1", "01")},
        {{{"CO_CLAIM", "1"}, {"CO_TYPE", "MP"}, {"CO_AMOUNT", "1"}}},
        {{{"ID_CLAIM", "1"}, {"ID_TYPE", "MSCP"}, {"ID_ID", "A"}}});
  // Rows appended behind the indexes' backs: only a reindex finds them.
  for (const char* table : {"bscob", "bsrecid"}) {
    std::unique_ptr<xbase::Table> t;
    ASSERT_TRUE(xbase::Table::Open(NewTable(table), {}, &t).ok());
    ASSERT_TRUE(t->AppendBlank().ok());
    ASSERT_TRUE(t->SetInt(0, 2).ok());
    ASSERT_TRUE(t->Close().ok());
  }
  ASSERT_TRUE(Run());
  EXPECT_EQ(ReadRows(NewTable("bscob"), kCobFields), (Rows{"1|MP|||||||1.000", "2||||||||"}));
  EXPECT_EQ(ReadRows(NewTable("bsrecid"), kIdFields), (Rows{"1|MSCP||||A|", "2||||||"}));
  for (const char* table : {"bscob", "bsrecid"}) {
    SCOPED_TRACE(table);
    testing::ExpectSoundForOtherReaders(NewTable(table));
  }
}

TEST_F(PayersTest, PayerSequencesAreWholeNumbers) {
  const std::pair<const char*, int> kNumbers[] = {{"01", 1}, {"02", 2}, {"3", 3},
                                                  {"04", 4}, {"+5", 5}, {"-1", -1}};
  for (const auto& [text, number] : kNumbers) EXPECT_EQ(PayerSequenceNumber(text), number) << text;
  for (const char* text : {"", "X", "1A", "+", "0x1", "99999999999"}) {
    EXPECT_THROW(PayerSequenceNumber(text), std::invalid_argument) << text;
  }
}

TEST_F(PayersTest, AnAuthorizationOfAPayerWithoutANumericSequenceIsAnException) {
  // Without an authorization the sequence is never converted.
  Write({}, {Payer("1", "", {{"CP_ALLOW", "5"}}), Payer("2", "X", {{"CP_MSPTYP", "12"}})}, {}, {},
        {});
  EXPECT_TRUE(Run());
  Write({}, {Payer("1", "", {{"CP_PRIAUT", "A1"}, {"CP_PRIATP", "G1"}})}, {}, {}, {});
  EXPECT_THROW(Translate0168(ctx_.session, Old(), New()), std::invalid_argument);
  EXPECT_EQ(code4errorCode(ctx_.session, 0), 0);
  // Every table was closed on the way out: none is refused as open already.
  for (const char* table : {"bscpayer", "bscob", "bsrecid"}) {
    Data4* d = d4open(ctx_.session, NewTable(table).c_str());
    EXPECT_NE(d, nullptr) << table;
    if (d != nullptr) d4close(d);
  }
}

TEST_F(PayersTest, FailuresEndTheTranslationWithEveryTableClosed) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* no_writes;  // file in the new folder
    bool at_open;
  };
  auto without = [this](const char* dir, const fixture::TableStructure& s, const char* name,
                        const std::vector<Row>& rows) {
    return [=, this] { WriteRows(tmp_.Path(dir), testing::Without(s, name), rows); };
  };
  const std::vector<Row> payers = {Payer("1", "01", {{"CP_MSPTYP", "12"}, {"CP_PRIAUT", "A"}}),
                                   Payer("1", "02", {{"CP_PAYLOB", "MCB"}, {"CP_ALLOW", "5"}})};
  const Case kCases[] = {
      {"old bsclaim missing",
       [this] {
         for (const char* ext : {".dbf", ".mdx"})
           ASSERT_TRUE(Env::Current()->DeleteFile(JoinPath(Old(), "bsclaim") + ext).ok());
       },
       nullptr, false},
      {"new bsrecid without its tag BY_TYPE", without("new", Clone("bsrecid", 168), "BY_TYPE", {}),
       nullptr, false},
      {"old bscpayer without CP_PRIAUT3",
       without("old", Before("bscpayer", 168), "CP_PRIAUT3", payers), nullptr, false},
      {"the payer row cannot be locked", nullptr, "bscpayer.dbf", true},
      {"bscob's index cannot be written", nullptr, "bscob.mdx", false},
      // Left out, an amount or authorization would be lost on a success.
      {"amount rows cannot be stored", nullptr, "bscob.dbf", false},
      {"authorization rows cannot be stored", nullptr, "bsrecid.dbf", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Write({{{"CLAIM", "1"}}}, payers, {Payer("1", "01"), Payer("1", "02")}, {}, {});
    if (c.damage) c.damage();
    {
      testing::FaultyFile env(
          c.no_writes != nullptr ? JoinPath(New(), c.no_writes) : "",
          c.at_open ? testing::FaultyFile::kNoWriteOpen : testing::FaultyFile::kNoWrites);
      ScopedEnv scoped(&env);
      EXPECT_FALSE(Run());
    }
    for (const char* table : {"bscpayer", "bscob", "bsrecid"}) {
      Data4* d = d4open(ctx_.session, NewTable(table).c_str());
      EXPECT_NE(d, nullptr) << table << " was left open";
      if (d != nullptr) d4close(d);
      code4errorCode(ctx_.session, 0);
    }
  }
}

}  // namespace
}  // namespace dbup::convert
