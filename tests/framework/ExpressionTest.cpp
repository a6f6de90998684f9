#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "QVExpression.h"

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Outcome {
  float value = 0.0f;
  std::optional<Error> parseError;
  std::optional<Error> evaluationError;
};

Outcome evaluateText(const QString& text, std::shared_ptr<QVariantMap> variables = nullptr) {
  QVExpression expression;
  expression.setVariableDictionary(std::move(variables));
  Outcome outcome;
  expression.setExpression(text, outcome.parseError);
  outcome.value = expression.evaluate(outcome.evaluationError);
  return outcome;
}

// The tree in prefix form: numbers by value, symbols by name, operators as "(name left right)".
std::string shapeOf(const QVExpressionNode* node) {
  if (!node) return "_";
  switch (node->type()) {
    case QVExpressionNode::kNumberType:
      return QString::number(node->value()).toStdString();
    case QVExpressionNode::kSymbolType:
      return node->name().toStdString();
    default: {
      std::string shape = "(" + node->name().toStdString() + " " + shapeOf(node->left());
      if (node->right() || node->name().size() <= 2) shape += " " + shapeOf(node->right());
      return shape + ")";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Values

struct ValueCase {
  const char* text;
  float expected;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.text << " = " << c.expected;
}

class ExpressionValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ExpressionValueTest, EvaluatesWithoutError) {
  const ValueCase& c = GetParam();
  const Outcome outcome = evaluateText(QString::fromLatin1(c.text));
  EXPECT_FALSE(outcome.parseError) << outcome.parseError->description.toStdString();
  EXPECT_FALSE(outcome.evaluationError) << outcome.evaluationError->description.toStdString();
  EXPECT_NEAR(outcome.value, c.expected, 1e-5 * std::max(1.0f, std::fabs(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(Precedence, ExpressionValueTest,
                         ::testing::Values(ValueCase{"2+3*4", 14}, ValueCase{"2*3+4", 10}, ValueCase{"1+2*3*4", 25},
                                           ValueCase{"1-2-3", -4}, ValueCase{"10-2*3+4", 8}, ValueCase{"2*3-4*5+6", -8},
                                           ValueCase{"8/4/2", 1},
                                           // "^" binds like "+" and "-", and associates to the left with them.
                                           ValueCase{"2*3^2", 36}, ValueCase{"2^3^2", 64}, ValueCase{"1+2^2", 9},
                                           ValueCase{"(1)+2*3", 7}, ValueCase{"1+(2)*3", 7}, ValueCase{"(1+2)*3", 9},
                                           ValueCase{"2*(1+2)", 6}, ValueCase{"((((1))))", 1},
                                           ValueCase{"(1+2)*(3+4)", 21}));

INSTANTIATE_TEST_SUITE_P(Comparisons, ExpressionValueTest,
                         ::testing::Values(ValueCase{"1<2", 1}, ValueCase{"2<1", 0}, ValueCase{"2<=2", 1},
                                           ValueCase{"3<=2", 0}, ValueCase{"3>2", 1}, ValueCase{"2>=3", 0},
                                           ValueCase{"3>=3", 1}, ValueCase{"2=2", 1}, ValueCase{"1<>2", 1},
                                           ValueCase{"2<>2", 0},
                                           // Comparisons bind loosest of all.
                                           ValueCase{"1+1=2", 1}, ValueCase{"2*3>5", 1}, ValueCase{"sqrt(4^2)>=4", 1}));

INSTANTIATE_TEST_SUITE_P(Numbers, ExpressionValueTest,
                         ::testing::Values(ValueCase{"$ff", 255}, ValueCase{"$FF", 255}, ValueCase{"$1aF", 431},
                                           ValueCase{"@17", 15}, ValueCase{"%101", 5}, ValueCase{"$", 0},
                                           ValueCase{"@", 0}, ValueCase{"%", 0}, ValueCase{"2.5", 2.5f},
                                           ValueCase{".5", 0.5f}, ValueCase{"5.", 5}, ValueCase{"1.5e2", 150},
                                           ValueCase{"1E+2", 100}, ValueCase{"25e-1", 2.5f}, ValueCase{"007", 7},
                                           // Too close to zero for single precision: zero.
                                           ValueCase{"1e-60", 0}));

INSTANTIATE_TEST_SUITE_P(
    SignsAndFunctions, ExpressionValueTest,
    ::testing::Values(ValueCase{"-2*3", -6}, ValueCase{"2*-3", -6}, ValueCase{"--2", 2}, ValueCase{"+2", 2},
                      ValueCase{"-+-2", 2}, ValueCase{"-(1+2)", -3}, ValueCase{"-2^2", 4},
                      ValueCase{"sin(0)+sin(1)", 0.841471f}, ValueCase{"2^0.5", 1.414214f}, ValueCase{"SQRT(4)", 2},
                      ValueCase{"Sqrt(4)", 2}, ValueCase{"sqrt(sqrt(16))", 2}, ValueCase{"abs(-2.7)", 2},
                      ValueCase{"abs(2.7)", 2}, ValueCase{"abs(-3000000000)", 3e9f}, ValueCase{"ln(e)", 1},
                      ValueCase{"log10(1000)", 3}, ValueCase{"cos(0)", 1}, ValueCase{"acos(1)", 0},
                      ValueCase{"cosh(0)", 1}, ValueCase{"tan(0)", 0}, ValueCase{"atan(1)*4", 3.1415927f},
                      ValueCase{"asin(1)*2", 3.1415927f}, ValueCase{"sinh(0)", 0}, ValueCase{"tanh(0)", 0},
                      ValueCase{"pi", 3.1415927f}, ValueCase{"e", 2.7182817f}, ValueCase{"2*pi", 6.2831855f},
                      ValueCase{"1/2", 0.5f}));

// Empty groups give no node: no tree evaluates to 0, and an operator without its right operand
// keeps the value 0 it started with.
INSTANTIATE_TEST_SUITE_P(EmptyGroups, ExpressionValueTest,
                         ::testing::Values(ValueCase{"()", 0}, ValueCase{"(())", 0}, ValueCase{"2*()", 0},
                                           ValueCase{"sin()", 0}, ValueCase{"-()", 0}));

// ---------------------------------------------------------------------------------------------
// Errors

struct ErrorCase {
  const char* text;
  int code;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.text << " -> error " << c.code;
}

class ExpressionErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ExpressionErrorTest, ParseErrorIsReportedAndRepeatedByEvaluate) {
  const ErrorCase& c = GetParam();
  const Outcome outcome = evaluateText(QString::fromLatin1(c.text));
  ASSERT_TRUE(outcome.parseError);
  EXPECT_EQ(outcome.parseError->code, c.code);
  EXPECT_EQ(outcome.parseError->domain, QVExpressionErrorDomain);
  ASSERT_TRUE(outcome.evaluationError);
  EXPECT_EQ(*outcome.evaluationError, *outcome.parseError);
  EXPECT_EQ(outcome.value, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Parse, ExpressionErrorTest,
                         ::testing::Values(ErrorCase{"1 + 2", 7}, ErrorCase{"2 ", 7}, ErrorCase{"1.5.5", 7},
                                           ErrorCase{"2$", 7}, ErrorCase{"0x10", 7}, ErrorCase{"x_1", 9},
                                           ErrorCase{"", 3}, ErrorCase{"2+", 8}, ErrorCase{"2+*3", 8},
                                           ErrorCase{" 1", 8}, ErrorCase{"-", 8}, ErrorCase{"2*-", 8},
                                           ErrorCase{"#", 8}, ErrorCase{"(2", 5}, ErrorCase{"((2)", 5},
                                           ErrorCase{"sin(1", 5}, ErrorCase{"2)", 6}, ErrorCase{")", 6},
                                           ErrorCase{"(2))", 6}, ErrorCase{"2+)", 6}, ErrorCase{"foo", 9},
                                           ErrorCase{"PI", 9}, ErrorCase{"sin", 9}, ErrorCase{"2*foo+1", 9},
                                           ErrorCase{"foo(1)", 13}, ErrorCase{"log(2)", 13}, ErrorCase{"foo(", 8},
                                           // Hexadecimal digits beyond the range of single precision.
                                           ErrorCase{"$ffffffffffffffffffffffffffffffffff", 2},
                                           // Text after an empty group has nothing to apply to.
                                           ErrorCase{"()+2", 8}, ErrorCase{"()2", 8}, ErrorCase{"2+()3", 8}));

TEST(ExpressionErrors, TextBeyondAsciiIsRefusedWhereItStands) {
  EXPECT_EQ(evaluateText(QStringLiteral("1\u00e9")).parseError->code, 7);
  EXPECT_EQ(evaluateText(QStringLiteral("\u00e9")).parseError->code, 8);
  EXPECT_EQ(evaluateText(QString(QChar(0)) + QStringLiteral("1")).parseError->code, 8);
  EXPECT_EQ(evaluateText(QStringLiteral("1") + QChar(0)).parseError->code, 7);
}

TEST(ExpressionErrors, NamesLongerThan255CharactersAreUndefined) {
  auto variables = std::make_shared<QVariantMap>();
  const QString longest(255, QLatin1Char('a'));
  (*variables)[longest] = 4;
  const Outcome fits = evaluateText(longest + QStringLiteral("*2"), variables);
  EXPECT_FALSE(fits.parseError);
  EXPECT_EQ(fits.value, 8.0f);

  const QString tooLong(300, QLatin1Char('a'));
  (*variables)[tooLong] = 4;
  EXPECT_EQ(evaluateText(tooLong, variables).parseError->code, 9);
  EXPECT_EQ(evaluateText(tooLong + QStringLiteral("(1)"), variables).parseError->code, 9);
}

TEST(ExpressionErrors, NestingTooDeepIsTooManyOpenParentheses) {
  const int depth = QVExpression::kMaximumNesting + 50;
  const QString groups = QString(depth, QLatin1Char('(')) + QStringLiteral("1") + QString(depth, QLatin1Char(')'));
  EXPECT_EQ(evaluateText(groups).parseError->code, 5);
  const QString calls = QStringLiteral("sin(").repeated(depth) + QStringLiteral("0") + QString(depth, QLatin1Char(')'));
  EXPECT_EQ(evaluateText(calls).parseError->code, 5);

  const int allowed = QVExpression::kMaximumNesting;
  const Outcome deepest =
      evaluateText(QString(allowed, QLatin1Char('(')) + QStringLiteral("1") + QString(allowed, QLatin1Char(')')));
  EXPECT_FALSE(deepest.parseError);
  EXPECT_EQ(deepest.value, 1.0f);
}

TEST(ExpressionErrors, LongFlatExpressionsEvaluateWithoutExhaustingTheStack) {
  const int terms = 100000;
  const Outcome sum = evaluateText(QStringLiteral("1") + QStringLiteral("+1").repeated(terms - 1));
  EXPECT_FALSE(sum.parseError);
  EXPECT_EQ(sum.value, static_cast<float>(terms));

  const Outcome negations = evaluateText(QString(terms, QLatin1Char('-')) + QStringLiteral("3"));
  EXPECT_FALSE(negations.parseError);
  EXPECT_EQ(negations.value, 3.0f);
}

struct EvaluationErrorCase {
  const char* text;
  int code;
  float value;
};

void PrintTo(const EvaluationErrorCase& c, std::ostream* os) {
  *os << c.text << " -> error " << c.code;
}

class ExpressionEvaluationErrorTest : public ::testing::TestWithParam<EvaluationErrorCase> {};

TEST_P(ExpressionEvaluationErrorTest, ParsesButEvaluationReportsError) {
  const EvaluationErrorCase& c = GetParam();
  const Outcome outcome = evaluateText(QString::fromLatin1(c.text));
  EXPECT_FALSE(outcome.parseError);
  ASSERT_TRUE(outcome.evaluationError);
  EXPECT_EQ(outcome.evaluationError->code, c.code);
  if (std::isnan(c.value)) {
    EXPECT_TRUE(std::isnan(outcome.value));
  } else {
    EXPECT_EQ(outcome.value, c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Evaluation, ExpressionEvaluationErrorTest,
                         ::testing::Values(EvaluationErrorCase{"10^40", 2, kInfinity},
                                           EvaluationErrorCase{"1e40", 2, kInfinity},
                                           EvaluationErrorCase{"-1e40", 2, -kInfinity},
                                           EvaluationErrorCase{"ln(0)", 2, -kInfinity},
                                           EvaluationErrorCase{"sqrt(-1)", 1, kNaN},
                                           EvaluationErrorCase{"asin(2)", 1, kNaN}, EvaluationErrorCase{"1/0", 4, 0},
                                           EvaluationErrorCase{"0/0", 4, 0}, EvaluationErrorCase{"1+1/(1-1)", 4, 0}));

TEST(ExpressionErrors, EveryCodeHasItsText) {
  const std::pair<int, const char*> texts[] = {
      {0, "no error"},
      {1, "not a number"},
      {2, "infinity"},
      {3, "empty expression"},
      {4, "divide by zero"},
      {5, "too many open parentheses"},
      {6, "too many closing parentheses"},
      {7, "unknown operator"},
      {8, "unbalanced expression"},
      {9, "undefined variable"},
      {10, "malformed constant"},
      {11, "malformed function"},
      {12, "inequality"},
      {13, "unknown function"},
      {14, "no error"},
      {-1, "no error"},
  };
  for (const auto& [code, text] : texts) {
    EXPECT_EQ(QVExpressionError::descriptionForCode(code), QString::fromLatin1(text)) << code;
  }
  EXPECT_EQ(QVExpressionError::errorWithCode(7),
            Error(QStringLiteral("QVExpression"), 7, QStringLiteral("unknown operator")));
}

// ---------------------------------------------------------------------------------------------
// The expression object

class MockExpressionDelegate : public QVExpressionDelegate {
 public:
  MOCK_METHOD(void, expressionDidChange, (QVExpression & expression), (override));
};

class ExpressionObjectTest : public ::testing::Test {
 protected:
  QVExpression expression;
  std::optional<Error> error;
  std::shared_ptr<QVariantMap> variables = std::make_shared<QVariantMap>();
};

TEST_F(ExpressionObjectTest, WithoutTextEvaluatesToZeroWithoutError) {
  error = Error(QStringLiteral("stale"), 1, QStringLiteral("stale"));
  EXPECT_EQ(expression.evaluate(error), 0.0f);
  EXPECT_FALSE(error);
  EXPECT_TRUE(expression.expression().isNull());
  EXPECT_EQ(expression.expressionResult(), 0.0f);
}

TEST_F(ExpressionObjectTest, VariablesAreReadAgainAtEveryEvaluation) {
  (*variables)[QStringLiteral("x")] = 3;
  expression.setVariableDictionary(variables);
  expression.setExpression(QStringLiteral("x*2"), error);
  ASSERT_FALSE(error);
  EXPECT_EQ(expression.evaluate(error), 6.0f);
  (*variables)[QStringLiteral("x")] = 5;
  EXPECT_EQ(expression.evaluate(error), 10.0f);
  EXPECT_FALSE(error);
  // A key that disappears after parsing reads as 0.
  variables->remove(QStringLiteral("x"));
  EXPECT_EQ(expression.evaluate(error), 0.0f);
}

TEST_F(ExpressionObjectTest, VariableValuesMayBeNumericTexts) {
  const std::pair<QVariant, float> entries[] = {
      {QVariant(QStringLiteral("2.5")), 5.0f},
      {QVariant(QStringLiteral("  7abc")), 14.0f},
      {QVariant(QStringLiteral("abc")), 0.0f},
      {QVariant(QByteArray("1.25")), 2.5f},
      {QVariant(1.5), 3.0f},
      {QVariant(true), 2.0f},
      {QVariant(QVariantList{1, 2}), 0.0f},
  };
  expression.setVariableDictionary(variables);
  (*variables)[QStringLiteral("x")] = 0;
  expression.setExpression(QStringLiteral("x*2"), error);
  for (const auto& [entry, expected] : entries) {
    (*variables)[QStringLiteral("x")] = entry;
    EXPECT_EQ(expression.evaluate(error), expected) << entry.toString().toStdString();
  }
}

TEST_F(ExpressionObjectTest, ANewDictionaryAppliesToTextsParsedAfterwards) {
  (*variables)[QStringLiteral("x")] = 1;
  expression.setVariableDictionary(variables);
  expression.setExpression(QStringLiteral("x"), error);
  auto other = std::make_shared<QVariantMap>(QVariantMap{{QStringLiteral("x"), 2}});
  expression.setVariableDictionary(other);
  EXPECT_EQ(expression.variableDictionary(), other);
  EXPECT_EQ(expression.evaluate(error), 1.0f);
  expression.setExpression(QStringLiteral("x+0"), error);
  EXPECT_EQ(expression.evaluate(error), 2.0f);
}

TEST_F(ExpressionObjectTest, ConstantsHideVariablesOfTheSameName) {
  (*variables)[QStringLiteral("pi")] = 1;
  (*variables)[QStringLiteral("PI")] = 1;
  expression.setVariableDictionary(variables);
  expression.setExpression(QStringLiteral("pi+PI"), error);
  EXPECT_FLOAT_EQ(expression.evaluate(error), 3.1415927f + 1.0f);
}

TEST_F(ExpressionObjectTest, TheSameTextAgainChangesNothing) {
  MockExpressionDelegate delegate;
  expression.setDelegate(&delegate);
  EXPECT_EQ(expression.delegate(), &delegate);
  EXPECT_CALL(delegate, expressionDidChange(::testing::Ref(expression))).Times(1);
  expression.setExpression(QStringLiteral("foo"), error);
  ASSERT_TRUE(error);

  const Error sentinel(QStringLiteral("caller"), 42, QStringLiteral("untouched"));
  error = sentinel;
  expression.setExpression(QStringLiteral("foo"), error);
  EXPECT_EQ(error, sentinel);
}

TEST_F(ExpressionObjectTest, DelegateHearsOfEveryChangedTextParsedOrNot) {
  MockExpressionDelegate delegate;
  expression.setDelegate(&delegate);
  ::testing::InSequence order;
  EXPECT_CALL(delegate, expressionDidChange(::testing::Ref(expression))).WillOnce([](QVExpression& changed) {
    EXPECT_EQ(changed.expression(), QStringLiteral("1+"));
  });
  EXPECT_CALL(delegate, expressionDidChange(::testing::Ref(expression))).WillOnce([](QVExpression& changed) {
    EXPECT_EQ(changed.expression(), QStringLiteral("1+2"));
  });
  expression.setExpression(QStringLiteral("1+"), error);
  EXPECT_EQ(error->code, 8);
  expression.setExpression(QStringLiteral("1+2"), error);
  EXPECT_FALSE(error);
  EXPECT_EQ(expression.description(), QStringLiteral("1+2"));
  EXPECT_EQ(expression.localizedDescription(), QStringLiteral("1+2"));
}

TEST_F(ExpressionObjectTest, ParseErrorStandsUntilTheTextChanges) {
  expression.setExpression(QStringLiteral("(2"), error);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(expression.evaluate(error), 0.0f);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 5);
  }
  expression.setExpression(QStringLiteral("(2)"), error);
  EXPECT_EQ(expression.evaluate(error), 2.0f);
  EXPECT_FALSE(error);
}

TEST_F(ExpressionObjectTest, TextsDifferingInCaseAloneAreParsedAgain) {
  expression.setExpression(QStringLiteral("pi"), error);
  EXPECT_FALSE(error);
  expression.setExpression(QStringLiteral("PI"), error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 9);
  EXPECT_EQ(expression.expression(), QStringLiteral("PI"));
}

TEST_F(ExpressionObjectTest, ExpressionResultIsTheLastEvaluatedValue) {
  expression.setExpression(QStringLiteral("6*7"), error);
  EXPECT_EQ(expression.expressionResult(), 0.0f);
  expression.evaluate(error);
  EXPECT_EQ(expression.expressionResult(), 42.0f);
  expression.setExpression(QStringLiteral("2+"), error);
  expression.evaluate(error);
  EXPECT_EQ(expression.expressionResult(), 0.0f);
}

TEST_F(ExpressionObjectTest, DivisionByZeroIsReportedAtEveryEvaluationAndLeavesNoStaleValue) {
  (*variables)[QStringLiteral("x")] = 2;
  expression.setVariableDictionary(variables);
  expression.setExpression(QStringLiteral("1/x"), error);
  EXPECT_EQ(expression.evaluate(error), 0.5f);
  EXPECT_FALSE(error);
  (*variables)[QStringLiteral("x")] = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(expression.evaluate(error), 0.0f);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 4);
  }
  (*variables)[QStringLiteral("x")] = 4;
  EXPECT_EQ(expression.evaluate(error), 0.25f);
  EXPECT_FALSE(error);

  // A constant division by zero is never folded away, so it is reported again too.
  expression.setExpression(QStringLiteral("2+1/0"), error);
  for (int i = 0; i < 2; ++i) {
    expression.evaluate(error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 4);
  }
}

// A locale whose decimal separator is a comma, made available for the test's life when the
// system has none installed but can build one.
class ScopedCommaDecimalLocale {
 public:
  ScopedCommaDecimalLocale() {
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    previous_ = current ? current : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
      active_ = true;
      return;
    }
    const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
    if (localedef.isEmpty() || !folder_.isValid()) return;
    QProcess build;
    build.start(localedef, {QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                            QStringLiteral("UTF-8"), folder_.filePath(QStringLiteral("de_DE.UTF-8"))});
    if (!build.waitForFinished(60000)) return;
    hadLocPath_ = qEnvironmentVariableIsSet("LOCPATH");
    previousLocPath_ = qgetenv("LOCPATH");
    qputenv("LOCPATH", folder_.path().toLocal8Bit());
    setLocPath_ = true;
    active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  ~ScopedCommaDecimalLocale() {
    std::setlocale(LC_NUMERIC, previous_.c_str());
    if (setLocPath_) {
      if (hadLocPath_)
        qputenv("LOCPATH", previousLocPath_);
      else
        qunsetenv("LOCPATH");
    }
  }
  ScopedCommaDecimalLocale(const ScopedCommaDecimalLocale&) = delete;
  ScopedCommaDecimalLocale& operator=(const ScopedCommaDecimalLocale&) = delete;

  bool active() const { return active_; }

 private:
  std::string previous_;
  QTemporaryDir folder_;
  QByteArray previousLocPath_;
  bool hadLocPath_ = false;
  bool setLocPath_ = false;
  bool active_ = false;
};

TEST(ExpressionLocale, DecimalNumbersReadTheSameUnderACommaLocale) {
  ScopedCommaDecimalLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma can be set up";
  // The C library itself now reads "2.5" as 2; the evaluator must not.
  ASSERT_EQ(std::strtof("2.5", nullptr), 2.0f);
  const Outcome outcome = evaluateText(QStringLiteral("2.5*2"));
  EXPECT_FALSE(outcome.parseError);
  EXPECT_EQ(outcome.value, 5.0f);
  auto variables = std::make_shared<QVariantMap>(QVariantMap{{QStringLiteral("x"), QStringLiteral("1.5")}});
  EXPECT_EQ(evaluateText(QStringLiteral("x*2"), variables).value, 3.0f);
}

// ---------------------------------------------------------------------------------------------
// Trees

struct ShapeCase {
  const char* text;
  const char* shape;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.text << " -> " << c.shape;
}

class ExpressionShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ExpressionShapeTest, OperatorsArePlacedByPriority) {
  auto variables = std::make_shared<QVariantMap>(QVariantMap{{QStringLiteral("x"), 1}});
  QVExpression expression;
  expression.setVariableDictionary(variables);
  std::optional<Error> error;
  const auto tree = expression.buildExpressionTree(QString::fromLatin1(GetParam().text), error);
  ASSERT_FALSE(error);
  EXPECT_EQ(shapeOf(tree.get()), GetParam().shape);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ExpressionShapeTest,
    ::testing::Values(ShapeCase{"2+3*4", "(+ 2 (* 3 4))"}, ShapeCase{"1+2*3*4", "(+ 1 (* (* 2 3) 4))"},
                      ShapeCase{"10-2*3+4", "(+ (- 10 (* 2 3)) 4)"}, ShapeCase{"2*3^2", "(^ (* 2 3) 2)"},
                      ShapeCase{"(1+2)*3", "(* (+ 1 2) 3)"}, ShapeCase{"(1)+2*3", "(+ 1 (* 2 3))"},
                      ShapeCase{"1<x+1", "(< 1 (+ x 1))"}, ShapeCase{"-x*2", "(* (negate() x) 2)"},
                      ShapeCase{"sin(0)+sin(1)", "(+ (sin() 0) (sin() 1))"}, ShapeCase{"2*()", "(* 2 _)"},
                      // An operator left without its right operand ends the expression alone.
                      ShapeCase{"1+2*()", "(* 2 _)"}));

TEST(ExpressionTree, ConstantPartsFoldIntoNumbersAndSymbolsStay) {
  auto variables = std::make_shared<QVariantMap>(QVariantMap{{QStringLiteral("x"), 4}});
  QVExpression expression;
  expression.setVariableDictionary(variables);
  std::optional<Error> error;
  const auto tree = expression.buildExpressionTree(QStringLiteral("2*3+x*pi"), error);
  ASSERT_TRUE(tree);
  EXPECT_FLOAT_EQ(expression.walkAndCompute(*tree), 6.0f + 4.0f * 3.1415927f);
  EXPECT_EQ(shapeOf(tree.get()), "(+ 6 (* x pi))");
  EXPECT_TRUE(tree->left()->name().isNull());
  EXPECT_EQ(tree->type(), QVExpressionNode::kOperatorType);

  (*variables)[QStringLiteral("x")] = 1;
  EXPECT_FLOAT_EQ(expression.walkAndCompute(*tree), 6.0f + 3.1415927f);

  const auto constant = expression.buildExpressionTree(QStringLiteral("(1+2)*3"), error);
  EXPECT_EQ(expression.walkAndCompute(*constant), 9.0f);
  EXPECT_EQ(constant->type(), QVExpressionNode::kNumberType);
  EXPECT_FALSE(constant->left());
  EXPECT_EQ(expression.walkAndCompute(*constant), 9.0f);
}

TEST(ExpressionTree, DescriptionShowsNameValueAndOperands) {
  QVExpression expression;
  std::optional<Error> error;
  const auto tree = expression.buildExpressionTree(QStringLiteral("1+2"), error);
  EXPECT_EQ(tree->description(),
            QStringLiteral("name[+] value[0.000000] left[name[(null)] value[1.000000] left[(null)] right[(null)]] "
                           "right[name[(null)] value[2.000000] left[(null)] right[(null)]]"));
}

TEST(ExpressionTree, SurgeryKeepsParentLinksAndOwnership) {
  auto root = std::make_unique<QVAdditionFunctionNode>();
  auto one = std::make_unique<QVExpressionNode>();
  one->setValue(1);
  QVExpressionNode* onePtr = one.get();
  root->setLeft(std::move(one));
  std::unique_ptr<QVExpressionNode> top = std::move(root);
  QVExpressionNode* plus = top.get();

  // Above the top: the new node becomes the top.
  QVExpressionNode::makeRightParentOf(std::make_unique<QVMultiplicationFunctionNode>(), *plus, top);
  EXPECT_EQ(top->name(), QStringLiteral("*"));
  EXPECT_EQ(top->left(), plus);
  EXPECT_EQ(plus->parent(), top.get());
  EXPECT_EQ(top->parent(), nullptr);

  QVExpressionNode::makeLeftChildOf(std::make_unique<QVNegateFunctionNode>(), *plus);
  QVExpressionNode* negate = plus->left();
  EXPECT_EQ(negate->name(), QStringLiteral("negate()"));
  EXPECT_EQ(negate->parent(), plus);
  EXPECT_EQ(negate->left(), onePtr);
  EXPECT_EQ(onePtr->parent(), negate);

  QVExpressionNode::makeRightChildOf(std::make_unique<QVSubtractionFunctionNode>(), *plus);
  EXPECT_EQ(plus->right()->name(), QStringLiteral("-"));
  EXPECT_EQ(plus->right()->parent(), plus);
  EXPECT_EQ(plus->right()->left(), nullptr);
}

TEST(ExpressionTree, OperatorNodesComputeOnlyWithTheirOperands) {
  QVDivisionFunctionNode division;
  division.setValue(7);
  division.visit();
  EXPECT_EQ(division.value(), 7.0f);
  EXPECT_FALSE(division.dividedByZero());

  QVNotEqualFunctionNode notEqual;
  auto left = std::make_unique<QVExpressionNode>();
  left->setValue(kNaN);
  auto right = std::make_unique<QVExpressionNode>();
  right->setValue(kNaN);
  notEqual.setLeft(std::move(left));
  notEqual.setRight(std::move(right));
  notEqual.visit();
  EXPECT_EQ(notEqual.value(), 1.0f);

  QVEqualFunctionNode equal;
  equal.setLeft(notEqual.takeLeft());
  equal.setRight(notEqual.takeRight());
  equal.visit();
  EXPECT_EQ(equal.value(), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Exported functions

struct CompareCase {
  float a;
  float b;
  bool same;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << c.a << " vs " << c.b;
}

class DecimalCompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(DecimalCompareTest, AgreesWithinARelativeTenThousandth) {
  EXPECT_EQ(decimalCompare(GetParam().a, GetParam().b), GetParam().same) << GetParam().a << " " << GetParam().b;
}

INSTANTIATE_TEST_SUITE_P(Cases, DecimalCompareTest,
                         ::testing::Values(CompareCase{100, 100.009f, true}, CompareCase{100.009f, 100, true},
                                           CompareCase{100, 100.02f, false}, CompareCase{-100, -100.009f, true},
                                           CompareCase{0, 0, true}, CompareCase{1e-8f, 0, false},
                                           CompareCase{kInfinity, kInfinity, true},
                                           CompareCase{kInfinity, -kInfinity, false}, CompareCase{kNaN, kNaN, false},
                                           CompareCase{kNaN, 1, false}, CompareCase{1, kNaN, false}));

TEST(OperatorPriority, BindingStrengths) {
  const std::pair<const char*, int> priorities[] = {
      {"*", 2}, {"/", 2}, {"+", 1},  {"-", 1},  {"^", 1},    {"=", 0},        {"<>", 0},
      {">", 0}, {"<", 0}, {">=", 0}, {"<=", 0}, {"x", 9999}, {"sin()", 9999}, {"negate()", 9999},
  };
  for (const auto& [name, priority] : priorities)
    EXPECT_EQ(operatorPriority(QString::fromLatin1(name)), priority) << name;
}

}  // namespace
