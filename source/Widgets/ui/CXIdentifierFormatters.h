#pragma once
// What the user may type into the upload services' identifier fields, checked at every keystroke
// (a QLineEdit refuses a change its validator answers Invalid for, and shows the text the
// validator rewrote). A refused change leaves the field as it was; some refusals beep.
//
//   WUStationIDFormatter    Weather Underground station ID: at most 16 characters, a letter
//                           first (else a beep), shown in upper case.
//   WBPublisherIDFormatter  WeatherBug publisher ID: at most 9 characters, "P" or "p" first
//                           (else a beep), digits after it (else refused without a beep), shown
//                           in lower case.
//   WBStationNoFormatter    WeatherBug station number: at most 12 decimal digits, or nothing
//                           (anything else beeps).
//
//   CWOPStationIDFormatter  CWOP station ID, the report's APRS source call: letters A–Z and
//                           digits, one "-" before an SSID, at most 9 characters, shown in upper
//                           case; a refused change beeps and its reason is shown at the field.
//
// Too long a text always beeps. Digits are the ASCII digits: the identifiers travel in web
// addresses, where the services know no others.

#include <QValidator>
#include <functional>

class CXIdentifierFormatter : public QValidator {
 public:
  using QValidator::QValidator;

  // The sound of a refusal (the desktop's beep); tests count them instead.
  static void beep();
  static void setBeeperForTesting(std::function<void()> beeper);
};

class WUStationIDFormatter : public CXIdentifierFormatter {
 public:
  using CXIdentifierFormatter::CXIdentifierFormatter;
  static constexpr int kMaximumLength = 16;
  State validate(QString& input, int& pos) const override;
};

class WBPublisherIDFormatter : public CXIdentifierFormatter {
 public:
  using CXIdentifierFormatter::CXIdentifierFormatter;
  static constexpr int kMaximumLength = 9;
  State validate(QString& input, int& pos) const override;
};

class WBStationNoFormatter : public CXIdentifierFormatter {
 public:
  using CXIdentifierFormatter::CXIdentifierFormatter;
  static constexpr int kMaximumLength = 12;
  State validate(QString& input, int& pos) const override;
};

class CWOPStationIDFormatter : public CXIdentifierFormatter {
 public:
  using CXIdentifierFormatter::CXIdentifierFormatter;
  // The reason is drawn at the field the formatter is the child of, when it is one.
  State validate(QString& input, int& pos) const override;
};
