#include "xbase/key_expr.h"

#include <gtest/gtest.h>

#include "mem_table.h"

namespace dbup::xbase {
namespace {

class KeyExprTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.AddField("NAME", 'C', 10);
    table_.AddField("FIRST", 'C', 8);
    table_.AddField("AMT", 'N', 8, 2);
    table_.AddField("QTY", 'N', 5);
    table_.AddField("DUE", 'D', 8);
    table_.AddField("PAID", 'L', 1);
    table_.AddField("CLAIM", 'N', 10);
    table_.AddField("TYPE", 'C', 2);
    table_.Append({"Miller", "Ann", "815.00", "3", "20240131", "T", "1234", "A"});
    table_.Append({"adams", "", "-12.50", "", "", "F", "", "B"}, /*deleted=*/true);
  }

  Value Eval(const std::string& text, uint32_t recno = 1) {
    std::unique_ptr<KeyExpression> e;
    Status s = KeyExpression::Parse(text, table_.layout(), &e);
    EXPECT_TRUE(s.ok()) << text << ": " << s.ToString();
    Value v;
    if (!s.ok()) return v;
    s = e->Evaluate(table_.Record(recno), &v);
    EXPECT_TRUE(s.ok()) << text << ": " << s.ToString();
    return v;
  }

  testing::MemTable table_;
};

TEST_F(KeyExprTest, CharacterResultsAndStaticLengths) {
  struct Case {
    const char* expr;
    uint32_t recno;
    const char* value;
    int length;
  } cases[] = {
      {"NAME", 1, "Miller    ", 10},
      {"name+first", 1, "Miller    Ann     ", 18},
      {"NAME-FIRST", 1, "MillerAnn         ", 18},  // '-' moves the blanks to the end
      {"UPPER(NAME)", 2, "ADAMS     ", 10},
      {"LOWER(NAME)", 1, "miller    ", 10},
      {"STR(CLAIM,10)+TYPE", 1, "      1234A ", 12},
      {"STR(AMT)", 1, "       815", 10},
      {"STR(AMT,8,2)", 2, "  -12.50", 8},
      {"STR(AMT,6,1)", 2, " -12.5", 6},
      {"STR(123456,4)", 1, "****", 4},
      {"STR(AMT,5,2)", 1, "815.0", 5},  // decimals give way before asterisks
      {"STR(CLAIM,10)", 2, "         0", 10},
      {"DTOS(DUE)", 1, "20240131", 8},
      {"DTOS(DUE)", 2, "        ", 8},
      {"DTOC(DUE)", 1, "01/31/24", 8},
      {"SUBSTR(NAME,2,3)", 1, "ill", 3},
      {"SUBS(NAME,9)", 1, "  ", 2},
      {"SUBSTR(NAME,12,3)", 1, "", 3},
      {"LEFT(NAME,3)+RIGHT(NAME,2)", 1, "Mil  ", 5},
      {"TRIM(NAME)+FIRST", 1, "MillerAnn     ", 18},
      {"LTRIM(STR(QTY))", 1, "3", 10},
      {"ALLTRIM('  x  ')", 1, "x", 5},
      {"IIF(PAID, NAME, FIRST)", 2, "        ", 10},
      {"IIF(PAID, 'yes', 'no')", 1, "yes", 3},
      {"[br]+\"a\"+'c'", 1, "brac", 4},
      {"DTOS(DUE+1)", 1, "20240201", 8},
      {"DTOS(CTOD('02/29/24'))", 1, "19240229", 8},
  };
  for (const Case& c : cases) {
    std::unique_ptr<KeyExpression> e;
    ASSERT_TRUE(KeyExpression::Parse(c.expr, table_.layout(), &e).ok()) << c.expr;
    EXPECT_EQ(e->type(), ValueType::kChar) << c.expr;
    EXPECT_EQ(e->length(), c.length) << c.expr;
    EXPECT_EQ(Eval(c.expr, c.recno).text, c.value) << c.expr;
  }
}

// Keys are made by EvaluateText, which copies fields and whole numbers that
// already read as STR() writes them straight into the key: every form a
// writer may store gives the text Evaluate gives.
TEST_F(KeyExprTest, KeyTextMatchesTheValueForEveryStoredForm) {
  struct Case {
    const char* qty;  // the five bytes of QTY N(5) as stored
    const char* key;  // STR(QTY,6)+UPPER(TYPE)
  } cases[] = {
      {"  123", "   123A "}, {"00123", "   123A "}, {"123  ", "   123A "}, {"  -45", "   -45A "},
      {"-0045", "   -45A "}, {"    0", "     0A "}, {"   -0", "     0A "}, {"     ", "     0A "},
      {"12a45", "     0A "}, {"  +12", "    12A "}, {"99999", " 99999A "}, {" 1 2 ", "     0A "},
  };
  std::unique_ptr<KeyExpression> key, narrow;
  ASSERT_TRUE(KeyExpression::Parse("STR(QTY,6)+UPPER(TYPE)", table_.layout(), &key).ok());
  ASSERT_TRUE(KeyExpression::Parse("STR(QTY,4)", table_.layout(), &narrow).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qty);
    const uint32_t r = table_.Append({"", "", "", c.qty, "", "", "", "a"});
    std::string text = "left over";
    ASSERT_TRUE(key->EvaluateText(table_.Record(r), &text).ok());
    EXPECT_EQ(text, c.key);
    Value v;
    ASSERT_TRUE(key->Evaluate(table_.Record(r), &v).ok());
    EXPECT_EQ(v.text, c.key);
    ASSERT_TRUE(narrow->EvaluateText(table_.Record(r), &text).ok());
    ASSERT_TRUE(narrow->Evaluate(table_.Record(r), &v).ok());
    EXPECT_EQ(text, v.text);
  }
  std::string text;
  const uint32_t wide = table_.Append({"", "", "", "99999"});
  ASSERT_TRUE(narrow->EvaluateText(table_.Record(wide), &text).ok());
  EXPECT_EQ(text, "****");
}

// Keys are written straight from the record's bytes for the forms tags
// mostly take; each must give exactly the text the evaluator gives, on
// every kind of stored value, and hand the rest to the evaluator.
TEST(KeyExprQuickTextTest, WritesWhatTheEvaluatorGives) {
  testing::MemTable t;
  t.AddField("NAME", 'C', 6);
  t.AddField("AMT", 'N', 9, 2);
  t.AddField("QTY", 'N', 5);
  t.AddField("DUE", 'D', 8);
  t.AddField("BIG", 'N', 20, 3);
  t.AddField("RATE", 'F', 8, 4);
  t.AddField("NOTE", 'C', 24);
  const std::vector<std::vector<std::string>> records = {
      {"Miller", "815.00", "3", "20240131", "12345678901234.567", "0.1250",
       "@AZ[`az{\xc1\xe1\x80\xff\x7f Mixed cAsE"},
      {"", "", "", "", "", ""},                                     // blank
      {"adams", "-12.50", "-45", "20240229", "-0.005", "-0.0000"},  // negative
      {"\xe9t\xc4z_", "-0.004", "-0", "20230229", "999999999999999.999", "-.5"},
      {"mIxEd", "0.005", "00123", "0000000", "1234567890123456.78", "5."},
      {"a b", "9999999.99", "99999", "2024013", "-99999999999999.999", "."},
      {"Z", "12a45", "+12", "99991231", "1e3", "-"},
      {"q", " -  5", "1 2", "00010101", "0.0005", "3.14159"},
      // As STR writes them at the field's own width, or nearly.
      {"b", "0.50", "0", "", "0.000", "-0.0000"},
      {"c", ".50", "-5", "", "", "-0.5000"},
      {"d", "-0.00", "05", "", "", "12.5"},
  };
  for (const auto& r : records) t.Append(r);
  struct Case {
    const char* expr;
    bool quick;  // written straight from the record, for some records at least
  } cases[] = {
      {"NAME", true},
      {"UPPER(NAME)", true},
      {"LOWER(NAME)+'Ab'", true},
      {"UPPER(LOWER(NAME)+'x')+NAME", true},
      {"UPPER(NOTE)+LOWER(NOTE)", true},
      {"STR(QTY,10)+NAME", true},
      {"STR(QTY)", true},
      {"STR(QTY,3)", true},
      {"STR(QTY,1)", true},
      {"STR(AMT,9,2)", true},
      {"STR(QTY,5)", true},
      {"STR(RATE,8,4)", true},
      {"STR(BIG,20,3)+STR(QTY,5)", true},
      {"STR(AMT,12,4)", true},
      {"STR(AMT,6,1)", true},
      {"STR(AMT,5,2)", true},
      {"STR(AMT)", true},
      {"STR(AMT,4)", true},
      {"STR(BIG,20,3)", true},
      {"STR(BIG,24,5)", true},
      {"STR(BIG,18,1)", true},
      {"STR(RATE,9,3)", true},
      {"STR(RATE,9,2)", true},
      {"STR(RATE,3,1)", true},
      {"DTOS(DUE)", true},
      {"DTOS(DUE)+UPPER(NAME)", true},
      {"STR(QTY,20,15)", true},
      {"STR(QTY,30,16)", false},
      {"TRIM(NAME)+DTOS(DUE)", false},
      {"STR(QTY+1,5)", false},
      {"SUBSTR(NAME,2,3)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    std::unique_ptr<KeyExpression> e;
    ASSERT_TRUE(KeyExpression::Parse(c.expr, t.layout(), &e).ok());
    std::string out(e->length(), '?');
    bool any_quick = false;
    for (uint32_t r = 1; r <= t.count(); ++r) {
      SCOPED_TRACE(r);
      Value v;
      ASSERT_TRUE(e->Evaluate(t.Record(r), &v).ok());
      std::string text;
      ASSERT_TRUE(e->EvaluateText(t.Record(r), &text).ok());
      EXPECT_EQ(text, v.text);
      std::fill(out.begin(), out.end(), '?');
      if (e->WriteText(t.Record(r).data, out.data())) {
        any_quick = true;
        EXPECT_EQ(out, v.text);
      }
    }
    EXPECT_EQ(any_quick, c.quick);
  }
  // A few by hand, so both paths cannot drift together.
  auto quick = [&](const char* expr, uint32_t r) {
    std::unique_ptr<KeyExpression> e;
    EXPECT_TRUE(KeyExpression::Parse(expr, t.layout(), &e).ok());
    std::string out(e->length(), '?');
    EXPECT_TRUE(e->WriteText(t.Record(r).data, out.data())) << expr;
    return out;
  };
  EXPECT_EQ(quick("UPPER(NAME)", 4), "\xe9T\xc4Z_ ");  // only ASCII letters change
  EXPECT_EQ(quick("UPPER(NOTE)", 1), "@AZ[`AZ{\xc1\xe1\x80\xff\x7f MIXED CASE");
  EXPECT_EQ(quick("LOWER(NOTE)", 1), "@az[`az{\xc1\xe1\x80\xff\x7f mixed case");
  EXPECT_EQ(quick("STR(AMT,6,1)", 3), " -12.5");  // half away from zero
  EXPECT_EQ(quick("STR(AMT,6,2)", 4), "  0.00");  // no sign on a rounded zero
  EXPECT_EQ(quick("STR(AMT,6,2)", 5), "  0.01");
  EXPECT_EQ(quick("STR(QTY,6)", 5), "   123");
  EXPECT_EQ(quick("STR(QTY,4)", 2), "   0");     // blank is zero
  EXPECT_EQ(quick("DTOS(DUE)", 4), "        ");  // no 29 February in 2023
  EXPECT_EQ(quick("DTOS(DUE)", 8), "00010101");
  EXPECT_EQ(quick("STR(RATE,9,2)", 4), "    -0.50");
  // At the field's own width and decimals: the stored text when it is as
  // STR writes it, else what STR makes of it.
  EXPECT_EQ(quick("STR(QTY,5)", 3), "  -45");
  EXPECT_EQ(quick("STR(QTY,5)", 9), "    0");
  EXPECT_EQ(quick("STR(QTY,5)", 11), "    5");
  EXPECT_EQ(quick("STR(QTY,5)", 4), "    0");  // no sign on zero
  EXPECT_EQ(quick("STR(AMT,9,2)", 9), "     0.50");
  EXPECT_EQ(quick("STR(AMT,9,2)", 10), "     0.50");
  EXPECT_EQ(quick("STR(AMT,9,2)", 11), "     0.00");
  EXPECT_EQ(quick("STR(RATE,8,4)", 10), " -0.5000");
  EXPECT_EQ(quick("STR(RATE,8,4)", 9), "  0.0000");
  EXPECT_EQ(quick("STR(RATE,8,4)", 11), " 12.5000");
}

TEST_F(KeyExprTest, NumbersAndDates) {
  EXPECT_EQ(Eval("AMT").number.ToString(), "815");
  EXPECT_EQ(Eval("AMT", 2).number.ToString(), "-12.5");
  EXPECT_EQ(Eval("QTY", 2).number.ToString(), "0");  // blank reads as zero
  EXPECT_EQ(Eval("AMT*QTY-5/2").number.ToString(), "2442.5");
  EXPECT_EQ(Eval("-AMT+(1)").number.ToString(), "-814");
  EXPECT_EQ(Eval("VAL('  12.5kg')").number.ToString(), "12.5");
  EXPECT_EQ(Eval("RECNO()", 2).number.ToString(), "2");
  EXPECT_EQ(Eval("DUE - CTOD('01/01/24')").number.ToString(), "36555");  // two-digit years are 19xx
  EXPECT_EQ(Eval("DUE").jdn, JulianDay(2024, 1, 31));
  EXPECT_EQ(Eval("DUE", 2).jdn, 0);
  // Days beyond any calendar move the date out of range without overflowing
  // (the fuzzer's "DUE+99999999999999999930" once did).
  EXPECT_GT(Eval("DUE+99999999999999999930").jdn, JulianDay(9999, 12, 31));
  EXPECT_EQ(Eval("DUE-99999999999999999930").jdn, 0);
  // Text that is no date reads as a blank date, never past its parts (the
  // fuzzer's CTOD("20/3/2//0") once did).
  EXPECT_EQ(Eval("CTOD('20/3/2//0')").jdn, 0);
  EXPECT_EQ(Eval("CTOD('1/2/3/4')").jdn, 0);
  EXPECT_EQ(Eval("CTOD('1/2/999999999999')").jdn, 0);
  EXPECT_EQ(Eval("CTOD('01/31/2024')").jdn, JulianDay(2024, 1, 31));
  EXPECT_EQ(Eval("99999999999999999930+DUE-99999999999999999930").jdn, JulianDay(2024, 1, 31));
  EXPECT_EQ(JulianDay(2000, 1, 1), 2451545);
  EXPECT_EQ(DtosFromJulianDay(2460341), "20240131");
}

TEST_F(KeyExprTest, ConditionsOfForClauses) {
  struct Case {
    const char* expr;
    uint32_t recno;
    bool value;
  } cases[] = {
      {".NOT. DELETED()", 1, true},
      {".NOT. DELETED()", 2, false},
      {"!DELETED()", 2, false},
      {"AMT > 0 .AND. PAID", 1, true},
      {"AMT > 0 .OR. PAID", 2, false},
      {"NAME = 'Mil'", 1, true},  // a shorter right side compares as a prefix
      {"NAME == 'Mil'", 1, false},
      {"NAME <> 'Mil'", 1, false},
      {"NAME # 'Adams'", 1, true},
      {"'ill' $ NAME", 1, true},
      {"QTY >= 3 .and. QTY <= 3", 1, true},
      {"DUE < CTOD('01/01/2025')", 1, true},
      {".T. .AND. .NOT. .F.", 1, true},
      {"PAID = .T.", 2, false},
      {".FALSE.", 1, false},
      {".TRUE.", 1, true},
      {".true. .and. .not. .False.", 1, true},
      {".t..OR..f.", 2, true},
      {".F. .OR. PAID", 1, true},
      {"IIF(.FALSE., .T., PAID)", 2, false},
      {"PAID = .y.", 1, true},
  };
  for (const Case& c : cases) {
    Value v = Eval(c.expr, c.recno);
    EXPECT_EQ(v.type, ValueType::kLogical) << c.expr;
    EXPECT_EQ(v.flag, c.value) << c.expr << " on record " << c.recno;
  }
}

// Every function on ordinary values and on the edges other programs' data
// reach: blanks, bad dates, numbers past what a key can hold. Results are
// shown as text: numbers through STR(), dates through DTOS(), conditions
// through IIF().
TEST_F(KeyExprTest, FunctionsOnOrdinaryAndEdgeValues) {
  struct Case {
    const char* expr;
    uint32_t recno;
    const char* value;
  } cases[] = {
      {"RTRIM(NAME)+'|'", 1, "Miller|"},
      {"RTRIM(FIRST)+'|'", 2, "|"},
      {"TRIM(FIRST)+'|'", 1, "Ann|"},
      {"'|'+LTRIM(NAME)", 1, "|Miller    "},
      {"LTRIM(STR(AMT,8,2))", 2, "-12.50"},
      {"ALLTRIM(STR(QTY))+'|'", 1, "3|"},
      {"'|'+ALLTRIM(FIRST)+'|'", 2, "||"},
      {"UPPER(FIRST)", 1, "ANN     "},
      {"UPPER('a1-b')", 1, "A1-B"},
      {"LEFT(FIRST,2)", 1, "An"},
      {"LEFT(NAME,0)+'|'", 1, "|"},
      {"LEFT(NAME,12)+'|'", 1, "Miller    |"},
      {"RIGHT(NAME,4)+'|'", 1, "    |"},
      {"RIGHT(TRIM(NAME),3)", 1, "ler"},
      {"RIGHT(FIRST,20)+'|'", 1, "Ann     |"},
      {"SUBSTR(DTOS(DUE),5,2)", 1, "01"},
      {"SUBSTR(NAME,6)+'|'", 1, "r    |"},
      {"SUBSTR(FIRST,1,0)+'|'", 1, "|"},
      {"STR(RECNO(),3)", 2, "  2"},
      {"STR(-AMT,8,1)", 2, "    12.5"},
      {"STR(QTY*AMT,10,2)", 1, "   2445.00"},
      {"STR(VAL('1234567890123456789012345'),10)", 1, "**********"},
      {"STR(VAL('-3.5'),5,1)", 1, " -3.5"},
      {"STR(VAL(''),3)", 1, "  0"},
      {"STR(VAL('abc'),3)", 1, "  0"},
      {"STR(VAL(' 1,234'),5)", 1, "    1"},
      {"STR(VAL(STR(AMT,8,2)),8,2)", 2, "  -12.50"},
      {"DTOS(DUE-31)", 1, "20231231"},
      {"DTOS(DUE+29)", 1, "20240229"},
      {"DTOS(DUE+1)", 2, "        "},  // a blank date stays blank
      {"DTOC(DUE)", 2, "  /  /  "},
      {"DTOC(CTOD('12/31/1999'))", 1, "12/31/99"},
      {"DTOS(CTOD('12/31/1999'))", 1, "19991231"},
      {"DTOS(CTOD('1/2/2024'))", 1, "20240102"},
      {"DTOS(CTOD(DTOC(DUE)))", 1, "19240131"},  // two-digit years are 19xx
      {"DTOS(CTOD('13/01/2024'))", 1, "        "},
      {"DTOS(CTOD('02/30/2024'))", 1, "        "},
      {"DTOS(CTOD('02/29/2023'))", 1, "        "},
      {"DTOS(CTOD(''))", 1, "        "},
      {"DTOS(CTOD('123456789012/1/2024'))", 1, "        "},
      {"DTOS(DUE+VAL('99999999999999999999'))", 1, "        "},
      {"DTOS(DUE-VAL('99999999999999999999'))", 1, "        "},
      {"STR(RECNO(),4)", 1, "   1"},
      {"IIF(RECNO()>1,'y','n')", 2, "y"},
      {"IIF(DELETED(),'D','-')", 1, "-"},
      {"IIF(DELETED(),'D','-')", 2, "D"},
      {"IIF(DELETED() .AND. .NOT. PAID,'y','n')", 2, "y"},
      {"IIF(.TRUE. .AND. .not. DELETED(),'y','n')", 2, "n"},
      {"IIF(.f. .OR. .F.,'y','n')", 1, "n"},
      {"IIF(PAID,NAME,FIRST)", 1, "Miller    "},
      {"IIF(.t.,'a','bb')+'|'", 1, "a|"},
      {"STR(IIF(PAID,AMT,QTY),8,2)", 1, "  815.00"},
      {"DTOS(IIF(.F.,DUE,CTOD('07/04/1976')))", 1, "19760704"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(c.expr, c.recno).text, c.value) << c.expr << " on record " << c.recno;
  }
}

// Arithmetic beyond what the numbers hold gives the largest number of its
// sign, which shows as asterisks, never a wrapped one.
TEST_F(KeyExprTest, ArithmeticPastTheLimitsShowsAsAsterisks) {
  const std::string big = "VAL('" + std::string(36, '9') + "')";
  const std::string tiny = "VAL('0." + std::string(29, '0') + "1')";
  const std::string exprs[] = {
      "STR(" + big + "*100+" + big + "*100,5)",
      "STR(-" + big + "*100-" + big + "*100,5)",
      "STR(" + big + "*" + big + ",5)",
      "STR(" + big + "/" + tiny + ",5)",
  };
  for (const std::string& e : exprs) EXPECT_EQ(Eval(e).text, "*****") << e;
  // And keeps its sign.
  EXPECT_EQ(Eval("IIF(-" + big + "*" + big + " < 0,'-','+')").text, "-");
  EXPECT_EQ(Eval("IIF(" + big + "/-" + tiny + " < 0,'-','+')").text, "-");
}

TEST_F(KeyExprTest, RefusesWhatItCannotEvaluate) {
  const char* bad[] = {
      "",           "NAME+",        "NOSUCH",         "FOO(NAME)",
      "NAME+AMT",   "STR(NAME)",    "STR(AMT,QTY)",   "UPPER(NAME",
      "'open",      "NAME AMT",     "AMT .AND. PAID", "IIF(PAID,NAME,AMT)",
      "DTOS(NAME)", "SUBSTR(NAME)", "NAME @ 2",       ".NOT. NAME",
      "DATE()",     "NAME < AMT",   "PAID < PAID",    ".MAYBE.",
      ".TRUE",      "NAME = .F.",
  };
  for (const char* text : bad) {
    std::unique_ptr<KeyExpression> e;
    Status s = KeyExpression::Parse(text, table_.layout(), &e);
    EXPECT_FALSE(s.ok()) << "accepted: " << text;
    EXPECT_TRUE(s.IsInvalidArgument()) << text;
  }
  std::unique_ptr<KeyExpression> e;
  ASSERT_TRUE(KeyExpression::Parse("AMT/QTY", table_.layout(), &e).ok());
  Value v;
  EXPECT_FALSE(e->Evaluate(table_.Record(2), &v).ok());  // division by zero
}

// An expression read from a damaged index could nest without end; the
// parser must refuse it rather than run out of stack.
TEST_F(KeyExprTest, RefusesNestingPastTheLimitAndAcceptsWhatDbaseCanStore) {
  const auto nested = [](const std::string& open, const std::string& inner,
                         const std::string& close, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += open;
    text += inner;
    for (int i = 0; i < n; ++i) text += close;
    return text;
  };
  EXPECT_EQ(Eval(nested("(", "QTY", ")", 100)).number.ToString(), "3");
  EXPECT_EQ(Eval(nested("-", "QTY", "", 100)).number.ToString(), "3");
  EXPECT_TRUE(Eval(nested(".NOT. ", "PAID", "", 100)).flag);
  for (const std::string& text :
       {nested("(", "QTY", ")", 101), nested("-", "QTY", "", 101),
        nested(".NOT. ", "PAID", "", 101), nested("UPPER(", "NAME", ")", 101),
        nested("(", "QTY", ")", 200000), nested("-", "QTY", "", 200000),
        nested("(+-", "QTY", ")", 100000)}) {
    std::unique_ptr<KeyExpression> e;
    const Status s = KeyExpression::Parse(text, table_.layout(), &e);
    EXPECT_TRUE(s.IsInvalidArgument()) << text.size() << ": " << s.ToString();
    EXPECT_NE(s.ToString().find("nested more than 100 levels deep"), std::string::npos)
        << s.ToString().substr(0, 200);
  }
}

}  // namespace
}  // namespace dbup::xbase
