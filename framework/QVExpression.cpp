/*
 * Parses an arithmetic text into a tree of nodes and computes its value in single precision.
 * setExpression() turns the text into ASCII bytes and descends through them: handleExpression()
 * places the operators by priority, handleTerm() and its helpers read the operands, and one
 * position, passed by reference, moves through them. parseText_ and nesting_ are scratch state of
 * a running parse. The parse error is kept as a code, which evaluate() reports before it touches
 * the tree. evaluate() then walks the tree bottom-up and turns operators over plain numbers into
 * numbers, so the tree shrinks as it is computed.
 */
#include "QVExpression.h"

#include <QHash>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <system_error>
#include <vector>

#include "TextNumber.h"

namespace {

using NodePtr = std::unique_ptr<QVExpressionNode>;
using NodeFactory = NodePtr (*)();

// Gives the constructors of the node classes one common signature, so that the tables below can
// hold them as plain function pointers. Node must be default-constructible.
template <class Node>
NodePtr makeNode() {
  return std::make_unique<Node>();
}

// Function names as written in a call (lower case) to the node kind that computes them. "ln" is
// the natural logarithm; there is no "log".
const QHash<QString, NodeFactory>& functionTable() {
  // Built at the first call and shared afterwards. The keys have to be lower case, because
  // handleFunction() lowers the written name before the look-up: "SIN(0)" finds "sin".
  static const QHash<QString, NodeFactory> table{
      {QStringLiteral("sin"), &makeNode<QVSineFunctionNode>},
      {QStringLiteral("sinh"), &makeNode<QVHyperbolicSineFunctionNode>},
      {QStringLiteral("asin"), &makeNode<QVArcSineFunctionNode>},
      {QStringLiteral("cos"), &makeNode<QVCosineFunctionNode>},
      {QStringLiteral("cosh"), &makeNode<QVHyperbolicCosineFunctionNode>},
      {QStringLiteral("acos"), &makeNode<QVArcCosineFunctionNode>},
      {QStringLiteral("tan"), &makeNode<QVTangentFunctionNode>},
      {QStringLiteral("tanh"), &makeNode<QVHyperbolicTangentFunctionNode>},
      {QStringLiteral("atan"), &makeNode<QVArcTangentFunctionNode>},
      {QStringLiteral("ln"), &makeNode<QVNaturalLogarithmFunctionNode>},
      {QStringLiteral("log10"), &makeNode<QVLogarithm10FunctionNode>},
      {QStringLiteral("abs"), &makeNode<QVAbsoluteValueFunctionNode>},
      {QStringLiteral("sqrt"), &makeNode<QVSquareRootFunctionNode>},
  };
  return table;
}

// An unknown symbol gives nullptr. handleExpression() uses the result without a test, so a symbol
// added to its switch needs an entry here too, and a rank in operatorPriority().
NodePtr makeOperatorNode(const QString& symbol) {
  static const QHash<QString, NodeFactory> table{
      {QStringLiteral("+"), &makeNode<QVAdditionFunctionNode>},
      {QStringLiteral("-"), &makeNode<QVSubtractionFunctionNode>},
      {QStringLiteral("*"), &makeNode<QVMultiplicationFunctionNode>},
      {QStringLiteral("/"), &makeNode<QVDivisionFunctionNode>},
      {QStringLiteral("^"), &makeNode<QVPowerFunctionNode>},
      {QStringLiteral("="), &makeNode<QVEqualFunctionNode>},
      {QStringLiteral("<>"), &makeNode<QVNotEqualFunctionNode>},
      {QStringLiteral("<"), &makeNode<QVLessThanFunctionNode>},
      {QStringLiteral("<="), &makeNode<QVLessThanOrEqualFunctionNode>},
      {QStringLiteral(">"), &makeNode<QVGreaterThanFunctionNode>},
      {QStringLiteral(">="), &makeNode<QVGreaterThanOrEqualFunctionNode>},
  };
  const NodeFactory factory = table.value(symbol);
  return factory ? factory() : nullptr;
}

NodePtr makeNumberNode(float value) {
  auto node = std::make_unique<QVExpressionNode>();
  node->setValue(value);
  return node;
}

// ASCII letters, whatever the locale; an underscore is not among them, so it ends a name.
bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value of c as a digit of the radix, or -1.
int digitValue(char c, int radix) {
  int digit = -1;
  if (isDigit(c))
    digit = c - '0';
  else if (c >= 'a' && c <= 'f')
    digit = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    digit = c - 'A' + 10;
  // A digit too large for the radix counts as no digit: '9' in radix 8 gives -1, while 'a' in
  // radix 16 gives 10. A character that is no digit passes through as the -1 set above.
  return digit < radix ? digit : -1;
}

// Writes one byte for each UTF-16 unit, so a position in the bytes is also the position in the
// text.
std::string asciiBytes(const QString& text) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.size()));
  for (const QChar ch : text) {
    const char16_t unit = ch.unicode();
    // DEL starts no term and is no operator, so a foreign character is refused where it stands.
    bytes.push_back(unit < 0x80 ? static_cast<char>(unit) : '\x7f');
  }
  return bytes;
}

}  // namespace

// A code without a case of its own is described as "no error", so a new code needs a case here.
QString QVExpressionError::descriptionForCode(int code) {
  switch (code) {
    case kNotANumber:
      return QStringLiteral("not a number");
    case kInfinity:
      return QStringLiteral("infinity");
    case kEmptyExpression:
      return QStringLiteral("empty expression");
    case kDivideByZero:
      return QStringLiteral("divide by zero");
    case kTooManyOpenParentheses:
      return QStringLiteral("too many open parentheses");
    case kTooManyClosingParentheses:
      return QStringLiteral("too many closing parentheses");
    case kUnknownOperator:
      return QStringLiteral("unknown operator");
    case kUnbalancedExpression:
      return QStringLiteral("unbalanced expression");
    case kUndefinedVariable:
      return QStringLiteral("undefined variable");
    case kMalformedConstant:
      return QStringLiteral("malformed constant");
    case kMalformedFunction:
      return QStringLiteral("malformed function");
    case kInequality:
      return QStringLiteral("inequality");
    case kUnknownFunction:
      return QStringLiteral("unknown function");
    default:
      return QStringLiteral("no error");
  }
}

Error QVExpressionError::errorWithCode(int code) {
  return Error(QVExpressionErrorDomain, code, descriptionForCode(code));
}

// The constants are held in single precision, like the results. The map is shared because
// handleName() hands it to the symbol nodes it makes for constants.
QVExpression::QVExpression()
    : constants_(std::make_shared<QVariantMap>(QVariantMap{
          {QStringLiteral("pi"), QVariant(std::numbers::pi_v<float>)},
          {QStringLiteral("e"), QVariant(std::numbers::e_v<float>)},
      })) {}

QVExpression::~QVExpression() = default;

void QVExpression::setExpression(const QString& text, std::optional<Error>& error) {
  // Only the very same text is skipped: names are case-sensitive ("PI" is no constant), so a text
  // that differs in case alone must be parsed again.
  if (!expression_.isNull() && !text.isNull() && text == expression_) return;
  // Stored before parsing, so a text that fails to parse is remembered as well.
  expression_ = text;
  std::optional<Error> parseError;
  tree_ = buildExpressionTree(text, parseError);
  // Only the code outlives this call; 0 stands for a successful parse. It must be read before
  // parseError is moved from below.
  parseError_ = parseError ? parseError->code : 0;
  error = std::move(parseError);
  // Called last, so the delegate finds the new text, tree and error code in place. It is called
  // after a failed parse too.
  if (delegate_) delegate_->expressionDidChange(*this);
}

// After a parse error or a division by zero the result is 0. For "not a number" and infinity the
// computed value itself is returned beside the error. result_ holds the same value as the one
// returned.
float QVExpression::evaluate(std::optional<Error>& error) {
  error.reset();
  // This test has to come before the walk, because a failed parse can leave a partial tree: "2+"
  // fails at its end but keeps the node for 2, which would otherwise be computed as a valid
  // answer.
  if (parseError_ != 0) {
    error = QVExpressionError::errorWithCode(parseError_);
    result_ = 0.0f;
    return result_;
  }
  // An empty group "()" parses without an error and without a tree; its value is 0.
  if (!tree_) {
    result_ = 0.0f;
    return result_;
  }
  bool dividedByZero = false;
  float value = walk(*tree_, dividedByZero);
  if (dividedByZero) {
    // Whatever was computed around the division means nothing.
    error = QVExpressionError::errorWithCode(QVExpressionError::kDivideByZero);
    value = 0.0f;
  } else if (std::isnan(value)) {
    error = QVExpressionError::errorWithCode(QVExpressionError::kNotANumber);
  } else if (std::isinf(value)) {
    error = QVExpressionError::errorWithCode(QVExpressionError::kInfinity);
  }
  result_ = value;
  return value;
}

// The same walk as in evaluate(), folding included, but a division by zero is not passed on to the
// caller.
float QVExpression::walkAndCompute(QVExpressionNode& node) {
  bool dividedByZero = false;
  return walk(node, dividedByZero);
}

// Keeps its own stack, so a long chain such as "1+1+1+..." grows a vector and not the call stack.
// dividedByZero is only ever set to true here; the caller must start it at false.
float QVExpression::walk(QVExpressionNode& root, bool& dividedByZero) {
  // Post-order without recursion: a node is visited once both its operands have been.
  struct Frame {
    QVExpressionNode* node;
    bool operandsDone;
  };
  std::vector<Frame> pending{{&root, false}};
  while (!pending.empty()) {
    Frame& frame = pending.back();
    // Copied out of the frame because the push_back calls below may move the vector's storage,
    // after which the reference is invalid. For the same reason operandsDone is set before the
    // pushes.
    QVExpressionNode* node = frame.node;
    if (!frame.operandsDone) {
      frame.operandsDone = true;
      // Right first, so that the left operand is computed first.
      if (node->right()) pending.push_back({node->right(), false});
      if (node->left()) pending.push_back({node->left(), false});
      continue;
    }
    pending.pop_back();
    node->visit();

    auto* division = dynamic_cast<QVDivisionFunctionNode*>(node);
    if (division && division->dividedByZero()) {
      // Kept as it is, so that every evaluation reports the division again.
      dividedByZero = true;
      continue;
    }
    const auto isNumberOrMissing = [](const QVExpressionNode* operand) {
      return !operand || operand->type() == QVExpressionNode::kNumberType;
    };
    // Such an operator gives the same value at each walk, so it becomes a plain number. Operands
    // come first, so folding climbs: in "1+2*3" the "*" can become 6, and then the "+" has two
    // numbers and can become 7.
    if (node->type() == QVExpressionNode::kOperatorType && isNumberOrMissing(node->left()) &&
        isNumberOrMissing(node->right())) {
      // The returned owners are dropped, which destroys the operands. No frame still points at
      // them, since both were popped before this node was visited.
      node->takeLeft();
      node->takeRight();
      node->setName(QString());
      node->setType(QVExpressionNode::kNumberType);
    }
  }
  // Folding destroys operands but not the node itself, so root is still alive here.
  return root.value();
}

// May return a tree together with an error, so callers must look at the error and not at the
// pointer. Without an error, nullptr means an empty group.
std::unique_ptr<QVExpressionNode> QVExpression::buildExpressionTree(const QString& text, std::optional<Error>& error) {
  error.reset();
  if (text.isEmpty()) {
    error = QVExpressionError::errorWithCode(QVExpressionError::kEmptyExpression);
    return nullptr;
  }
  parseText_ = asciiBytes(text);
  nesting_ = 0;
  std::size_t position = 0;
  NodePtr tree = handleExpression(position, error);
  if (!error && position < parseText_.size()) {
    // The expression stops early only at a ")" or after an empty group "()"; text after an empty
    // group ("()+2", "2+()3") has nothing to apply to and must not pass as a valid expression.
    error = QVExpressionError::errorWithCode(parseText_[position] == ')' ? QVExpressionError::kTooManyClosingParentheses
                                                                         : QVExpressionError::kUnbalancedExpression);
  }
  parseText_.clear();
  return tree;
}

// Reads operands and operators up to the end or a ")", which it leaves for the caller. In
// "1+2*3-4" the "*" outranks "+" and goes below it, taking 2 as its left operand; the "-" then
// climbs over "*" and "+" to the top, which gives (1+6)-4 = 3.
std::unique_ptr<QVExpressionNode> QVExpression::handleExpression(std::size_t& position, std::optional<Error>& error) {
  NodePtr top = handleTerm(position, error);
  // Without an error this is an empty group or a ")" straight away; the caller tells the cases
  // apart by the error.
  if (!top) return nullptr;

  // The last node placed: the first term, then always the last operator of this expression. The
  // operators above it up to the top are all operators of this expression; everything else in
  // the tree (the first term, groups, calls) is a single operand that no operator splits.
  QVExpressionNode* last = top.get();
  bool lastIsOperator = false;
  const std::size_t length = parseText_.size();

  for (;;) {
    if (position >= length || parseText_[position] == ')') return top;

    QString symbol;
    const char c = parseText_[position];
    // The character after c, needed to read "<=", "<>" and ">=" as one operator; '\0' at the end
    // of the text matches none of them.
    const char next = position + 1 < length ? parseText_[position + 1] : '\0';
    switch (c) {
      case '+':
      case '-':
      case '*':
      case '/':
      case '^':
      case '=':
        symbol = QChar::fromLatin1(c);
        break;
      case '<':
        symbol = next == '=' ? QStringLiteral("<=") : next == '>' ? QStringLiteral("<>") : QStringLiteral("<");
        break;
      case '>':
        symbol = next == '=' ? QStringLiteral(">=") : QStringLiteral(">");
        break;
      default:
        // A blank between terms ends up here, and so does a product without its sign: "2pi" stops
        // at the "p".
        error = QVExpressionError::errorWithCode(QVExpressionError::kUnknownOperator);
        return top;
    }
    position += static_cast<std::size_t>(symbol.size());
    // Checked before the operator is placed, so the tree returned has no operator without its
    // right operand.
    if (position >= length) {
      error = QVExpressionError::errorWithCode(QVExpressionError::kUnbalancedExpression);
      return top;
    }

    NodePtr owned = makeOperatorNode(symbol);
    QVExpressionNode* op = owned.get();
    const int priority = operatorPriority(symbol);
    // lastIsOperator guards a first term that is a group. In "(1+2)*3" the last node is the
    // group's "+", and by priority alone the "*" would go inside it and give 7 instead of 9.
    if (lastIsOperator && priority > operatorPriority(last->name())) {
      QVExpressionNode::makeRightChildOf(std::move(owned), *last);
    } else {
      // Climbs past operators of equal or higher priority, which makes equal ones group from the
      // left: "8-3-2" is (8-3)-2 = 3. The climb cannot leave a group, because a group's tree is
      // attached to its surroundings after it has been parsed.
      QVExpressionNode* lifted = last;
      while (lifted->parent() && operatorPriority(lifted->parent()->name()) >= priority) lifted = lifted->parent();
      QVExpressionNode::makeRightParentOf(std::move(owned), *lifted, top);
    }

    NodePtr term = handleTerm(position, error);
    if (!term) {
      // The expression ends with the operator as its result; the rest of the tree above it goes.
      if (op == top.get()) return top;
      return op->parent()->takeRight();
    }
    op->setRight(std::move(term));
    last = op;
    lastIsOperator = true;
  }
}

// Reads one operand and leaves the position behind it. nullptr comes with an error, or without one
// for an empty group or a ")".
std::unique_ptr<QVExpressionNode> QVExpression::handleTerm(std::size_t& position, std::optional<Error>& error) {
  const std::size_t length = parseText_.size();
  if (position >= length) {
    error = QVExpressionError::errorWithCode(QVExpressionError::kUnbalancedExpression);
    return nullptr;
  }
  const char c = parseText_[position];
  switch (c) {
    case '(': {
      ++position;
      NodePtr group = handleNestedExpression(position, error);
      // Tests the error and not the pointer: an empty group is a null pointer without an error,
      // and a failed group may be a partial tree, which is dropped here.
      if (error) return nullptr;
      if (position >= length || parseText_[position] != ')') {
        error = QVExpressionError::errorWithCode(QVExpressionError::kTooManyOpenParentheses);
        return nullptr;
      }
      ++position;
      return group;
    }
    // The position stays on the ")", so that whoever opened the group can consume it.
    case ')':
      return nullptr;
    case '+':
    case '-': {
      // A run of signs is read in one go (no recursion per sign); each "-" negates what follows.
      int negations = 0;
      while (position < length && (parseText_[position] == '+' || parseText_[position] == '-')) {
        if (parseText_[position] == '-') ++negations;
        ++position;
      }
      // Only one term follows the signs, so a sign binds more tightly than the operators: in
      // "2--3" the first "-" is the operator, the second belongs to the 3, and the result is 5.
      NodePtr term = handleTerm(position, error);
      if (error) return nullptr;
      for (int i = 0; i < negations; ++i) {
        NodePtr negate = std::make_unique<QVNegateFunctionNode>();
        negate->setLeft(std::move(term));
        term = std::move(negate);
      }
      return term;
    }
    case '$':
      return handleRadixNumber(16, position, error);
    case '@':
      return handleRadixNumber(8, position, error);
    case '%':
      return handleRadixNumber(2, position, error);
    default:
      break;
  }
  if (isLetter(c)) return handleName(position, error);
  if (isDigit(c) || c == '.') return handleDecimalNumber(position);
  error = QVExpressionError::errorWithCode(QVExpressionError::kUnbalancedExpression);
  return nullptr;
}

std::unique_ptr<QVExpressionNode> QVExpression::handleNestedExpression(std::size_t& position,
                                                                       std::optional<Error>& error) {
  // Groups and function arguments both pass through here, so this limit bounds the recursion of
  // the parser and with it the use of the call stack.
  if (nesting_ >= kMaximumNesting) {
    error = QVExpressionError::errorWithCode(QVExpressionError::kTooManyOpenParentheses);
    return nullptr;
  }
  ++nesting_;
  NodePtr node = handleExpression(position, error);
  // Runs after a failed parse as well, so the count matches the groups still open.
  --nesting_;
  return node;
}

// The caller has seen a letter at the position. Digits may follow it, as in "log10".
std::unique_ptr<QVExpressionNode> QVExpression::handleName(std::size_t& position, std::optional<Error>& error) {
  const std::size_t start = position;
  const std::size_t length = parseText_.size();
  while (position < length && (isLetter(parseText_[position]) || isDigit(parseText_[position]))) ++position;
  const std::size_t nameLength = position - start;
  if (nameLength > static_cast<std::size_t>(kMaximumNameLength)) {
    error = QVExpressionError::errorWithCode(QVExpressionError::kUndefinedVariable);
    return nullptr;
  }
  const QString name = QString::fromLatin1(parseText_.data() + start, static_cast<qsizetype>(nameLength));

  // A "(" directly after the name makes it a call, before constants and variables are considered:
  // "e(1)" is an unknown function, not a use of the constant.
  if (position < length && parseText_[position] == '(') return handleFunction(name, position, error);

  // Constants first, by their exact name: they hide variables of the same name.
  const auto constant = constants_->constFind(name);
  if (constant != constants_->constEnd()) {
    auto node = std::make_unique<QVSymbolNode>(constants_);
    node->setName(name);
    node->setValue(constant->toFloat());
    return node;
  }
  // Names are resolved while parsing, so the variables must be in place before the text is set.
  // Unlike a constant, a variable gets no value here, just its name and the shared map.
  if (variables_ && variables_->contains(name)) {
    auto node = std::make_unique<QVSymbolNode>(variables_);
    node->setName(name);
    return node;
  }
  error = QVExpressionError::errorWithCode(QVExpressionError::kUndefinedVariable);
  return nullptr;
}

// The argument is parsed before the name is looked up, so its errors come first: "foo(1" reports
// the open parenthesis, "foo(1)" the unknown function. A call takes one argument; a comma after it
// is refused as an unknown operator.
std::unique_ptr<QVExpressionNode> QVExpression::handleFunction(const QString& name, std::size_t& position,
                                                               std::optional<Error>& error) {
  ++position;  // the "("
  NodePtr argument = handleNestedExpression(position, error);
  if (error) return nullptr;
  if (position >= parseText_.size() || parseText_[position] != ')') {
    error = QVExpressionError::errorWithCode(QVExpressionError::kTooManyOpenParentheses);
    return nullptr;
  }
  ++position;
  const NodeFactory factory = functionTable().value(name.toLower());
  if (!factory) {
    error = QVExpressionError::errorWithCode(QVExpressionError::kUnknownFunction);
    return nullptr;
  }
  NodePtr node = factory();
  // The single argument is the left operand; the right one stays unset.
  node->setLeft(std::move(argument));
  return node;
}

std::unique_ptr<QVExpressionNode> QVExpression::handleRadixNumber(int radix, std::size_t& position,
                                                                  std::optional<Error>& error) {
  ++position;  // the prefix
  float value = 0.0f;
  while (position < parseText_.size()) {
    const int digit = digitValue(parseText_[position], radix);
    if (digit < 0) break;
    // "$1F" gives 1, then 1*16+15 = 31. Above 2^24 a float no longer holds every integer, so
    // longer numbers are rounded. A prefix without digits gives 0.
    value = value * static_cast<float>(radix) + static_cast<float>(digit);
    ++position;
  }
  if (std::isnan(value)) {
    error = QVExpressionError::errorWithCode(QVExpressionError::kNotANumber);
    return nullptr;
  }
  // An overflow fails the parse here, whereas a decimal number that is too large becomes an
  // infinite operand.
  if (std::isinf(value)) {
    error = QVExpressionError::errorWithCode(QVExpressionError::kInfinity);
    return nullptr;
  }
  return makeNumberNode(value);
}

// Has no error to report: a number that is too large becomes infinity, which evaluate() reports if
// it reaches the result. The caller has seen a digit or ".", so from_chars cannot meet a sign,
// "inf" or "nan" here.
std::unique_ptr<QVExpressionNode> QVExpression::handleDecimalNumber(std::size_t& position) {
  // from_chars reads the C locale's form whatever the process locale is, so "2.5" is 2.5 also
  // where the decimal separator is a comma.
  const char* begin = parseText_.data() + position;
  const char* end = parseText_.data() + parseText_.size();
  float value = 0.0f;
  // The general format takes an exponent too: "2e3" is 2000, while "2e" is read as 2 and the "e"
  // is then refused as an operator.
  auto [stop, status] = std::from_chars(begin, end, value, std::chars_format::general);
  if (status == std::errc::invalid_argument) {
    // A lone "." is no number: the position stays, and the "." is refused after the term.
    stop = begin;
    value = 0.0f;
  } else if (status == std::errc::result_out_of_range) {
    // Too large, or too close to zero, for single precision.
    value = decimalMagnitude(begin, stop) > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  }
  position += static_cast<std::size_t>(stop - begin);
  return makeNumberNode(value);
}

// Equality within a relative tolerance of 0.0001: 1000 and 1000.05 differ by about 0.00005 of the
// larger and are equal, 1 and 1.001 are not.
bool decimalCompare(float a, float b) {
  // Also keeps two zeros and two equal infinities away from the division below, which would give
  // NaN. Past this line at least one value is not zero, so the divisor is not zero either.
  if (a == b) return true;
  if (std::isnan(a) || std::isnan(b)) return false;
  const float larger = std::fabs(b) > std::fabs(a) ? b : a;
  const float relative = (a - b) / larger;
  return std::fabs(relative) <= 0.0001;
}

// A higher number binds more tightly. handleExpression() passes the names of operator nodes, so a
// node's name has to be the symbol it is made for.
int operatorPriority(const QString& name) {
  if (name == QLatin1String("*") || name == QLatin1String("/")) return 2;
  if (name == QLatin1String("+") || name == QLatin1String("-") || name == QLatin1String("^")) return 1;
  // The comparisons rank lowest, so both sides are complete before they are compared: "1+2=3"
  // compares 3 with 3.
  if (name == QLatin1String("=") || name == QLatin1String("<>") || name == QLatin1String(">") ||
      name == QLatin1String("<") || name == QLatin1String(">=") || name == QLatin1String("<="))
    return 0;
  return 9999;
}
