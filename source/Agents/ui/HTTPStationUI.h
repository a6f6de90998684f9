#pragma once
// The settings pane, instrument panel and instrument window that the HTTP-polled stations share
// (the Texas Weather Instruments stations, the CWS MicroServer, the WeatherHawk stations and the
// Weather Underground data source). Each family names its classes and gives its tables: which
// agent setting the pane edits, which pages its buttons open, which gauge and value field shows
// which property. So every network station's windows look alike.
//
// The pane: the family's name, the station's address (or station ID) field, the connection view
// with its sub-panes (stopped / reading), and the buttons that open the maker's pages and the
// guide. Panes with tabs keep the tab shown last under "lastTabSelected".
//
// The panel: gauges and captioned value fields laid out from the family's table and bound to the
// agent's properties when the view loads. It hands right clicks on to the window's background.
//
// The window: the panel centred on the instrument background, titled "Instruments - <site>".
// Archive: the base's keys, then "backgroundView" and "viewController"; a missing one decodes as
// a new one.

#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPushButton>
#include <QTabWidget>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

#include "Agents/WeatherAgent.h"
#include "KeyedArchiver.h"
#include "Widgets/ui/AgentViewController.h"
#include "Widgets/ui/CXImageView.h"
#include "Widgets/ui/CXInstrumentWindowController.h"
#include "Widgets/ui/CXWindowController.h"

class CXGaugeView;
class CXProperty;
class CirroluxSegView;
class QBoxLayout;
class QVView;

namespace HTTPStationUI {

// Settings (UserDefaults keys) holding the base addresses the panes' buttons open; each is
// registered with its default the first time a pane is made.
inline const QString kUserGuideKey = QStringLiteral("UserGuideAddress");
inline const QString kTWIWebSiteKey = QStringLiteral("TWIWebSiteAddress");
inline const QString kCWSWebSiteKey = QStringLiteral("CWSWebSiteAddress");
inline const QString kWeatherHawkWebSiteKey = QStringLiteral("WeatherHawkWebSiteAddress");
inline const QString kWUWebSiteKey = QStringLiteral("WUWebSiteAddress");
void registerPageDefaults();

// Opens the setting's base address followed by `pathAndQuery` (which the caller has encoded) in
// the browser. Only an http or https address with a host is opened; anything else is logged.
void openPage(const QString& baseKey, const QString& pathAndQuery);

}  // namespace HTTPStationUI

// ---------------------------------------------------------------------------------------------

class HTTPStationViewController : public AgentViewController {
  Q_OBJECT

 public:
  HTTPStationViewController();
  ~HTTPStationViewController() override;

  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  void visitManufacturerWebSiteButtonAction();
  void helpButtonAction() override;

  // The address (or station ID) field, bound to the agent's setting.
  QLineEdit* addressField() const { return addressField_; }
  // Says what is wrong with the address typed, hidden while it is sound.
  QLabel* addressProblemLabel() const { return addressProblemLabel_; }
  QTabWidget* tabView() const { return tabView_; }
  // The pane's button of `name` ("visitManufacturer", "help" and the family's own), or nullptr.
  QPushButton* button(const QString& name) const;

  int lastTabSelected() const;
  void setLastTabSelected(int index);

 protected:
  // ---- what the family says ----
  // The agent's Qt property the address field edits ("serverAddress", "stationAddress", "stationID").
  virtual QByteArray addressPropertyName() const = 0;
  virtual QString addressCaption() const { return tr("Station address:"); }
  // What is wrong with `text` as the setting, or an empty text when it is sound.
  virtual QString addressProblem(const QString& text) const;
  virtual QString helpPage() const = 0;
  virtual QString manufacturerSiteKey() const = 0;
  virtual QString manufacturerButtonTitle() const { return tr("Visit Manufacturer's Web Site"); }
  // Tabs: "Station" (address and connection) and "Support" (the pages).
  virtual bool hasTabs() const { return false; }
  // The family's further buttons, added with addButton().
  virtual void addFamilyButtons(QBoxLayout&) {}
  QPushButton* addButton(QBoxLayout& row, const QString& name, const QString& title);

  QWidget* loadView() override;
  void awakeFromNib() override;

 private slots:
  // Shows the agent's setting (it follows the agent's change signal).
  void showAgentAddress();

 private:
  void addressEdited();
  void updateAddressProblem(const QString& text);

  QPointer<QLineEdit> addressField_;
  QPointer<QLabel> addressProblemLabel_;
  QPointer<QTabWidget> tabView_;
  QHash<QString, QPointer<QPushButton>> buttons_;
  int lastTabSelected_ = 0;
  QMetaObject::Connection addressObservation_;
};

// ---------------------------------------------------------------------------------------------

class HTTPStationInstrumentViewController : public QObject, public Archivable {
  Q_OBJECT

 public:
  enum class Display { Thermometer, Humidity, Barometer, WindSpeed, WindDirection, Rain, ValueField };
  // One outlet of the panel: its name, what it is, the property it shows (and the gust needle's).
  struct Binding {
    const char* outlet;
    Display display;
    const char* key;
    const char* gustKey = nullptr;
    const char* caption = nullptr;  // a value field's caption when its property has no name
  };

  HTTPStationInstrumentViewController();
  ~HTTPStationInstrumentViewController() override;

  // Keeps the agent, builds the panel and binds it.
  virtual void initWithAgent(WeatherAgent* agent);
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  WeatherAgent* agent() const { return agent_; }
  // The panel, built (and bound) on first use. Whoever places it may parent it; the controller
  // deletes it when it goes unless that parent has done so.
  QVView* view();

  CXGaugeView* gauge(const QString& outlet) const;
  CirroluxSegView* valueField(const QString& outlet) const;
  // The outlets in binding order.
  QStringList outlets() const;

 protected:
  virtual std::vector<Binding> bindings() const = 0;
  // Runs once the panel is bound (the WU panel adds its condition icon here).
  virtual void didBind(QVView&) {}
  // Builds the panel from the table.
  virtual QVView* loadView();
  // The view hands right clicks on; then each outlet gets its property.
  virtual void awakeFromNib();
  CXProperty* agentProperty(const char* key) const;

 private:
  QPointer<WeatherAgent> agent_;
  QPointer<QVView> view_;
  QHash<QString, QPointer<QWidget>> outletViews_;
  QHash<QString, QPointer<QLabel>> captions_;
};

// ---------------------------------------------------------------------------------------------

class HTTPStationInstrumentWindowController : public CXInstrumentWindowBase {
  Q_OBJECT

 public:
  // Background around the panel, on each side, in a new window.
  static constexpr int kMargin = 16;

  HTTPStationInstrumentWindowController();
  ~HTTPStationInstrumentWindowController() override;

  HTTPStationInstrumentViewController* viewController() const { return viewController_.get(); }

  // The instrument view's frame centred in a content view of `content`'s size: origin
  // (x0 + (cw - w) / 2, y0 + (ch - h) / 2), size unchanged; negative when the content is smaller.
  static QRect centredFrame(const QSize& content, const QRect& view);
  using CXInstrumentWindowBase::centredFrame;

 protected:
  // A new panel of the family's class (not yet given its agent).
  virtual std::unique_ptr<HTTPStationInstrumentViewController> makeViewController() const = 0;
  void makePanel(WeatherAgent* agent) override;
  void decodePanel(KeyedUnarchiver& coder, const QString& key) override;
  const Archivable* archivedPanel() const override { return viewController_.get(); }
  QWidget* panelView() const override;
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  std::unique_ptr<HTTPStationInstrumentViewController> viewController_;
};
