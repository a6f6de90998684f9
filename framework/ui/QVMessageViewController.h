#pragma once
// A black rounded overlay with one line of text, centred over another view: "No Data Available
// for Date Range" over a graph, a connection failure over a picture. One overlay per controller,
// moved into whichever view it is centred on; it stays until the caller hides or removes it.

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QVMessageView : public QWidget {
  Q_OBJECT
 public:
  explicit QVMessageView(QWidget* parent = nullptr);
  QLabel* text() const { return text_; }
  void setText(QLabel* label) { text_ = label; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* text_ = nullptr;
};

class QVMessageViewController : public QObject {
  Q_OBJECT
 public:
  explicit QVMessageViewController(QObject* parent = nullptr);
  ~QVMessageViewController() override;

  // The overlay (made once, with its text field).
  QVMessageView* view();
  QLabel* messageField();
  void setMessageField(QLabel* field) { messageField_ = field; }

  // Shows `message` in the overlay centred over `target`, as a child of the target; it stays
  // centred while the target changes size (a view shown before its window is laid out).
  void centerOnView(QWidget& target, const QString& message);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeOverlay();

  QPointer<QVMessageView> view_;
  QPointer<QWidget> target_;
  QPointer<QLabel> messageField_;
};
