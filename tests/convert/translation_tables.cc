#include "translation_tables.h"

#include <gtest/gtest.h>

#include <memory>

#include "index_writer.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/text.h"
#include "update/catalogue.h"
#include "xbase/table.h"

namespace dbup::convert::testing {

fixture::TableStructure Before(const char* table, int step) {
  const fixture::StructureHistory& history = fixture::StructureHistory::Host();
  fixture::TableStructure s;
  EXPECT_TRUE(history.AtLevel(*history.Find(table), step, &s)) << table;
  return s;
}

fixture::TableStructure Clone(const char* table, int step) {
  const fixture::StructureHistory& history = fixture::StructureHistory::Host();
  return history.InClone(*history.Find(table),
                         fixture::CloneNumber(update::FindStep(step)->clone_folder));
}

fixture::TableStructure Without(fixture::TableStructure table, const std::string& name) {
  std::erase_if(table.fields, [&](const fixture::FieldDef& f) { return f.name == name; });
  std::erase_if(table.tags, [&](const fixture::TagDef& t) { return t.name == name; });
  return table;
}

void WriteRows(const std::string& dir, const fixture::TableStructure& table,
               const std::vector<Row>& rows) {
  std::vector<xbase::FieldSpec> fields;
  for (const fixture::FieldDef& f : table.fields) {
    fields.push_back({f.name, f.type, f.length, f.decimals});
  }
  const std::string path = WithTrailingSeparator(dir) + table.name + ".dbf";
  for (const char* ext : {".dbf", ".dbt", ".mdx"}) {
    Env::Current()->DeleteFile(ReplaceExtension(path, ext));
  }
  std::unique_ptr<xbase::Table> t;
  ASSERT_TRUE(xbase::Table::Create(path, fields, {}, &t).ok()) << path;
  for (const Row& row : rows) {
    ASSERT_TRUE(t->AppendBlank().ok());
    for (const auto& [name, value] : row) {
      if (name == "*") {
        t->SetDeleted(true);
        continue;
      }
      const int i = t->FindField(name);
      ASSERT_GE(i, 0) << table.name << " has no field " << name;
      ASSERT_TRUE(t->SetText(i, value).ok()) << name << " = " << value;
    }
  }
  ASSERT_TRUE(t->Close().ok());
  ASSERT_TRUE(fixture::CreateProductionIndex(path, table.tags).ok()) << path;
}

std::vector<std::string> ReadRows(const std::string& dbf, const std::vector<std::string>& fields) {
  std::vector<std::string> rows;
  std::unique_ptr<xbase::Table> t;
  EXPECT_TRUE(xbase::Table::Open(dbf, {}, &t).ok()) << dbf;
  if (t == nullptr) return rows;
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    EXPECT_TRUE(t->Go(r).ok());
    std::string row = t->deleted() ? "*" : "";
    for (size_t i = 0; i < fields.size(); ++i) {
      const int at = t->FindField(fields[i]);
      EXPECT_GE(at, 0) << fields[i];
      if (i > 0) row += "|";
      if (at >= 0) row += std::string(TrimText(t->FieldBytes(at)));
    }
    rows.push_back(row);
  }
  return rows;
}

void TranslationTest::SetUp() {
  ASSERT_TRUE(session_.ok());
  for (const char* d : {"old", "new"}) {
    ASSERT_TRUE(Env::Current()->CreateDirectory(tmp_.Path(d)).ok());
  }
}

}  // namespace dbup::convert::testing
