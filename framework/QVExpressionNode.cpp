#include "QVExpressionNode.h"

#include <QMetaType>
#include <cmath>
#include <vector>

#include "TextNumber.h"

namespace {

// The float value of a dictionary entry: texts by their leading number in any locale, numbers
// (and booleans) as they are, anything else as 0.
float floatValueOf(const QVariant& entry) {
  if (!entry.isValid()) return 0.0f;
  switch (entry.typeId()) {
    case QMetaType::QString:
      return static_cast<float>(leadingDouble(entry.toString()));
    case QMetaType::QByteArray:
      return static_cast<float>(leadingDouble(entry.toByteArray()));
    default: {
      bool ok = false;
      const double number = entry.toDouble(&ok);
      return ok ? static_cast<float>(number) : 0.0f;
    }
  }
}

// The math functions marked "double" take the operand widened and give their result rounded back.
double wide(float operand) {
  return static_cast<double>(operand);
}
float narrow(double result) {
  return static_cast<float>(result);
}

// Out of line so that the formatter does not read "left * right" in a macro as a declaration.
float product(float left, float right) {
  return left * right;
}

void appendNull(QString& out) {
  out += QStringLiteral("(null)");
}

}  // namespace

QVExpressionNode::~QVExpressionNode() {
  // Unlink the subtree first and free it node by node, so that a deep tree cannot exhaust the
  // stack through nested destructors.
  std::vector<std::unique_ptr<QVExpressionNode>> pending;
  if (left_) pending.push_back(std::move(left_));
  if (right_) pending.push_back(std::move(right_));
  while (!pending.empty()) {
    std::unique_ptr<QVExpressionNode> node = std::move(pending.back());
    pending.pop_back();
    if (node->left_) pending.push_back(std::move(node->left_));
    if (node->right_) pending.push_back(std::move(node->right_));
  }
}

void QVExpressionNode::setLeft(std::unique_ptr<QVExpressionNode> node) {
  if (node) node->parent_ = this;
  left_ = std::move(node);
}

void QVExpressionNode::setRight(std::unique_ptr<QVExpressionNode> node) {
  if (node) node->parent_ = this;
  right_ = std::move(node);
}

std::unique_ptr<QVExpressionNode> QVExpressionNode::takeLeft() {
  if (left_) left_->parent_ = nullptr;
  return std::move(left_);
}

std::unique_ptr<QVExpressionNode> QVExpressionNode::takeRight() {
  if (right_) right_->parent_ = nullptr;
  return std::move(right_);
}

QString QVExpressionNode::description() const {
  // Pending work, last first: either a node to describe (null: a missing operand) or a text.
  struct Item {
    const QVExpressionNode* node;
    QString text;
    bool isText;
  };
  QString out;
  std::vector<Item> pending{{this, {}, false}};
  while (!pending.empty()) {
    Item item = std::move(pending.back());
    pending.pop_back();
    if (item.isText) {
      out += item.text;
      continue;
    }
    if (!item.node) {
      appendNull(out);
      continue;
    }
    const QVExpressionNode& node = *item.node;
    out += QStringLiteral("name[");
    if (node.name_.isNull())
      appendNull(out);
    else
      out += node.name_;
    out += QStringLiteral("] value[") + QString::number(node.value_, 'f', 6) + QStringLiteral("] left[");
    pending.push_back({nullptr, QStringLiteral("]"), true});
    pending.push_back({node.right_.get(), {}, false});
    pending.push_back({nullptr, QStringLiteral("] right["), true});
    pending.push_back({node.left_.get(), {}, false});
  }
  return out;
}

void QVExpressionNode::makeRightParentOf(std::unique_ptr<QVExpressionNode> node, QVExpressionNode& child,
                                         std::unique_ptr<QVExpressionNode>& root) {
  QVExpressionNode* oldParent = child.parent_;
  QVExpressionNode* placed = node.get();
  if (!oldParent) {
    if (root.get() != &child) return;  // child is not the top that root holds: nothing to rearrange
    placed->setLeft(std::move(root));
    root = std::move(node);
    return;
  }
  // The parser only ever lifts a right operand; a left one keeps its side rather than leaving the
  // old parent with two owners of one operand.
  std::unique_ptr<QVExpressionNode>& slot = oldParent->right_.get() == &child ? oldParent->right_ : oldParent->left_;
  placed->setLeft(std::move(slot));
  slot = std::move(node);
  placed->parent_ = oldParent;
}

void QVExpressionNode::makeRightChildOf(std::unique_ptr<QVExpressionNode> node, QVExpressionNode& parent) {
  node->setLeft(parent.takeRight());
  parent.setRight(std::move(node));
}

void QVExpressionNode::makeLeftChildOf(std::unique_ptr<QVExpressionNode> node, QVExpressionNode& parent) {
  node->setLeft(parent.takeLeft());
  parent.setLeft(std::move(node));
}

QVSymbolNode::QVSymbolNode(std::shared_ptr<const QVariantMap> dictionary) : variableDictionary_(std::move(dictionary)) {
  setType(kSymbolType);
}

void QVSymbolNode::visit() {
  setValue(variableDictionary_ ? floatValueOf(variableDictionary_->value(name())) : 0.0f);
}

QVBinaryFunctionNode::QVBinaryFunctionNode(const QString& name) {
  setType(kOperatorType);
  setName(name);
}

void QVBinaryFunctionNode::visit() {
  if (left() && right()) setValue(compute(left()->value(), right()->value()));
}

QVUnaryFunctionNode::QVUnaryFunctionNode(const QString& name) {
  setType(kOperatorType);
  setName(name);
}

void QVUnaryFunctionNode::visit() {
  if (left()) setValue(compute(left()->value()));
}

#define QV_DEFINE_BINARY_NODE(ClassName, symbol, expression)               \
  ClassName::ClassName() : QVBinaryFunctionNode(QStringLiteral(symbol)) {} \
  float ClassName::compute(float left, float right) const {                \
    return (expression);                                                   \
  }

#define QV_DEFINE_UNARY_NODE(ClassName, symbol, expression)               \
  ClassName::ClassName() : QVUnaryFunctionNode(QStringLiteral(symbol)) {} \
  float ClassName::compute(float operand) const {                         \
    return (expression);                                                  \
  }

// Every comparison with a NaN operand is false, so "<>" alone answers 1 for it.
QV_DEFINE_BINARY_NODE(QVEqualFunctionNode, "=", left == right ? 1.0f : 0.0f)
QV_DEFINE_BINARY_NODE(QVNotEqualFunctionNode, "<>", left != right ? 1.0f : 0.0f)
QV_DEFINE_BINARY_NODE(QVGreaterThanFunctionNode, ">", left > right ? 1.0f : 0.0f)
QV_DEFINE_BINARY_NODE(QVGreaterThanOrEqualFunctionNode, ">=", left >= right ? 1.0f : 0.0f)
QV_DEFINE_BINARY_NODE(QVLessThanFunctionNode, "<", left < right ? 1.0f : 0.0f)
QV_DEFINE_BINARY_NODE(QVLessThanOrEqualFunctionNode, "<=", left <= right ? 1.0f : 0.0f)
QV_DEFINE_BINARY_NODE(QVAdditionFunctionNode, "+", left + right)
QV_DEFINE_BINARY_NODE(QVSubtractionFunctionNode, "-", left - right)
QV_DEFINE_BINARY_NODE(QVMultiplicationFunctionNode, "*", product(left, right))
QV_DEFINE_BINARY_NODE(QVPowerFunctionNode, "^", narrow(std::pow(wide(left), wide(right))))

QV_DEFINE_UNARY_NODE(QVNegateFunctionNode, "negate()", -operand)
// The magnitude of the operand's integer part. Where no 32-bit integer holds it (2^31 and more)
// the float is already whole, so its magnitude is the answer; NaN stays NaN and is reported.
QV_DEFINE_UNARY_NODE(QVAbsoluteValueFunctionNode, "abs()", std::fabs(std::trunc(operand)))
QV_DEFINE_UNARY_NODE(QVNaturalLogarithmFunctionNode, "log()", narrow(std::log(wide(operand))))
QV_DEFINE_UNARY_NODE(QVSineFunctionNode, "sin()", narrow(std::sin(wide(operand))))
QV_DEFINE_UNARY_NODE(QVArcSineFunctionNode, "asin()", narrow(std::asin(wide(operand))))
QV_DEFINE_UNARY_NODE(QVHyperbolicSineFunctionNode, "sinh()", narrow(std::sinh(wide(operand))))
QV_DEFINE_UNARY_NODE(QVCosineFunctionNode, "cos()", narrow(std::cos(wide(operand))))
QV_DEFINE_UNARY_NODE(QVArcCosineFunctionNode, "acos()", narrow(std::acos(wide(operand))))
QV_DEFINE_UNARY_NODE(QVHyperbolicCosineFunctionNode, "cosh()", narrow(std::cosh(wide(operand))))
QV_DEFINE_UNARY_NODE(QVTangentFunctionNode, "tan()", narrow(std::tan(wide(operand))))
QV_DEFINE_UNARY_NODE(QVArcTangentFunctionNode, "atan()", narrow(std::atan(wide(operand))))
QV_DEFINE_UNARY_NODE(QVHyperbolicTangentFunctionNode, "tanh()", narrow(std::tanh(wide(operand))))
QV_DEFINE_UNARY_NODE(QVLogarithm10FunctionNode, "log10()", narrow(std::log10(wide(operand))))
QV_DEFINE_UNARY_NODE(QVSquareRootFunctionNode, "sqrt()", std::sqrt(operand))

#undef QV_DEFINE_BINARY_NODE
#undef QV_DEFINE_UNARY_NODE

QVDivisionFunctionNode::QVDivisionFunctionNode() : QVBinaryFunctionNode(QStringLiteral("/")) {}

void QVDivisionFunctionNode::visit() {
  dividedByZero_ = false;
  if (!left() || !right()) return;
  if (right()->value() == 0.0f) {
    dividedByZero_ = true;
    setValue(0.0f);
    return;
  }
  setValue(compute(left()->value(), right()->value()));
}

float QVDivisionFunctionNode::compute(float left, float right) const {
  return left / right;
}
