#pragma once
// The application's modal alerts. Every alert goes through run(), which tests replace with a
// handler that records the texts and answers a button without showing anything.

#include <QString>
#include <QStringList>
#include <functional>

#include "Error.h"

class QWidget;

namespace CXAlert {

struct Request {
  QString title;
  QString text;
  QStringList buttons;  // the first is the default
  bool critical = false;
};

// Answers the index of the chosen button.
using Handler = std::function<int(const Request&)>;

int run(const Request& request, QWidget* parent = nullptr);
// The buttons' titles as an alert shows them: each with an access key (Alt and the first letter
// of its title that no button before it has taken); an "&" of a title is shown as one.
QStringList withAccessKeys(const QStringList& titles);
// One "OK" button.
void inform(const QString& title, const QString& text, QWidget* parent = nullptr);
// An alert made from an error: its description as title, reason and suggestion as text.
void showError(const Error& error, QWidget* parent = nullptr);

// Replaces the handler (an empty handler restores the real alerts); answers the previous one.
Handler setHandler(Handler handler);

}  // namespace CXAlert
