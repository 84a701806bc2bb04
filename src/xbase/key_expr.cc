/*
 * Parses dBASE key and filter expressions into a typed tree and evaluates that tree against raw
 * record bytes. Parser tokenizes and parses by recursive descent and checks operand types as it
 * builds each Node, so Eval can rely on each node's type. Evaluate walks the tree to a Value.
 * EvaluateText gives the text of a character expression through three paths: first a flat plan of
 * TextParts compiled at parse time and written by WriteText straight into the output, then
 * AppendText, which copies simple parts and leaves the rest to Eval. The Julian day conversions
 * used for date fields live here too.
 */
#include "xbase/key_expr.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>

#include "platform/text.h"

namespace dbup::xbase {

// Matches names case-insensitively in ASCII. The first field that matches wins, and nullptr means
// none does.
const ExprField* ExprLayout::Find(std::string_view name) const {
  for (const ExprField& f : fields) {
    if (f.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(f.name[i])) ==
             std::toupper(static_cast<unsigned char>(name[i]));
    }
    if (same) return &f;
  }
  return nullptr;
}

// Returns 0, the blank date, for a year outside 1 to 9999 or a day past the end of its month (day
// 30 of month 2 gives 0). Otherwise it returns the Gregorian Julian day number.
int64_t JulianDay(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return 0;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int limit = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > limit) return 0;
  // a is 1 for months 1 and 2, so the year is counted from month 3 and a leap day falls at the
  // year's end.
  int64_t a = (14 - month) / 12;
  int64_t y = year + 4800 - a;
  int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

// The first eight characters must all be digits, and anything after them is ignored. An impossible
// date gives 0.
int64_t JulianDayFromDtos(std::string_view t) {
  if (t.size() < 8) return 0;
  for (int i = 0; i < 8; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return 0;
  }
  auto num = [&](int from, int n) {
    int v = 0;
    for (int i = from; i < from + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  return JulianDay(num(0, 4), num(4, 2), num(6, 2));
}

// Inverse of JulianDay, using the same March-based year.
static void CivilFromJulianDay(int64_t jdn, int* year, int* month, int* day) {
  int64_t a = jdn + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t d = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * d / 4;
  int64_t m = (5 * e + 2) / 153;
  *day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  *month = static_cast<int>(m + 3 - 12 * (m / 10));
  *year = static_cast<int>(100 * b + d - 4800 + m / 10);
}

// A day number of zero or below, or one whose year falls outside 1 to 9999, gives eight blanks,
// the blank date text.
std::string DtosFromJulianDay(int64_t jdn) {
  if (jdn <= 0) return std::string(8, ' ');
  int y, m, d;
  CivilFromJulianDay(jdn, &y, &m, &d);
  if (y < 1 || y > 9999) return std::string(8, ' ');
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

namespace {

// kConcatMove is '-' between strings. kConst and kField are leaves, and the rest take their
// operands from Node::args.
enum class Op {
  kField,
  kConst,
  kConcat,
  kConcatMove,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kNeg,
  kEq,
  kExactEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,
  kContains,
  kAnd,
  kOr,
  kNot,
  kStr,
  kDtos,
  kDtoc,
  kUpper,
  kLower,
  kSubstr,
  kLeft,
  kRight,
  kRtrim,
  kLtrim,
  kAlltrim,
  kIif,
  kVal,
  kCtod,
  kRecno,
  kDeleted,
};

// min_args and max_args bound the number of arguments ParseCall accepts.
struct FunctionInfo {
  const char* name;
  Op op;
  int min_args;
  int max_args;
};

// TRIM and RTRIM share kRtrim.
constexpr FunctionInfo kFunctions[] = {
    {"STR", Op::kStr, 1, 3},     {"DTOS", Op::kDtos, 1, 1},       {"DTOC", Op::kDtoc, 1, 1},
    {"UPPER", Op::kUpper, 1, 1}, {"LOWER", Op::kLower, 1, 1},     {"SUBSTR", Op::kSubstr, 2, 3},
    {"LEFT", Op::kLeft, 2, 2},   {"RIGHT", Op::kRight, 2, 2},     {"TRIM", Op::kRtrim, 1, 1},
    {"RTRIM", Op::kRtrim, 1, 1}, {"LTRIM", Op::kLtrim, 1, 1},     {"ALLTRIM", Op::kAlltrim, 1, 1},
    {"IIF", Op::kIif, 3, 3},     {"VAL", Op::kVal, 1, 1},         {"CTOD", Op::kCtod, 1, 1},
    {"RECNO", Op::kRecno, 0, 0}, {"DELETED", Op::kDeleted, 0, 0},
};

// dBASE accepts a function name cut to its first four letters or more.
const FunctionInfo* FindFunction(const std::string& upper) {
  // An exact name, or a prefix of at least four letters that is shorter than the full name,
  // matches. Table order decides, so "ALLT" finds ALLTRIM and "SUBS" finds SUBSTR.
  for (const FunctionInfo& f : kFunctions) {
    std::string_view full = f.name;
    if (upper == full) return &f;
    if (upper.size() >= 4 && upper.size() < full.size() && full.substr(0, upper.size()) == upper)
      return &f;
  }
  return nullptr;
}

// kDotWord is a word between points, such as .AND. or .T.
enum class Tok { kEnd, kIdent, kNumber, kString, kOp, kDotWord };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // upper case for identifiers and dot words
  // Offset of the token's first character, shown one-based in error messages.
  size_t pos = 0;
};

}  // namespace

// type and length are fixed at parse time. length is what CompileText and Parse add up to check a
// text plan. Each node owns its args.
struct KeyExpression::Node {
  Op op = Op::kConst;
  ValueType type = ValueType::kChar;
  int length = 0;  // static length of a character result
  ExprField field;
  Value constant;
  std::vector<std::unique_ptr<Node>> args;
};

namespace {

using NodePtr = std::unique_ptr<KeyExpression::Node>;

// Keeps one token of lookahead in tok_. Each Parse function starts with tok_ at its first token
// and leaves it at the first token after what it parsed. Precedence, lowest first: .OR., .AND.,
// .NOT., a single relation, + and -, * and /, signs, primaries.
class Parser {
 public:
  Parser(std::string_view text, const ExprLayout& layout) : text_(text), layout_(layout) {}

  // Any token left after a whole expression is an error.
  Status Run(NodePtr* out) {
    Status s = Next();
    if (s.ok()) s = ParseOr(out);
    if (s.ok() && tok_.kind != Tok::kEnd) s = Error("unexpected '" + tok_.text + "'");
    return s;
  }

 private:
  Status Error(const std::string& what) const {
    return Status::InvalidArgument("expression \"" + std::string(text_) + "\": " + what +
                                   " at position " + std::to_string(tok_.pos + 1));
  }

  // Skips white space, then reads one token from pos_ and sets pos_ past it. A run of digits and
  // points forms one number token, so "1.2.3" reaches DecimalNumber::Parse and fails there.
  // Strings end at the first matching delimiter and have no escapes.
  Status Next() {
    size_t i = pos_;
    while (i < text_.size() && std::isspace(static_cast<unsigned char>(text_[i]))) ++i;
    tok_ = Token();
    tok_.pos = i;
    if (i >= text_.size()) {
      pos_ = i;
      return Status::OK();
    }
    char c = text_[i];
    auto upper_run = [&](size_t from, size_t to) {
      std::string s(text_.substr(from, to - from));
      for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return s;
    };
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[j])) || text_[j] == '_'))
        ++j;
      tok_.kind = Tok::kIdent;
      tok_.text = upper_run(i, j);
      pos_ = j;
      return Status::OK();
    }
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i + 1 < text_.size() &&
         std::isdigit(static_cast<unsigned char>(text_[i + 1])))) {
      size_t j = i;
      while (j < text_.size() &&
             (std::isdigit(static_cast<unsigned char>(text_[j])) || text_[j] == '.'))
        ++j;
      tok_.kind = Tok::kNumber;
      tok_.text = std::string(text_.substr(i, j - i));
      pos_ = j;
      return Status::OK();
    }
    if (c == '"' || c == '\'' || c == '[') {
      char close = c == '[' ? ']' : c;
      size_t j = text_.find(close, i + 1);
      if (j == std::string_view::npos) return Error("unterminated string");
      tok_.kind = Tok::kString;
      tok_.text = std::string(text_.substr(i + 1, j - i - 1));
      pos_ = j + 1;
      return Status::OK();
    }
    // A point that does not start a number must open one of the listed dot words. Any other word
    // is an error.
    if (c == '.') {
      size_t j = text_.find('.', i + 1);
      if (j != std::string_view::npos) {
        std::string word = upper_run(i + 1, j);
        if (word == "AND" || word == "OR" || word == "NOT" || word == "T" || word == "F" ||
            word == "Y" || word == "N" || word == "TRUE" || word == "FALSE") {
          tok_.kind = Tok::kDotWord;
          tok_.text = word;
          pos_ = j + 1;
          return Status::OK();
        }
      }
      return Error("unexpected '.'");
    }
    // Two-character operators are tried first, so "<=" is not read as '<' followed by '='.
    static const char* kTwo[] = {"<>", "<=", ">=", "==", "->", "**"};
    for (const char* two : kTwo) {
      if (text_.substr(i, 2) == two) {
        tok_.kind = Tok::kOp;
        tok_.text = two;
        pos_ = i + 2;
        return Status::OK();
      }
    }
    if (std::strchr("+-*/()=,<>#$!^", c) != nullptr) {
      tok_.kind = Tok::kOp;
      tok_.text = std::string(1, c);
      pos_ = i + 1;
      return Status::OK();
    }
    return Error(std::string("unexpected character '") + c + "'");
  }

  bool IsOp(const char* op) const { return tok_.kind == Tok::kOp && tok_.text == op; }
  bool IsDot(const char* w) const { return tok_.kind == Tok::kDotWord && tok_.text == w; }

  static NodePtr Make(Op op, ValueType type, int length) {
    auto n = std::make_unique<KeyExpression::Node>();
    n->op = op;
    n->type = type;
    n->length = length;
    return n;
  }

  // Checks the operand types and picks the result type. Between strings, + and - become the two
  // concatenations. A date plus or minus a number is a date, a number plus a date is a date, and a
  // date minus a date is a number. Compared values must share a type, and logical values allow
  // only =, == and <>.
  Status Binary(Op op, NodePtr left, NodePtr right, NodePtr* out) {
    ValueType l = left->type, r = right->type;
    ValueType type = l;
    int length = 0;
    const char* name = "operator";
    switch (op) {
      case Op::kAdd:
      case Op::kSub:
        name = op == Op::kAdd ? "+" : "-";
        if (l == ValueType::kChar && r == ValueType::kChar) {
          op = op == Op::kAdd ? Op::kConcat : Op::kConcatMove;
          // The static length is the sum, C(10)+C(5) giving 15, since neither concatenation
          // changes the total length.
          length = left->length + right->length;
        } else if (l == ValueType::kNumeric && r == ValueType::kNumeric) {
          type = ValueType::kNumeric;
        } else if (l == ValueType::kDate && r == ValueType::kNumeric) {
          type = ValueType::kDate;
        } else if (op == Op::kAdd && l == ValueType::kNumeric && r == ValueType::kDate) {
          type = ValueType::kDate;
        } else if (op == Op::kSub && l == ValueType::kDate && r == ValueType::kDate) {
          type = ValueType::kNumeric;
        } else {
          return Error(std::string("operands of '") + name + "' do not match");
        }
        break;
      case Op::kMul:
      case Op::kDiv:
        if (l != ValueType::kNumeric || r != ValueType::kNumeric)
          return Error("'*' and '/' need numbers");
        break;
      case Op::kAnd:
      case Op::kOr:
        if (l != ValueType::kLogical || r != ValueType::kLogical)
          return Error(".AND. and .OR. need logical operands");
        break;
      case Op::kContains:
        if (l != ValueType::kChar || r != ValueType::kChar) return Error("'$' needs strings");
        type = ValueType::kLogical;
        break;
      default:  // comparisons
        if (l != r) return Error("compared values differ in type");
        if (l == ValueType::kLogical && op != Op::kEq && op != Op::kNe && op != Op::kExactEq)
          return Error("logical values can only be compared for equality");
        type = ValueType::kLogical;
        break;
    }
    NodePtr n = Make(op, type, length);
    n->args.push_back(std::move(left));
    n->args.push_back(std::move(right));
    *out = std::move(n);
    return Status::OK();
  }

  // Each level of nesting costs a few stack frames here; dBASE's own
  // expressions (219 characters at most) never come near the limit, a
  // damaged or hostile file could exhaust the stack without it.
  static constexpr int kMaxNesting = 100;
  // Adds one to the depth on construction and takes it off on every way out of the scope.
  class Nesting {
   public:
    explicit Nesting(int* depth) : depth_(depth) { ++*depth_; }
    ~Nesting() { --*depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    int* depth_;
  };
  Status TooDeep() const { return Error("nested more than 100 levels deep"); }

  // The depth is counted here, in ParseNot and in ParseUnary, since every recursion passes through
  // one of them: parentheses and function arguments come back in through ParseOr.
  Status ParseOr(NodePtr* out) {
    Nesting nest(&depth_);
    if (depth_ > kMaxNesting) return TooDeep();
    Status s = ParseAnd(out);
    while (s.ok() && IsDot("OR")) {
      NodePtr right;
      if (!(s = Next()).ok() || !(s = ParseAnd(&right)).ok()) break;
      s = Binary(Op::kOr, std::move(*out), std::move(right), out);
    }
    return s;
  }

  Status ParseAnd(NodePtr* out) {
    Status s = ParseNot(out);
    while (s.ok() && IsDot("AND")) {
      NodePtr right;
      if (!(s = Next()).ok() || !(s = ParseNot(&right)).ok()) break;
      s = Binary(Op::kAnd, std::move(*out), std::move(right), out);
    }
    return s;
  }

  // Right-associative, so ".NOT. .NOT. x" nests two kNot nodes.
  Status ParseNot(NodePtr* out) {
    if (IsDot("NOT") || IsOp("!")) {
      Nesting nest(&depth_);
      if (depth_ > kMaxNesting) return TooDeep();
      Status s = Next();
      NodePtr operand;
      if (s.ok()) s = ParseNot(&operand);
      if (!s.ok()) return s;
      if (operand->type != ValueType::kLogical) return Error(".NOT. needs a logical operand");
      *out = Make(Op::kNot, ValueType::kLogical, 0);
      (*out)->args.push_back(std::move(operand));
      return Status::OK();
    }
    return ParseRelation(out);
  }

  // Takes at most one relation. In "a < b < c" the second '<' is left over, and Run or the caller
  // expecting ')' reports it.
  Status ParseRelation(NodePtr* out) {
    Status s = ParseAdditive(out);
    if (!s.ok()) return s;
    static const std::pair<const char*, Op> kOps[] = {
        {"=", Op::kEq}, {"==", Op::kExactEq}, {"<>", Op::kNe}, {"#", Op::kNe},      {"<", Op::kLt},
        {">", Op::kGt}, {"<=", Op::kLe},      {">=", Op::kGe}, {"$", Op::kContains}};
    for (const auto& [text, op] : kOps) {
      if (!IsOp(text)) continue;
      NodePtr right;
      if (!(s = Next()).ok() || !(s = ParseAdditive(&right)).ok()) return s;
      return Binary(op, std::move(*out), std::move(right), out);
    }
    return s;
  }

  // Left-associative: a-b-c parses as (a-b)-c.
  Status ParseAdditive(NodePtr* out) {
    Status s = ParseMultiplicative(out);
    while (s.ok() && (IsOp("+") || IsOp("-"))) {
      Op op = IsOp("+") ? Op::kAdd : Op::kSub;
      NodePtr right;
      if (!(s = Next()).ok() || !(s = ParseMultiplicative(&right)).ok()) break;
      s = Binary(op, std::move(*out), std::move(right), out);
    }
    return s;
  }

  Status ParseMultiplicative(NodePtr* out) {
    Status s = ParseUnary(out);
    while (s.ok() && (IsOp("*") || IsOp("/"))) {
      Op op = IsOp("*") ? Op::kMul : Op::kDiv;
      NodePtr right;
      if (!(s = Next()).ok() || !(s = ParseUnary(&right)).ok()) break;
      s = Binary(op, std::move(*out), std::move(right), out);
    }
    return s;
  }

  // A '+' sign is dropped once its operand is known to be numeric. A '-' wraps the operand in
  // kNeg, so "--5" becomes two kNeg nodes.
  Status ParseUnary(NodePtr* out) {
    if (IsOp("-") || IsOp("+")) {
      Nesting nest(&depth_);
      if (depth_ > kMaxNesting) return TooDeep();
      bool negate = IsOp("-");
      Status s = Next();
      if (s.ok()) s = ParseUnary(out);
      if (!s.ok()) return s;
      if ((*out)->type != ValueType::kNumeric)
        return Error("sign before a value that is no number");
      if (negate) {
        NodePtr n = Make(Op::kNeg, ValueType::kNumeric, 0);
        n->args.push_back(std::move(*out));
        *out = std::move(n);
      }
      return Status::OK();
    }
    return ParsePrimary(out);
  }

  Status ParsePrimary(NodePtr* out) {
    Status s;
    switch (tok_.kind) {
      case Tok::kEnd:
        return Error("unexpected end");
      case Tok::kNumber: {
        bool ok = false;
        DecimalNumber d = DecimalNumber::Parse(tok_.text, &ok);
        if (!ok) return Error("bad number '" + tok_.text + "'");
        *out = Make(Op::kConst, ValueType::kNumeric, 0);
        (*out)->constant.type = ValueType::kNumeric;
        (*out)->constant.number = d;
        return Next();
      }
      case Tok::kString:
        *out = Make(Op::kConst, ValueType::kChar, static_cast<int>(tok_.text.size()));
        (*out)->constant.text = tok_.text;
        return Next();
      case Tok::kDotWord:
        // .AND. and .OR. cannot stand where a value is expected.
        if (tok_.text == "AND" || tok_.text == "OR") return Error("misplaced ." + tok_.text + ".");
        *out = Make(Op::kConst, ValueType::kLogical, 0);
        (*out)->constant.type = ValueType::kLogical;
        (*out)->constant.flag = tok_.text == "T" || tok_.text == "Y" || tok_.text == "TRUE";
        return Next();
      case Tok::kOp:
        if (!IsOp("(")) return Error("unexpected '" + tok_.text + "'");
        if (!(s = Next()).ok() || !(s = ParseOr(out)).ok()) return s;
        if (!IsOp(")")) return Error("')' expected");
        return Next();
      case Tok::kIdent:
        return ParseName(out);
    }
    return Error("unexpected token");
  }

  // An identifier followed by '(' is a function call. ALIAS->FIELD keeps only the field name.
  // Otherwise the name must be a field of type C, N, F, D or L.
  Status ParseName(NodePtr* out) {
    std::string name = tok_.text;
    Status s = Next();
    if (!s.ok()) return s;
    if (IsOp("->")) {  // ALIAS->FIELD: the alias can only be this table
      if (!(s = Next()).ok()) return s;
      if (tok_.kind != Tok::kIdent) return Error("field name expected after '->'");
      name = tok_.text;
      if (!(s = Next()).ok()) return s;
    } else if (IsOp("(")) {
      return ParseCall(name, out);
    }
    const ExprField* f = layout_.Find(name);
    if (f == nullptr) return Error("unknown field " + name);
    ValueType type;
    switch (f->type) {
      case 'C':
        type = ValueType::kChar;
        break;
      case 'N':
      case 'F':
        type = ValueType::kNumeric;
        break;
      case 'D':
        type = ValueType::kDate;
        break;
      case 'L':
        type = ValueType::kLogical;
        break;
      default:
        return Error("field " + name + " of type " + f->type + " cannot be used");
    }
    *out = Make(Op::kField, type, f->length);
    (*out)->field = *f;
    return Status::OK();
  }

  // Only a literal number between 0 and 255 counts, so "-5", which is a kNeg node, is not a
  // constant.
  static bool ConstInt(const NodePtr& n, int* v) {
    if (n->op != Op::kConst || n->type != ValueType::kNumeric) return false;
    int64_t x = n->constant.number.ToInt64();
    if (x < 0 || x > 255) return false;
    *v = static_cast<int>(x);
    return true;
  }

  // Each argument is a full expression parsed through ParseOr. The count is checked before the
  // types, and both are checked before the node is built.
  Status ParseCall(const std::string& name, NodePtr* out) {
    const FunctionInfo* fn = FindFunction(name);
    if (fn == nullptr) return Error("unknown function " + name + "()");
    Status s = Next();  // past '('
    std::vector<NodePtr> args;
    if (s.ok() && !IsOp(")")) {
      for (;;) {
        NodePtr a;
        if (!(s = ParseOr(&a)).ok()) return s;
        args.push_back(std::move(a));
        if (!IsOp(",")) break;
        if (!(s = Next()).ok()) return s;
      }
    }
    if (!s.ok()) return s;
    if (!IsOp(")")) return Error("')' expected after the arguments of " + std::string(fn->name));
    if (static_cast<int>(args.size()) < fn->min_args ||
        static_cast<int>(args.size()) > fn->max_args)
      return Error(std::string("wrong number of arguments to ") + fn->name + "()");
    if (!(s = Next()).ok()) return s;

    auto need = [&](size_t i, ValueType t) { return args[i]->type == t; };
    auto wrong = [&]() { return Error(std::string("wrong argument type for ") + fn->name + "()"); };
    ValueType type = ValueType::kChar;
    int length = 0;
    switch (fn->op) {
      case Op::kStr: {
        for (size_t i = 0; i < args.size(); ++i)
          if (!need(i, ValueType::kNumeric)) return wrong();
        // STR's default width is 10. The decimals must be constant, but evaluation reads them from
        // the evaluated argument.
        length = 10;
        if (args.size() > 1 && !ConstInt(args[1], &length))
          return Error("STR() needs a constant length");
        int dec = 0;
        if (args.size() > 2 && !ConstInt(args[2], &dec))
          return Error("STR() needs constant decimals");
        if (length < 1) return Error("STR() length must be at least 1");
        break;
      }
      case Op::kDtos:
      case Op::kDtoc:
        if (!need(0, ValueType::kDate)) return wrong();
        length = 8;
        break;
      case Op::kUpper:
      case Op::kLower:
      case Op::kRtrim:
      case Op::kLtrim:
      case Op::kAlltrim:
        if (!need(0, ValueType::kChar)) return wrong();
        length = args[0]->length;
        break;
      // A constant count sets the length. With only a constant start, the length is what is left
      // of the string: C(10) from start 4 gives 7, and a start of 0 counts as 1. Otherwise the
      // whole string's length stands.
      case Op::kSubstr: {
        if (!need(0, ValueType::kChar) || !need(1, ValueType::kNumeric)) return wrong();
        if (args.size() > 2 && !need(2, ValueType::kNumeric)) return wrong();
        int start = 1, count = 0;
        length = args[0]->length;
        if (args.size() > 2 && ConstInt(args[2], &count)) {
          length = count;
        } else if (args.size() == 2 && ConstInt(args[1], &start)) {
          length = std::max(0, args[0]->length - std::max(start, 1) + 1);
        }
        break;
      }
      case Op::kLeft:
      case Op::kRight: {
        if (!need(0, ValueType::kChar) || !need(1, ValueType::kNumeric)) return wrong();
        length = args[0]->length;
        int n = 0;
        // A constant count becomes the static length even when it exceeds the string's.
        if (ConstInt(args[1], &n)) length = n;
        break;
      }
      // Both branches must share a type, and the static length is the longer of the two.
      case Op::kIif:
        if (!need(0, ValueType::kLogical) || args[1]->type != args[2]->type) return wrong();
        type = args[1]->type;
        length = std::max(args[1]->length, args[2]->length);
        break;
      case Op::kVal:
        if (!need(0, ValueType::kChar)) return wrong();
        type = ValueType::kNumeric;
        break;
      case Op::kCtod:
        if (!need(0, ValueType::kChar)) return wrong();
        type = ValueType::kDate;
        break;
      case Op::kRecno:
        type = ValueType::kNumeric;
        break;
      case Op::kDeleted:
        type = ValueType::kLogical;
        break;
      default:
        return wrong();
    }
    *out = Make(fn->op, type, length);
    (*out)->args = std::move(args);
    return Status::OK();
  }

  // Views Parse's stored copy of the text, so tokens and error messages refer to it.
  std::string_view text_;
  const ExprLayout& layout_;
  // Offset just past tok_.
  size_t pos_ = 0;
  Token tok_;
  int depth_ = -1;  // the whole expression is level 0
};

// Trims blanks only, not tabs or other white space.
std::string RightTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string LeftTrim(const std::string& s) {
  size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}

// When the text is too wide, decimals are given up first. For 123.456 at width 5 with 2 decimals,
// "123" leaves room 1 and gives one decimal. At width 4 room is 0 and the whole "123" is used. At
// width 2 even "123" is too wide, giving "**".
std::string StrText(const DecimalNumber& n, int length, int decimals) {
  std::string t = n.ToFixed(decimals);
  if (static_cast<int>(t.size()) > length) {
    // dBASE drops decimals before it gives up and shows asterisks.
    if (decimals > 0) {
      std::string whole = n.ToFixed(0);
      if (static_cast<int>(whole.size()) <= length) {
        int room = length - static_cast<int>(whole.size()) - 1;
        t = room > 0 ? n.ToFixed(std::min(room, decimals)) : whole;
      }
    }
    if (static_cast<int>(t.size()) > length) return std::string(length, '*');
  }
  return std::string(length - t.size(), ' ') + t;
}

// Reads month, day and year separated by '/', '-' or '.', ignoring blanks. There must be exactly
// three non-empty parts. A year of one or two digits is taken as 19xx, so "3/4/5" is month 3, day
// 4, year 1905. Anything else gives 0, the blank date.
int64_t CtodJulianDay(const std::string& text) {
  int part[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int k = 0;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (k > 2 || digits[k] == 4) return 0;  // no date part has more digits
      part[k] = part[k] * 10 + (c - '0');
      ++digits[k];
    } else if (c == '/' || c == '-' || c == '.') {
      // A third separator makes no date (and has no part to count in).
      if (k == 2 || digits[k] == 0) return 0;
      ++k;
    } else if (c != ' ') {
      return 0;
    }
  }
  if (k != 2 || digits[2] == 0) return 0;
  int year = part[2];
  if (digits[2] <= 2) year += 1900;  // SET CENTURY OFF, default epoch
  return JulianDay(year, part[0], part[1]);
}

// Walks the whole tree. The result is stored in uses_recno_.
bool UsesRecno(const KeyExpression::Node& n) {
  if (n.op == Op::kRecno) return true;
  for (const NodePtr& a : n.args) {
    if (UsesRecno(*a)) return true;
  }
  return false;
}

}  // namespace

KeyExpression::~KeyExpression() = default;

// The text is copied into the expression before parsing, so the parser's views stay valid. A text
// plan is kept only when every part compiled and the part widths add up to the root's static
// length. Otherwise the plan is emptied and EvaluateText uses AppendText.
Status KeyExpression::Parse(std::string_view text, const ExprLayout& layout,
                            std::unique_ptr<KeyExpression>* result) {
  std::unique_ptr<KeyExpression> e(new KeyExpression());
  e->text_ = std::string(text);
  Parser parser(e->text_, layout);
  Status s = parser.Run(&e->root_);
  if (!s.ok()) return s;
  e->uses_recno_ = UsesRecno(*e->root_);
  if (e->root_->type == ValueType::kChar &&
      (!e->CompileText(*e->root_, TextPart::kCopy) ||
       std::accumulate(e->plan_.begin(), e->plan_.end(), 0, [](int sum, const TextPart& p) {
         return sum + p.width;
       }) != e->root_->length)) {
    e->plan_.clear();
  }
  *result = std::move(e);
  return Status::OK();
}

ValueType KeyExpression::type() const {
  return root_->type;
}
int KeyExpression::length() const {
  return root_->length;
}
// Non-null only when the whole expression is a single field.
const ExprField* KeyExpression::field() const {
  return root_->op == Op::kField ? &root_->field : nullptr;
}

namespace {

Status Eval(const KeyExpression::Node& n, const RecordRef& rec, Value* v);

// Assumes both values share a type, which the parser ensures. With prefix_equal, '=' and '<>'
// treat a left text that starts with the right text as equal: "SMITHSON" = "SMITH" holds, "SMITH"
// = "SMITHSON" does not, and an empty right text equals anything.
int CompareValues(const Value& a, const Value& b, bool prefix_equal) {
  switch (a.type) {
    case ValueType::kChar: {
      if (prefix_equal && a.text.compare(0, b.text.size(), b.text) == 0 &&
          a.text.size() >= b.text.size())
        return 0;
      return a.text < b.text ? -1 : (a.text > b.text ? 1 : 0);
    }
    case ValueType::kNumeric:
      return a.number.Compare(b.number);
    case ValueType::kDate:
      return a.jdn < b.jdn ? -1 : (a.jdn > b.jdn ? 1 : 0);
    case ValueType::kLogical:
      return a.flag == b.flag ? 0 : (a.flag ? 1 : -1);
  }
  return 0;
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// UPPER() and LOWER() change only the ASCII letters, whatever the locale:
// other bytes belong to a code page the engine does not interpret.
void ChangeCase(Op op, char* text, size_t size) {
  for (size_t i = 0; i < size; ++i)
    text[i] = op == Op::kUpper ? AsciiUpper(text[i]) : AsciiLower(text[i]);
}

// Evaluates up to count arguments into vals and stops at the first error.
Status EvalArgs(const KeyExpression::Node& n, const RecordRef& rec, Value* vals, size_t count) {
  for (size_t i = 0; i < count && i < n.args.size(); ++i) {
    Status s = Eval(*n.args[i], rec, &vals[i]);
    if (!s.ok()) return s;
  }
  return Status::OK();
}

// The node's type is set first, since a Value carries it. Constants are copied whole. IIF
// evaluates only the branch it chooses, and .AND./.OR. skip the right operand when the left
// decides.
Status Eval(const KeyExpression::Node& n, const RecordRef& rec, Value* v) {
  v->type = n.type;
  Value a[3];
  Status s;
  switch (n.op) {
    case Op::kConst:
      *v = n.constant;
      v->type = n.type;
      return Status::OK();
    case Op::kField: {
      // Reads the field's bytes in place. The record must reach offset + length.
      std::string_view raw(rec.data + n.field.offset, n.field.length);
      switch (n.type) {
        case ValueType::kChar:
          v->text.assign(raw);
          break;
        case ValueType::kNumeric:
          v->number = DecimalNumber::Parse(raw);
          break;  // bad text reads as 0
        case ValueType::kDate:
          v->jdn = JulianDayFromDtos(raw);
          break;
        case ValueType::kLogical:
          // strchr also matches the terminating null, so the raw[0] != 0 test keeps a zero byte
          // from reading as true.
          v->flag = !raw.empty() && std::strchr("TtYy", raw[0]) != nullptr && raw[0] != 0;
          break;
      }
      return Status::OK();
    }
    case Op::kRecno:
      v->number = DecimalNumber::FromInt(rec.recno);
      return Status::OK();
    case Op::kDeleted:
      // The record's first byte is the deletion mark.
      v->flag = rec.data[0] == '*';
      return Status::OK();
    case Op::kIif:
      if (!(s = Eval(*n.args[0], rec, &a[0])).ok()) return s;
      s = Eval(*n.args[a[0].flag ? 1 : 2], rec, v);
      v->type = n.type;
      return s;
    case Op::kAnd:
    case Op::kOr:
      if (!(s = Eval(*n.args[0], rec, &a[0])).ok()) return s;
      // .OR. stops at true and .AND. at false.
      if (a[0].flag == (n.op == Op::kOr)) {
        v->flag = a[0].flag;
        return Status::OK();
      }
      if (!(s = Eval(*n.args[1], rec, &a[1])).ok()) return s;
      v->flag = a[1].flag;
      return Status::OK();
    default:
      break;
  }
  if (!(s = EvalArgs(n, rec, a, 3)).ok()) return s;
  switch (n.op) {
    case Op::kConcat:
      v->text = std::move(a[0].text) + a[1].text;
      break;
    case Op::kConcatMove: {
      std::string left = std::move(a[0].text);
      size_t kept = left.find_last_not_of(' ');
      kept = kept == std::string::npos ? 0 : kept + 1;
      // Trailing blanks of the left text move to the end: "AB  " - "CD" gives "ABCD  ".
      v->text = left.substr(0, kept) + a[1].text + std::string(left.size() - kept, ' ');
      break;
    }
    case Op::kAdd:
    case Op::kSub: {
      bool add = n.op == Op::kAdd;
      if (n.type == ValueType::kNumeric && a[0].type == ValueType::kNumeric) {
        v->number = add ? a[0].number + a[1].number : a[0].number - a[1].number;
      } else if (n.type == ValueType::kNumeric) {  // date - date
        v->number = DecimalNumber::FromInt(a[0].jdn - a[1].jdn);
      } else {  // a date moved by a number of days; a blank date stays blank
        const Value& date = a[0].type == ValueType::kDate ? a[0] : a[1];
        const Value& days = a[0].type == ValueType::kDate ? a[1] : a[0];
        // Beyond a few million days every date is out of range and blank;
        // the bound keeps the sum from overflowing.
        constexpr int64_t kFarDays = int64_t{1} << 40;
        int64_t d = std::clamp<int64_t>(days.number.ToInt64(), -kFarDays, kFarDays);
        // A blank date stays blank, and a move to before day 0 also gives a blank date.
        v->jdn = date.jdn == 0 ? 0 : date.jdn + (add ? d : -d);
        if (v->jdn < 0) v->jdn = 0;
      }
      break;
    }
    case Op::kMul:
      v->number = a[0].number * a[1].number;
      break;
    case Op::kDiv: {
      bool ok = false;
      v->number = a[0].number.Divide(a[1].number, &ok);
      if (!ok)
        return Status::InvalidArgument("division by zero in \"" + std::string("expression") + "\"");
      break;
    }
    case Op::kNeg:
      v->number = a[0].number.Negate();
      break;
    case Op::kEq:
      v->flag = CompareValues(a[0], a[1], true) == 0;
      break;
    case Op::kExactEq:
      v->flag = CompareValues(a[0], a[1], false) == 0;
      break;
    case Op::kNe:
      v->flag = CompareValues(a[0], a[1], true) != 0;
      break;
    case Op::kLt:
      v->flag = CompareValues(a[0], a[1], false) < 0;
      break;
    case Op::kGt:
      v->flag = CompareValues(a[0], a[1], false) > 0;
      break;
    case Op::kLe:
      v->flag = CompareValues(a[0], a[1], false) <= 0;
      break;
    case Op::kGe:
      v->flag = CompareValues(a[0], a[1], false) >= 0;
      break;
    case Op::kContains:
      // True when the left text occurs in the right. An empty left text is always found.
      v->flag = a[1].text.find(a[0].text) != std::string::npos;
      break;
    case Op::kNot:
      v->flag = !a[0].flag;
      break;
    case Op::kStr: {
      int length = n.length;
      // The width comes from the node, and the decimals from the evaluated third argument.
      int dec = n.args.size() > 2 ? static_cast<int>(a[2].number.ToInt64()) : 0;
      v->text = StrText(a[0].number, length, dec);
      break;
    }
    case Op::kDtos:
      v->text = DtosFromJulianDay(a[0].jdn);
      break;
    case Op::kDtoc: {
      std::string d = DtosFromJulianDay(a[0].jdn);
      // MM/DD/YY taken from the DTOS text.
      v->text =
          a[0].jdn == 0 ? "  /  /  " : d.substr(4, 2) + "/" + d.substr(6, 2) + "/" + d.substr(2, 2);
      break;
    }
    case Op::kUpper:
    case Op::kLower:
      v->text = std::move(a[0].text);
      ChangeCase(n.op, v->text.data(), v->text.size());
      break;
    case Op::kSubstr: {
      int64_t start = a[1].number.ToInt64();
      int64_t size = static_cast<int64_t>(a[0].text.size());
      if (start < 1) start = 1;
      int64_t count = n.args.size() > 2 ? a[2].number.ToInt64() : size - start + 1;
      if (start > size || count <= 0) {
        v->text.clear();
      } else {
        // start is one-based and the count is cut to what remains: "ABCDE", 2, 3 gives "BCD". A
        // start past the end, or a count of zero or below, gives an empty string.
        v->text = a[0].text.substr(start - 1, std::min(count, size - start + 1));
      }
      break;
    }
    case Op::kLeft: {
      // A negative count gives an empty string.
      int64_t count = std::max<int64_t>(0, a[1].number.ToInt64());
      v->text = a[0].text.substr(0, std::min<int64_t>(count, a[0].text.size()));
      break;
    }
    case Op::kRight: {
      int64_t count = std::max<int64_t>(0, a[1].number.ToInt64());
      int64_t size = static_cast<int64_t>(a[0].text.size());
      v->text = count >= size ? a[0].text : a[0].text.substr(size - count);
      break;
    }
    case Op::kRtrim:
      v->text = RightTrim(std::move(a[0].text));
      break;
    case Op::kLtrim:
      v->text = LeftTrim(a[0].text);
      break;
    case Op::kAlltrim:
      v->text = LeftTrim(RightTrim(std::move(a[0].text)));
      break;
    case Op::kVal:
      v->number = DecimalNumber::ParseLeading(a[0].text);
      break;
    case Op::kCtod:
      v->jdn = CtodJulianDay(a[0].text);
      break;
    default:
      return Status::InvalidArgument("operation not supported in an expression");
  }
  return Status::OK();
}

// STR(field[, length]) of a whole-number field whose text already reads as
// STR() writes it: blanks, an optional minus, then digits with no leading
// zero (or a lone 0). Any other text goes through the decimal path.
bool AppendPlainStr(const KeyExpression::Node& n, const RecordRef& rec, std::string* out) {
  // Handles STR with at most two arguments over a field with no decimals, and copies the stored
  // text right-aligned when it already reads as STR's output: " -42" under STR(f, 6) gives "
  // -42". More than 18 digits, no digits at all, or text wider than the STR width goes to Eval.
  if (n.args.size() > 2 || n.args[0]->op != Op::kField) return false;
  const ExprField& f = n.args[0]->field;
  if (f.decimals != 0) return false;
  const char* p = rec.data + f.offset;
  const char* end = p + f.length;
  while (p < end && *p == ' ') ++p;
  const char* text = p;
  if (p < end && *p == '-') ++p;
  const char* digits = p;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  const size_t size = static_cast<size_t>(end - text);
  if (p != end || digits == end || end - digits > 18 || size > static_cast<size_t>(n.length))
    return false;
  // Rejects leading zeros such as "007", and "-0".
  if (*digits == '0' && (end - digits > 1 || text != digits)) return false;
  out->append(static_cast<size_t>(n.length) - size, ' ');
  out->append(text, size);
  return true;
}

// The text Eval gives a character node, appended to *out. Keys are mostly
// fields, STR() and UPPER() joined by +: those parts go straight into the
// key, with no Value (and no allocation) for each node.
Status AppendText(const KeyExpression::Node& n, const RecordRef& rec, std::string* out) {
  // Fields, concatenation, plain STR and case changes append in place. Every other node, and STR
  // text that AppendPlainStr declines, is evaluated to a Value and its text appended.
  switch (n.op) {
    case Op::kField:
      if (n.type != ValueType::kChar) break;
      out->append(rec.data + n.field.offset, n.field.length);
      return Status::OK();
    case Op::kConcat: {
      Status s = AppendText(*n.args[0], rec, out);
      return s.ok() ? AppendText(*n.args[1], rec, out) : s;
    }
    case Op::kStr:
      if (AppendPlainStr(n, rec, out)) return Status::OK();
      break;
    case Op::kUpper:
    case Op::kLower: {
      const size_t at = out->size();
      Status s = AppendText(*n.args[0], rec, out);
      // Only the bytes this call appended get their case changed.
      ChangeCase(n.op, out->data() + at, out->size() - at);
      return s;
    }
    default:
      break;
  }
  Value v;
  Status s = Eval(n, rec, &v);
  if (s.ok()) out->append(v.text);
  return s;
}

}  // namespace

Status KeyExpression::Evaluate(const RecordRef& record, Value* value) const {
  Status s = Eval(*root_, record, value);
  // Error messages get the expression text appended.
  if (!s.ok()) return Status::InvalidArgument(s.message() + " (" + text_ + ")");
  return s;
}

Status KeyExpression::EvaluateText(const RecordRef& record, std::string* text) const {
  text->clear();
  if (root_->type != ValueType::kChar)
    return Status::InvalidArgument("not a character expression (" + text_ + ")");
  // The plan writes exactly root length bytes. When WriteText declines, the output is cleared and
  // rebuilt through AppendText.
  if (!plan_.empty()) {
    text->resize(static_cast<size_t>(root_->length));
    if (WriteText(record.data, text->data())) return Status::OK();
    text->clear();
  }
  Status s = AppendText(*root_, record, text);
  if (!s.ok()) return Status::InvalidArgument(s.message() + " (" + text_ + ")");
  return s;
}

namespace {

constexpr int kMaxQuickDigits = 18;  // what a uint64_t holds with room to round
constexpr uint64_t kPow10[] = {1,
                               10,
                               100,
                               1000,
                               10000,
                               100000,
                               1000000,
                               10000000,
                               100000000,
                               1000000000,
                               10000000000,
                               100000000000,
                               1000000000000,
                               10000000000000,
                               100000000000000,
                               1000000000000000,
                               10000000000000000,
                               100000000000000000,
                               1000000000000000000};

// STR(field, width, decimals) of numeric field text as Eval writes it, for
// the text writers store: blanks, an optional minus, at most 18 digits with
// an optional point. False for anything else, and for a result wider than
// `width` (STR then drops decimals or gives asterisks): Eval decides those.
bool WriteStr(const char* p, int length, int width, int decimals, char* out) {
  // Reads the trimmed text into m as an integer, with scale digits after the point. A second point
  // fails as a non-digit. "12.345" to 2 decimals gives m 12345 and scale 3: dividing by 10 gives
  // 1234, and remainder 5 doubled reaches 10, so the result is 1235, written "12.35". "1.5" to 3
  // decimals gives 1500, written "1.500".
  const char* end = p + length;
  while (p < end && *p == ' ') ++p;
  while (end > p && end[-1] == ' ') --end;
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  uint64_t m = 0;
  int digits = 0, scale = 0;
  bool point = false;
  for (; p < end; ++p) {
    const char c = *p;
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9' || ++digits > kMaxQuickDigits) return false;
    m = m * 10 + static_cast<uint64_t>(c - '0');
    if (point) ++scale;
  }
  // Blank text has no digits and reads as 0, as Eval reads it. A lone sign or point goes to Eval.
  if (digits == 0 && (negative || point)) return false;  // no number: Eval reads 0
  // Rounded half away from zero to `decimals` places, as DecimalNumber does.
  uint64_t q;
  if (scale <= decimals) {
    // Keeps m times the power of ten within 18 digits, so it fits in a uint64_t.
    if (digits + decimals - scale > kMaxQuickDigits) return false;
    q = m * kPow10[decimals - scale];
  } else {
    // scale - decimals is at most 18, since scale never exceeds the digit count.
    const uint64_t div = kPow10[scale - decimals];
    q = m / div;
    if ((m % div) * 2 >= div) ++q;
  }
  // A value that rounds to zero has no sign.
  const bool minus = negative && q != 0;
  // Built backwards: fraction digits, the point, at least one whole digit.
  char buf[48];
  // At most 18 digits, a point and a sign are written, and CompileText allows at most 15 decimals,
  // so 48 bytes always hold the result.
  int at = sizeof buf;
  for (int i = 0; i < decimals; ++i, q /= 10) buf[--at] = static_cast<char>('0' + q % 10);
  if (decimals > 0) buf[--at] = '.';
  do {
    buf[--at] = static_cast<char>('0' + q % 10);
    q /= 10;
  } while (q > 0);
  if (minus) buf[--at] = '-';
  const int size = static_cast<int>(sizeof buf) - at;
  // Too wide for the width: Eval then drops decimals or writes asterisks.
  if (size > width) return false;
  std::memset(out, ' ', static_cast<size_t>(width - size));
  std::memcpy(out + width - size, buf + at, static_cast<size_t>(size));
  return true;
}

// Whether numeric field text is already what WriteStr writes for it at
// the field's width and decimals: blanks, a minus only on a value that is
// not zero, whole digits with no leading zero (one at least), and with
// decimals a point and exactly that many digits.
bool IsStrText(const char* p, int width, int decimals) {
  int i = 0;
  while (i < width && p[i] == ' ') ++i;
  const bool minus = i < width && p[i] == '-';
  if (minus) ++i;
  const int whole_at = i;
  bool nonzero = false;
  for (; i < width && p[i] >= '0' && p[i] <= '9'; ++i) nonzero |= p[i] != '0';
  const int whole = i - whole_at;
  // Needs at least one whole digit and no leading zero: "0" passes, "007" does not.
  if (whole == 0 || (whole > 1 && p[whole_at] == '0')) return false;
  if (decimals > 0) {
    // With decimals, a point must be followed by exactly that many digits up to the field's end.
    if (i >= width || p[i] != '.' || width - i - 1 != decimals) return false;
    for (++i; i < width; ++i) {
      if (p[i] < '0' || p[i] > '9') return false;
      nonzero |= p[i] != '0';
    }
  } else if (i != width) {
    return false;
  }
  // "-0.00" fails since a minus needs a non-zero digit. The digit total is held to the same 18
  // that WriteStr uses.
  return (!minus || nonzero) && whole + decimals <= kMaxQuickDigits;
}

}  // namespace

// Appends one TextPart per leaf in left-to-right order. letters carries the case change of an
// enclosing UPPER or LOWER down to the leaves. It returns false for any node it cannot plan,
// leaving a partial plan that Parse then discards.
bool KeyExpression::CompileText(const Node& n, TextPart::Kind letters) {
  TextPart part;
  part.width = n.length;
  switch (n.op) {
    case Op::kField:
      if (n.type != ValueType::kChar) return false;
      part.kind = letters;
      part.from = n.field.offset;
      part.length = n.field.length;
      break;
    case Op::kConst: {
      if (n.type != ValueType::kChar) return false;
      // A constant's case change is done now, and the text is kept in constants_, with from as its
      // offset there.
      std::string text = n.constant.text;
      if (letters != TextPart::kCopy)
        ChangeCase(letters == TextPart::kUpper ? Op::kUpper : Op::kLower, text.data(), text.size());
      part.kind = TextPart::kConst;
      part.from = static_cast<int>(constants_.size());
      part.length = static_cast<int>(text.size());
      constants_ += text;
      break;
    }
    case Op::kConcat:
      return CompileText(*n.args[0], letters) && CompileText(*n.args[1], letters);
    case Op::kUpper:
    case Op::kLower:
      // The outermost case change is the one that shows.
      if (letters == TextPart::kCopy)
        letters = n.op == Op::kUpper ? TextPart::kUpper : TextPart::kLower;
      return CompileText(*n.args[0], letters);
    // Only STR of a field is planned, and more than 15 decimals is refused. When the width and
    // decimals equal the field's own, the stored text may already be the result, which kStrStored
    // checks for each record.
    case Op::kStr: {
      const Node& arg = *n.args[0];
      if (arg.op != Op::kField) return false;
      part.kind = TextPart::kStr;
      part.from = arg.field.offset;
      part.length = arg.field.length;
      if (n.args.size() > 2) {
        const int64_t decimals = n.args[2]->constant.number.ToInt64();
        if (decimals > 15) return false;
        part.decimals = static_cast<int>(decimals);
      }
      if (part.width == arg.field.length && part.decimals == arg.field.decimals)
        part.kind = TextPart::kStrStored;
      break;
    }
    case Op::kDtos:
      // Takes the first 8 bytes of a date field.
      if (n.args[0]->op != Op::kField || n.args[0]->field.length < 8) return false;
      part.kind = TextPart::kDtos;
      part.from = n.args[0]->field.offset;
      part.length = 8;
      break;
    default:
      return false;
  }
  plan_.push_back(part);
  return true;
}

namespace {

// Copies n bytes with the ASCII letters from `first` to `first` + 25 moved
// by `shift` (UPPER: 'a', -32; LOWER: 'A', +32), eight at a time: a byte is
// a letter when adding the distances to either end of the range sets its
// high bit differently, and it is ASCII when its own high bit is clear.
void CopyChangingCase(const char* from, size_t n, char first, int shift, char* to) {
  // For UPPER, first is 'a', so each byte adds 0x1F and 0x05. 'c' (0x63) gives 0x82 and 0x68,
  // whose high bits differ, so it is a letter. 'A' (0x41) gives 0x60 and 0x46, and '{' (0x7B)
  // gives 0x9A and 0x80, so neither is. The sums stay below 0x100, so no carry crosses into the
  // next byte.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t to_first = (0x80 - static_cast<uint64_t>(first)) * kOnes;
  const uint64_t past_last = (0x80 - static_cast<uint64_t>(first) - 26) * kOnes;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, from + i, 8);
    const uint64_t low7 = x & ~kHigh;
    const uint64_t letters = ~x & ((low7 + to_first) ^ (low7 + past_last)) & kHigh;
    // Moving the high bit down two places gives 0x20 per letter. Subtracting it from a lower-case
    // letter, or adding it to an upper-case one, never carries between bytes.
    const uint64_t delta = letters >> 2;  // 0x20 in each letter's byte
    x = shift < 0 ? x - delta : x + delta;
    std::memcpy(to + i, &x, 8);
  }
  for (; i < n; ++i) {
    const char c = from[i];
    to[i] = c >= first && c < first + 26 ? static_cast<char>(c + shift) : c;
  }
}

}  // namespace

// out must hold the root's length. The parts are written in plan order, each advancing out by its
// width. Returns false only when WriteStr declines a STR part, leaving out partly written.
bool KeyExpression::WriteText(const char* record, char* out) const {
  if (plan_.empty()) return false;
  for (const TextPart& part : plan_) {
    const char* field = record + part.from;
    switch (part.kind) {
      case TextPart::kCopy:
        std::memcpy(out, field, static_cast<size_t>(part.width));
        break;
      case TextPart::kUpper:
        CopyChangingCase(field, static_cast<size_t>(part.width), 'a', -32, out);
        break;
      case TextPart::kLower:
        CopyChangingCase(field, static_cast<size_t>(part.width), 'A', 32, out);
        break;
      case TextPart::kConst:
        std::memcpy(out, constants_.data() + part.from, static_cast<size_t>(part.width));
        break;
      case TextPart::kStrStored:
        // Stored text already in STR form is copied. Any other text is recomputed by WriteStr.
        if (IsStrText(field, part.width, part.decimals)) {
          std::memcpy(out, field, static_cast<size_t>(part.width));
          break;
        }
        [[fallthrough]];
      case TextPart::kStr:
        if (!WriteStr(field, part.length, part.width, part.decimals, out)) return false;
        break;
      case TextPart::kDtos: {
        // A date that reads back as itself; anything else is a blank date.
        const bool valid = JulianDayFromDtos(std::string_view(field, 8)) != 0;
        std::memcpy(out, valid ? field : "        ", 8);
        break;
      }
    }
    out += part.width;
  }
  return true;
}

}  // namespace dbup::xbase
