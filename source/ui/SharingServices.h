#pragma once
// The tabs of the agent window's sharing view, in the order the window shows them: one per upload
// service (by its row's archive key in uploadServices()) and the built-in web server's. A tab's
// row gives its title, the service's settings the user types (each a Qt property of the service),
// the buttons to the service's pages (and where they are), its help page and its section of the site report. The
// share switch and the status pane come from the service's own row. A new service is one more
// row here.

#include <QList>
#include <QString>

#include <QByteArray>

class QValidator;

struct SharingField {
  const char* label;
  QString objectName;
  const char* property;  // of the service
  QValidator* (*validator)() = nullptr;
  bool secret = false;
  // Shown, not edited: a value the service takes from a setting each time it is made.
  bool readOnly = false;
};

// A page on a service's web site: the site is the user default `siteKey` names (its address with
// no "/" at the end), the page the encoded `path` below it.
struct SharingWebAddress {
  QString siteKey;
  QByteArray path;
};

// A button to one of a service's pages. With `idProperty` (a Qt property of the service) set and
// not empty, the page is `beforeID` followed by that identifier, as a query value or as a path
// segment ending in `idSuffix`; otherwise, or while the service has no identifier yet, the page is
// `withoutID` (its sign-up or home page).
struct SharingLink {
  enum class Identifier { QueryValue, PathSegment };
  const char* label;
  SharingWebAddress withoutID;
  const char* idProperty = nullptr;
  SharingWebAddress beforeID = {};
  Identifier identifier = Identifier::QueryValue;
  QString idSuffix = {};
};

// The sites the links name, with their addresses until the user changes them.
struct SharingWebSite {
  QString key;
  QString defaultAddress;
};
const QList<SharingWebSite>& sharingWebSites();

// A check box of the tab beside its fields, bound to the service's property.
struct SharingSwitch {
  const char* label;
  const char* property;  // of the service
};

// One setting of the site report's section: the service's property, shown as typed, as whether a
// secret is held, or as Yes or No.
struct SharingReportRow {
  enum class Kind { Text, Secret, YesNo };
  const char* label;
  const char* property;
  Kind kind = Kind::Text;
};

struct SharingTabDescriptor {
  QString serviceKey{};  // the service's archive key; empty for the web server's tab
  QString title{};
  QString name{};  // the tab's object name, and the first part of its status holder's
  QList<SharingField> fields{};
  QList<SharingLink> links{};
  QString helpTopic{};  // the page of the user guide, "page#section"
  QList<SharingSwitch> switches{};
  const char* reportHeading = nullptr;
  QList<SharingReportRow> reportRows{};
};

const QList<SharingTabDescriptor>& sharingTabs();
// The tab of the service archived under `serviceKey`, or none.
const SharingTabDescriptor* sharingTabForService(const QString& serviceKey);
