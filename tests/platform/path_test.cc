/*
 * Checks the path helpers. Joining adds at most one separator, and splitting works on '/' or '\\'
 * whatever the platform. Only the last name's extension is replaced, and names and endings are
 * compared without regard to case.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace dbup {
namespace {

TEST(PathTest, JoinAndSplit) {
  const std::string s(1, kPathSeparator);
  EXPECT_EQ(JoinPath("a", "b.dbf"), "a" + s + "b.dbf");
  EXPECT_EQ(JoinPath("a" + s, "b.dbf"), "a" + s + "b.dbf");
  EXPECT_EQ(JoinPath("", "b.dbf"), "b.dbf");
  EXPECT_EQ(WithTrailingSeparator(""), "");
  // A trailing backslash counts as a separator even where kPathSeparator is '/', so nothing is
  // added.
  EXPECT_EQ(WithTrailingSeparator("x\\"), "x\\");
  EXPECT_EQ(BaseName("a/b\\c.dbf"), "c.dbf");
  EXPECT_EQ(DirName("a/b\\c.dbf"), "a/b\\");
  EXPECT_EQ(DirName("c.dbf"), "");
  EXPECT_EQ(ReplaceExtension("a.b/c.dbf", ".mdx"), "a.b/c.mdx");
  // The dot in the folder name a.b is not an extension, so .mdx is appended.
  EXPECT_EQ(ReplaceExtension("a.b/c", ".mdx"), "a.b/c.mdx");
  EXPECT_TRUE(EqualsIgnoreCase("SUBMIT.DBF", "submit.dbf"));
  EXPECT_FALSE(EqualsIgnoreCase("submit.dbf", "submit.dbt"));
}

TEST(PathTest, EndsWithIgnoreCase) {
  EXPECT_TRUE(EndsWithIgnoreCase("submit.dbf", ".DBF"));
  EXPECT_TRUE(EndsWithIgnoreCase("SUBMIT.MDX.dbup-tmp", ".DBUP-TMP"));
  EXPECT_TRUE(EndsWithIgnoreCase(".dbf", ".DBF"));
  // An empty ending matches any name.
  EXPECT_TRUE(EndsWithIgnoreCase("x", ""));
  EXPECT_FALSE(EndsWithIgnoreCase("submit.dbt", ".DBF"));
  EXPECT_FALSE(EndsWithIgnoreCase("dbf", ".DBF"));  // shorter than the end
  EXPECT_FALSE(EndsWithIgnoreCase("submit.dbf.bak", ".DBF"));
}

}  // namespace
}  // namespace dbup
