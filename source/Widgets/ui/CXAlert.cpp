#include "CXAlert.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace CXAlert {

namespace {
Handler& currentHandler() {
  static Handler handler;
  return handler;
}

QString withAccessKey(const QString& title, QString& taken) {
  QString marked;
  bool placed = false;
  for (const QChar c : title) {
    if (!placed && c.isLetterOrNumber() && !taken.contains(c.toLower())) {
      taken.append(c.toLower());
      marked += QLatin1Char('&');
      placed = true;
    }
    marked += c;
    if (c == QLatin1Char('&')) marked += QLatin1Char('&');
  }
  return marked;
}
}  // namespace

int run(const Request& request, QWidget* parent) {
  if (currentHandler()) return currentHandler()(request);
  QMessageBox box(parent);
  box.setIcon(request.critical ? QMessageBox::Critical : QMessageBox::Warning);
  // The title bar is as narrow as the box and cuts a long title short: it names the program,
  // and the alert's title is its first text, wrapped where it must be.
  box.setWindowTitle(QGuiApplication::applicationDisplayName());
  // Alerts carry names and paths the user chose ("<b>x</b>" is a site name, not markup).
  box.setTextFormat(Qt::PlainText);
  box.setText(request.title);
  if (auto* title = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) title->setWordWrap(true);
  box.setInformativeText(request.text);
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
  QList<QAbstractButton*> buttons;
  const QStringList titles = request.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : request.buttons;
  for (const QString& title : withAccessKeys(titles)) buttons.append(box.addButton(title, QMessageBox::AcceptRole));
  box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
  box.exec();
  const int index = int(buttons.indexOf(box.clickedButton()));
  return index < 0 ? 0 : index;
}

QStringList withAccessKeys(const QStringList& titles) {
  QString taken;
  QStringList marked;
  for (const QString& title : titles) marked.append(withAccessKey(title, taken));
  return marked;
}

void inform(const QString& title, const QString& text, QWidget* parent) {
  run(Request{title, text, {QStringLiteral("OK")}}, parent);
}

void showError(const Error& error, QWidget* parent) {
  QString text = error.failureReason;
  if (!error.recoverySuggestion.isEmpty())
    text += (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + error.recoverySuggestion;
  run(Request{error.description, text, {QStringLiteral("OK")}, true}, parent);
}

Handler setHandler(Handler handler) {
  Handler previous = std::move(currentHandler());
  currentHandler() = std::move(handler);
  return previous;
}

}  // namespace CXAlert
