#pragma once
// The nodes of a parsed expression tree. Each node owns its operands; `parent` is a back pointer
// that the parser follows while it places operators. Values are single precision throughout, as
// the evaluator promises its callers.
//
// Trees can be as deep as the expression is long ("1+1+1+..." nests to the left), so destruction
// and description walk the tree without recursion.

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <memory>

class QVExpressionNode {
 public:
  // The kinds a node has in `type`.
  static constexpr int32_t kNumberType = 0;
  static constexpr int32_t kSymbolType = 1;
  static constexpr int32_t kOperatorType = 2;

  QVExpressionNode() = default;
  virtual ~QVExpressionNode();
  QVExpressionNode(const QVExpressionNode&) = delete;
  QVExpressionNode& operator=(const QVExpressionNode&) = delete;

  QVExpressionNode* left() const { return left_.get(); }
  QVExpressionNode* right() const { return right_.get(); }
  // Setting an operand makes this node its parent; taking one out leaves it without a parent.
  void setLeft(std::unique_ptr<QVExpressionNode> node);
  void setRight(std::unique_ptr<QVExpressionNode> node);
  std::unique_ptr<QVExpressionNode> takeLeft();
  std::unique_ptr<QVExpressionNode> takeRight();

  QVExpressionNode* parent() const { return parent_; }
  void setParent(QVExpressionNode* node) { parent_ = node; }

  int32_t type() const { return type_; }
  void setType(int32_t type) { type_ = type; }
  // Operator symbol, function name with "()", or symbol name; null for numbers.
  const QString& name() const { return name_; }
  void setName(const QString& name) { name_ = name; }
  float value() const { return value_; }
  void setValue(float value) { value_ = value; }

  // Computes `value` from the operands' values. A plain node (a number) keeps its value.
  virtual void visit() {}

  // "name[...] value[...] left[...] right[...]", with "(null)" for a missing name or operand.
  QString description() const;

  // Tree surgery used while operators are placed. Each takes ownership of `node`.
  //
  // `node` takes `child` as its left operand and takes child's place under child's parent; when
  // `child` has no parent it is the top of the tree, held by `root`, and `node` becomes the top.
  static void makeRightParentOf(std::unique_ptr<QVExpressionNode> node, QVExpressionNode& child,
                                std::unique_ptr<QVExpressionNode>& root);
  // `node` takes parent's right operand as its left and becomes parent's right operand.
  static void makeRightChildOf(std::unique_ptr<QVExpressionNode> node, QVExpressionNode& parent);
  // `node` takes parent's left operand as its left and becomes parent's left operand.
  static void makeLeftChildOf(std::unique_ptr<QVExpressionNode> node, QVExpressionNode& parent);

 private:
  std::unique_ptr<QVExpressionNode> left_;
  std::unique_ptr<QVExpressionNode> right_;
  QVExpressionNode* parent_ = nullptr;
  int32_t type_ = kNumberType;
  QString name_;
  float value_ = 0.0f;
};

// A constant or variable: its value is read from the dictionary under its name at every visit,
// so a change inside the caller's dictionary shows at the next evaluation.
class QVSymbolNode : public QVExpressionNode {
 public:
  explicit QVSymbolNode(std::shared_ptr<const QVariantMap> dictionary);

  const std::shared_ptr<const QVariantMap>& variableDictionary() const { return variableDictionary_; }

  // Sets the value to the entry's float value: numbers as they are, texts by their leading
  // number; a missing entry reads as 0.
  void visit() override;

 private:
  std::shared_ptr<const QVariantMap> variableDictionary_;
};

// An operator of two operands: computes only when both are present, else keeps its value.
class QVBinaryFunctionNode : public QVExpressionNode {
 public:
  void visit() override;

 protected:
  explicit QVBinaryFunctionNode(const QString& name);
  virtual float compute(float left, float right) const = 0;
};

// A function of one operand (`left`): computes only when it is present, else keeps its value.
class QVUnaryFunctionNode : public QVExpressionNode {
 public:
  void visit() override;

 protected:
  explicit QVUnaryFunctionNode(const QString& name);
  virtual float compute(float operand) const = 0;
};

#define QV_DECLARE_BINARY_NODE(ClassName)                  \
  class ClassName : public QVBinaryFunctionNode {          \
   public:                                                 \
    ClassName();                                           \
                                                           \
   protected:                                              \
    float compute(float left, float right) const override; \
  };

#define QV_DECLARE_UNARY_NODE(ClassName)         \
  class ClassName : public QVUnaryFunctionNode { \
   public:                                       \
    ClassName();                                 \
                                                 \
   protected:                                    \
    float compute(float operand) const override; \
  };

// Comparisons give 1 or 0.
QV_DECLARE_BINARY_NODE(QVEqualFunctionNode)               // "="
QV_DECLARE_BINARY_NODE(QVNotEqualFunctionNode)            // "<>"
QV_DECLARE_BINARY_NODE(QVGreaterThanFunctionNode)         // ">"
QV_DECLARE_BINARY_NODE(QVGreaterThanOrEqualFunctionNode)  // ">="
QV_DECLARE_BINARY_NODE(QVLessThanFunctionNode)            // "<"
QV_DECLARE_BINARY_NODE(QVLessThanOrEqualFunctionNode)     // "<="
QV_DECLARE_BINARY_NODE(QVAdditionFunctionNode)            // "+"
QV_DECLARE_BINARY_NODE(QVSubtractionFunctionNode)         // "-"
QV_DECLARE_BINARY_NODE(QVMultiplicationFunctionNode)      // "*"
QV_DECLARE_BINARY_NODE(QVPowerFunctionNode)               // "^"

QV_DECLARE_UNARY_NODE(QVNegateFunctionNode)             // "negate()"
QV_DECLARE_UNARY_NODE(QVAbsoluteValueFunctionNode)      // "abs()"
QV_DECLARE_UNARY_NODE(QVNaturalLogarithmFunctionNode)   // "log()"
QV_DECLARE_UNARY_NODE(QVSineFunctionNode)               // "sin()"
QV_DECLARE_UNARY_NODE(QVArcSineFunctionNode)            // "asin()"
QV_DECLARE_UNARY_NODE(QVHyperbolicSineFunctionNode)     // "sinh()"
QV_DECLARE_UNARY_NODE(QVCosineFunctionNode)             // "cos()"
QV_DECLARE_UNARY_NODE(QVArcCosineFunctionNode)          // "acos()"
QV_DECLARE_UNARY_NODE(QVHyperbolicCosineFunctionNode)   // "cosh()"
QV_DECLARE_UNARY_NODE(QVTangentFunctionNode)            // "tan()"
QV_DECLARE_UNARY_NODE(QVArcTangentFunctionNode)         // "atan()"
QV_DECLARE_UNARY_NODE(QVHyperbolicTangentFunctionNode)  // "tanh()"
QV_DECLARE_UNARY_NODE(QVLogarithm10FunctionNode)        // "log10()"
QV_DECLARE_UNARY_NODE(QVSquareRootFunctionNode)         // "sqrt()"

#undef QV_DECLARE_BINARY_NODE
#undef QV_DECLARE_UNARY_NODE

// "/": a divisor of exactly 0 computes nothing meaningful, so the node gives 0 and says so;
// the evaluator reports it as "divide by zero" instead of passing on a value.
class QVDivisionFunctionNode : public QVBinaryFunctionNode {
 public:
  QVDivisionFunctionNode();
  void visit() override;
  // Whether the last visit met a divisor of exactly 0.
  bool dividedByZero() const { return dividedByZero_; }

 protected:
  float compute(float left, float right) const override;

 private:
  bool dividedByZero_ = false;
};
