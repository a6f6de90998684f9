#pragma once
// A text field whose right clicks always go on to the view it sits in.

#include <QLineEdit>

class QVTextField : public QLineEdit {
  Q_OBJECT
 public:
  explicit QVTextField(QWidget* parent = nullptr) : QLineEdit(parent) {}

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};
