#pragma once
// A one-line arithmetic and comparison expression such as "2*pi*r" or "sqrt(x^2)>=10", parsed
// into a tree of QVExpressionNode objects and evaluated to a single-precision number.
//
// The text is ASCII without blanks. Terms are numbers (decimal with fraction and exponent, "$"
// hexadecimal, "@" octal, "%" binary), the constants "pi" and "e", the caller's variables, calls
// of thirteen functions (names in any case) and parenthesised groups, each optionally signed.
// "*" and "/" bind tighter than "+", "-" and "^" (which bind alike), and those tighter than the
// comparisons, which give 1 or 0. Constant parts of the tree are folded into numbers the first
// time they are evaluated; variables are read again at every evaluation.
//
// One expression object is used by one thread at a time.

#include <QString>
#include <QVariantMap>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "Error.h"
#include "QVExpressionNode.h"

inline const QString QVExpressionErrorDomain = QStringLiteral("QVExpression");

// The evaluator's errors: domain QVExpressionErrorDomain, a code from 1 to 13 and its text.
struct QVExpressionError {
  enum Code : int {
    kNotANumber = 1,
    kInfinity = 2,
    kEmptyExpression = 3,
    kDivideByZero = 4,
    kTooManyOpenParentheses = 5,
    kTooManyClosingParentheses = 6,
    kUnknownOperator = 7,
    kUnbalancedExpression = 8,
    kUndefinedVariable = 9,
    kMalformedConstant = 10,
    kMalformedFunction = 11,
    kInequality = 12,
    kUnknownFunction = 13,
  };

  // The text of a code; "no error" for any code outside 1 to 13.
  static QString descriptionForCode(int code);
  static Error errorWithCode(int code);
};

class QVExpression;

// Told after every change of the expression text, whether the new text parsed or not.
class QVExpressionDelegate {
 public:
  virtual ~QVExpressionDelegate() = default;
  virtual void expressionDidChange(QVExpression& expression) = 0;
};

class QVExpression {
 public:
  // Names are collected up to this length; a longer one is an undefined variable.
  static constexpr int kMaximumNameLength = 255;
  // Parenthesised groups and function arguments nest at most this deep; deeper nesting is
  // refused as "too many open parentheses" rather than risking the stack.
  static constexpr int kMaximumNesting = 256;

  QVExpression();
  ~QVExpression();
  QVExpression(const QVExpression&) = delete;
  QVExpression& operator=(const QVExpression&) = delete;

  // Stores the text and parses it; `error` receives the parse error or is cleared. The delegate
  // is told in either case. Setting the text that is already set changes nothing and leaves
  // `error` as it was. A null or empty text is "empty expression".
  void setExpression(const QString& text, std::optional<Error>& error);
  QString expression() const { return expression_; }
  QString description() const { return expression_; }
  QString localizedDescription() const { return expression_; }

  // Variables by name; values are numbers or numeric texts. The tree keeps the dictionary that
  // was set when its text was parsed, so changes inside it show at the next evaluation, and a
  // new dictionary applies to texts parsed afterwards.
  void setVariableDictionary(std::shared_ptr<QVariantMap> variables) { variables_ = std::move(variables); }
  std::shared_ptr<QVariantMap> variableDictionary() const { return variables_; }

  // Not owned.
  void setDelegate(QVExpressionDelegate* delegate) { delegate_ = delegate; }
  QVExpressionDelegate* delegate() const { return delegate_; }

  // The value of the parsed expression. `error` is cleared, then receives the parse error again
  // (the value is 0), "divide by zero" (the value is 0), "not a number" or "infinity" (with the
  // value computed). Without a tree the value is 0 and there is no error.
  float evaluate(std::optional<Error>& error);
  // The value of the last evaluation; 0 before the first.
  float expressionResult() const { return result_; }

  // Evaluates a subtree (operands first, then the node) and folds every operator whose operands
  // are numbers into a number. Returns the subtree's value.
  float walkAndCompute(QVExpressionNode& node);

  // Parses a whole text. The tree returned is whatever was built, also when `error` is set.
  std::unique_ptr<QVExpressionNode> buildExpressionTree(const QString& text, std::optional<Error>& error);

 private:
  std::unique_ptr<QVExpressionNode> handleExpression(std::size_t& position, std::optional<Error>& error);
  std::unique_ptr<QVExpressionNode> handleTerm(std::size_t& position, std::optional<Error>& error);
  std::unique_ptr<QVExpressionNode> handleFunction(const QString& name, std::size_t& position,
                                                   std::optional<Error>& error);
  std::unique_ptr<QVExpressionNode> handleName(std::size_t& position, std::optional<Error>& error);
  std::unique_ptr<QVExpressionNode> handleRadixNumber(int radix, std::size_t& position, std::optional<Error>& error);
  std::unique_ptr<QVExpressionNode> handleDecimalNumber(std::size_t& position);
  // Parses a group's inner expression one level deeper.
  std::unique_ptr<QVExpressionNode> handleNestedExpression(std::size_t& position, std::optional<Error>& error);
  float walk(QVExpressionNode& node, bool& dividedByZero);

  QString expression_;
  std::shared_ptr<QVariantMap> constants_;
  std::shared_ptr<QVariantMap> variables_;
  float result_ = 0.0f;
  QVExpressionDelegate* delegate_ = nullptr;
  std::unique_ptr<QVExpressionNode> tree_;
  int parseError_ = 0;

  // The text being parsed, one byte per character (anything beyond ASCII as a byte that starts
  // no term and is no operator), and the current nesting depth.
  std::string parseText_;
  int nesting_ = 0;
};

// Whether a and b agree to within a relative 0.0001 of the larger in magnitude (or are equal);
// NO when either is NaN.
bool decimalCompare(float a, float b);

// The binding strength of an operator for the parser: 2 for "*" "/", 1 for "+" "-" "^", 0 for
// the comparisons, 9999 for any other name.
int operatorPriority(const QString& name);
