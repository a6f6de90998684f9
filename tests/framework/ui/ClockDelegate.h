#pragma once
// A clock delegate that counts how often it hears that the clock's view has loaded.

#include <QObject>

class ClockDelegate : public QObject {
  Q_OBJECT
 public slots:
  void awokeFromNib() { ++calls; }

 public:
  int calls = 0;
};
