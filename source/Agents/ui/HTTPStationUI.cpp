/*
 * Turns a family's small tables into a working settings pane, instrument panel and instrument
 * window. The pane writes a typed address to the agent only after it passes the check, and the
 * agent's change signal brings the stored value back to the field. The panel goes through its
 * binding table twice: loadView() makes a widget per entry and files it by outlet name, then
 * awakeFromNib() looks each one up and gives it the agent's property. The window owns the panel's
 * controller while the panel itself sits on the window's background, so the destructor detaches it
 * first.
 */
#include "HTTPStationUI.h"

#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMetaProperty>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Agents/HTTPStationAgent.h"
#include "CXProperty.h"
#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "QVView.h"
#include "QVWrappingLabel.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXDesktopServices.h"
#include "Widgets/ui/CXImageView.h"
#include "Widgets/ui/CirroluxSegView.h"

namespace {

const char* const kComponent = "Network Station Pane";

// Sizes of the panel's parts, in points.
constexpr int kRoundGaugeSide = 160;
// The columns are as tall as two dials; these widths let their faces (112 by 512 and 98 by 512
// native units) fill that height instead of shrinking to the width.
constexpr int kColumnGaugeWidth = 72;
// With dials 160 high and 8 apart, the columns are 2 * 160 + 8 = 328 high. The widths follow from
// that: 328 * 112 / 512 = 71.75 and 328 * 98 / 512 = 62.8, rounded up to 72 and 63. A change to
// the dial side or the grid spacing means working out both again.
constexpr int kRainGaugeWidth = 63;
constexpr int kValueFieldWidth = 110;
constexpr int kValueFieldColumns = 4;

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
  auto* label = new QVWrappingLabel(text, parent);
  return label;
}

}  // namespace

namespace HTTPStationUI {

// Adds only the keys that have no registered default yet, so a default registered earlier is kept
// and repeated calls change nothing.
void registerPageDefaults() {
  UserDefaults& defaults = UserDefaults::standard();
  const QVariantMap registered = defaults.registeredDefaults();
  QVariantMap missing;
  const std::pair<QString, QString> pages[] = {
      {kUserGuideKey, QStringLiteral("https://www.cirrolux.org/guide")},
      {kTWIWebSiteKey, QStringLiteral("https://www.txwxinst.com")},
      {kCWSWebSiteKey, QStringLiteral("https://www.columbiaweather.com")},
      {kWeatherHawkWebSiteKey, QStringLiteral("https://www.weatherhawk.com")},
      {kWUWebSiteKey, QStringLiteral("https://www.wunderground.com")},
  };
  for (const auto& [key, address] : pages)
    if (!registered.contains(key)) missing.insert(key, address);
  if (!missing.isEmpty()) defaults.registerDefaults(missing);
}

void openPage(const QString& baseKey, const QString& pathAndQuery) {
  // Registering here as well gives the key its default even when no pane has been made yet.
  registerPageDefaults();
  CXDesktopServices::openPageBelowSetting(baseKey, pathAndQuery, kComponent);
}

}  // namespace HTTPStationUI

// ---------------------------------------------------------------------------------------------
// Settings pane

HTTPStationViewController::HTTPStationViewController() { HTTPStationUI::registerPageDefaults(); }

// If the pane never woke, the connection is an empty one and disconnecting it does nothing.
HTTPStationViewController::~HTTPStationViewController() { disconnect(addressObservation_); }

void HTTPStationViewController::encodeWithCoder(KeyedArchiver& coder) const {
  AgentViewController::encodeWithCoder(coder);
  if (hasTabs()) coder.encodeInt(QStringLiteral("lastTabSelected"), lastTabSelected());
}

// The tab is read before the base class decodes, so lastTabSelected_ is already in place for
// whatever the base does next; loadView() relies on it. A negative stored index becomes 0.
void HTTPStationViewController::initWithCoder(KeyedUnarchiver& coder) {
  if (hasTabs()) lastTabSelected_ = int(std::max<qint64>(0, coder.decodeInt(QStringLiteral("lastTabSelected"))));
  AgentViewController::initWithCoder(coder);
}

// The tab widget is the authority once it exists; until then the remembered index answers, so a
// pane that was never shown still archives its tab.
int HTTPStationViewController::lastTabSelected() const { return tabView_ ? tabView_->currentIndex() : lastTabSelected_; }

// Before the view is built the index is only remembered, and loadView() applies it. An index past
// the last tab leaves the tab on show as it is.
void HTTPStationViewController::setLastTabSelected(int index) {
  lastTabSelected_ = std::max(0, index);
  if (tabView_ && index < tabView_->count()) tabView_->setCurrentIndex(index);
}

QPushButton* HTTPStationViewController::button(const QString& name) const { return buttons_.value(name); }

// The button starts without a parent and gets one when its row joins a layout that is set on a
// widget, which loadView() does after the last button is added. The name is both object name and
// lookup key, so a second button of the same name would replace the first in button().
QPushButton* HTTPStationViewController::addButton(QBoxLayout& row, const QString& name, const QString& title) {
  auto* button = new QPushButton(title);
  button->setObjectName(name);
  row.addWidget(button);
  buttons_.insert(name, button);
  return button;
}

// Only whether the parse succeeds counts here; its result is dropped. Empty text is tested first
// to get its own message. A family whose setting is not a host address has to override this, since
// addressEdited() stores nothing that this method objects to.
QString HTTPStationViewController::addressProblem(const QString& text) const {
  if (text.trimmed().isEmpty()) return tr("Enter the station's address, as host or host:port.");
  if (!HTTPStationAgent::parseStationAddress(text.trimmed(), 80))
    return tr("\"%1\" is not a station address. Use a host name or IP address with an optional \":port\".")
        .arg(text.trimmed());
  return {};
}

void HTTPStationViewController::visitManufacturerWebSiteButtonAction() {
  HTTPStationUI::openPage(manufacturerSiteKey(), QStringLiteral("/"));
}

// The page name goes straight into the query, so helpPage() must return text that is already
// encoded.
void HTTPStationViewController::helpButtonAction() {
  HTTPStationUI::openPage(HTTPStationUI::kUserGuideKey, QStringLiteral("/doku.php?") + helpPage());
}

QWidget* HTTPStationViewController::loadView() {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("%1View").arg(archiveClassName().chopped(QStringLiteral("Controller").size())));
  auto* layout = new QVBoxLayout(pane);

  auto* heading = new QLabel(agent() ? agent()->agentName() : QString(), pane);
  QFont headingFont = heading->font();
  headingFont.setBold(true);
  headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
  heading->setFont(headingFont);
  layout->addWidget(heading);

  // Without tabs both pages are the pane itself and both layouts are its single column, so the
  // code below stacks everything in one place. With tabs they are swapped for two separate pages.
  // Code that adds widgets should go through these variables and not use the pane directly.
  QWidget* stationPage = pane;
  QVBoxLayout* stationLayout = layout;
  QWidget* supportPage = pane;
  QVBoxLayout* supportLayout = layout;
  if (hasTabs()) {
    tabView_ = new QTabWidget(pane);
    layout->addWidget(tabView_);
    stationPage = new QWidget;
    stationLayout = new QVBoxLayout(stationPage);
    supportPage = new QWidget;
    supportLayout = new QVBoxLayout(supportPage);
    tabView_->addTab(stationPage, tr("Station"));
    tabView_->addTab(supportPage, tr("Support"));
  }

  auto* addressRow = new QHBoxLayout;
  auto* caption = new QLabel(addressCaption(), stationPage);
  addressField_ = new QLineEdit(stationPage);
  // The field carries the name of the agent property it edits.
  addressField_->setObjectName(QString::fromLatin1(addressPropertyName()));
  addressField_->setMinimumWidth(240);
  caption->setBuddy(addressField_);
  addressRow->addWidget(caption);
  addressRow->addWidget(addressField_, 1);
  stationLayout->addLayout(addressRow);
  addressProblemLabel_ = wrappedLabel(QString(), stationPage);
  addressProblemLabel_->setObjectName(QStringLiteral("addressProblem"));
  addressProblemLabel_->setStyleSheet(QStringLiteral("color: #b03a2e;"));
  addressProblemLabel_->hide();
  stationLayout->addWidget(addressProblemLabel_);

  // The holder has a layout, but the two messages made below are only its children: they are
  // handed to the base class and not added to the layout here.
  auto* connection = new QWidget(stationPage);
  connection->setObjectName(QStringLiteral("connectionView"));
  new QVBoxLayout(connection);
  connection->layout()->setContentsMargins(0, 0, 0, 0);
  stationLayout->addWidget(connection);
  setConnectionView(connection);
  auto* stopped = wrappedLabel(tr("The agent is stopped. Start it to read the station at this address."), connection);
  stopped->setObjectName(QStringLiteral("agentStoppedView"));
  setAgentStoppedView(stopped);
  auto* reading =
      wrappedLabel(tr("The agent reads the station over the network at every poll; the status line shows what the "
                      "last reading brought."),
                   connection);
  reading->setObjectName(QStringLiteral("stationNotConnectedView"));
  setStationNotConnectedView(reading);
  stationLayout->addStretch(1);

  // The agent may be missing when the view is built, so the description, like the heading above,
  // has to allow for null.
  if (hasTabs() && agent())
    supportLayout->addWidget(wrappedLabel(agent()->agentDescription(), supportPage));
  auto* buttonRow = new QHBoxLayout;
  connect(addButton(*buttonRow, QStringLiteral("visitManufacturer"), manufacturerButtonTitle()), &QPushButton::clicked,
          this, &HTTPStationViewController::visitManufacturerWebSiteButtonAction);
  // The family's buttons land between the manufacturer's button and the stretch, which pushes Help
  // to the far end of the row.
  addFamilyButtons(*buttonRow);
  buttonRow->addStretch(1);
  connect(addButton(*buttonRow, QStringLiteral("help"), tr("Help")), &QPushButton::clicked, this,
          &HTTPStationViewController::helpButtonAction);
  supportLayout->addLayout(buttonRow);
  if (hasTabs()) {
    supportLayout->addStretch(1);
    // The remembered tab is applied before currentChanged is connected. Adding the first tab makes
    // it current and emits that signal, so an earlier connection would overwrite lastTabSelected_
    // with 0 before it could be used.
    if (lastTabSelected_ < tabView_->count()) tabView_->setCurrentIndex(lastTabSelected_);
    connect(tabView_, &QTabWidget::currentChanged, this, [this](int index) { lastTabSelected_ = index; });
  }

  // editingFinished comes on Return or when focus leaves, and only then can the agent be written
  // to. textEdited comes from the user's typing and not from setText(), so showAgentAddress() does
  // not trigger it.
  connect(addressField_, &QLineEdit::editingFinished, this, &HTTPStationViewController::addressEdited);
  connect(addressField_, &QLineEdit::textEdited, this, &HTTPStationViewController::updateAddressProblem);
  return pane;
}

void HTTPStationViewController::awakeFromNib() {
  AgentViewController::awakeFromNib();
  // Dropping the former connection first keeps a second waking from leaving two, or one to an
  // agent no longer shown.
  disconnect(addressObservation_);
  WeatherAgent* station = agent();
  if (!station) return;
  const QMetaObject* meta = station->metaObject();
  const int index = meta->indexOfProperty(addressPropertyName().constData());
  // The property is known only by name, so its change signal is found through the meta-object. A
  // property without one is shown once and not followed.
  if (index >= 0 && meta->property(index).hasNotifySignal()) {
    // The slot is looked up by its text, so it must stay a declared slot with exactly this
    // signature. Renaming it would still compile but break the link at run time.
    addressObservation_ = connect(station, meta->property(index).notifySignal(), this,
                                  metaObject()->method(metaObject()->indexOfSlot("showAgentAddress()")));
  }
  // The signal reports later changes only, so the present value is fetched here.
  showAgentAddress();
  // A network agent has no device to plug in: it shows "reading" while it runs.
  observeValueForKeyPath(QStringLiteral("isRunning"), station->isRunning());
}

void HTTPStationViewController::showAgentAddress() {
  if (!addressField_ || !agent()) return;
  const QString address = agent()->property(addressPropertyName().constData()).toString();
  // setText() moves the cursor to the end, so it is skipped when the field already shows the
  // address. After typing " ws1:8080 " the trimmed "ws1:8080" is stored, and the change signal
  // then replaces the padded text in the field.
  if (addressField_->text() != address) addressField_->setText(address);
  updateAddressProblem(address);
}

// Works on the trimmed text throughout, so the text that is checked is exactly the text that is
// stored. With a faulty address the field keeps what was typed and the agent keeps its former
// setting.
void HTTPStationViewController::addressEdited() {
  if (!addressField_ || !agent()) return;
  const QString text = addressField_->text().trimmed();
  // The station keeps the last sound address; a faulty one is shown, not stored.
  updateAddressProblem(text);
  if (!addressProblem(text).isEmpty()) return;
  const QMetaObject* meta = agent()->metaObject();
  const int index = meta->indexOfProperty(addressPropertyName().constData());
  if (index >= 0) meta->property(index).write(agent(), text);
}

// Called for each edit, when editing ends and when the agent's address is shown, so the message
// matches the field's current text.
void HTTPStationViewController::updateAddressProblem(const QString& text) {
  if (!addressProblemLabel_) return;
  const QString problem = addressProblem(text);
  addressProblemLabel_->setText(problem);
  addressProblemLabel_->setVisible(!problem.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Instrument panel

HTTPStationInstrumentViewController::HTTPStationInstrumentViewController() = default;

// The view pointer turns null if a parent has already deleted the panel, and deleting null does
// nothing, so the panel is not deleted twice.
HTTPStationInstrumentViewController::~HTTPStationInstrumentViewController() {
  agent_ = nullptr;
  delete view_.data();
}

// The agent is stored before view() is called because building the panel also binds it, and the
// binding reads the agent. Binding happens only at that first build.
void HTTPStationInstrumentViewController::initWithAgent(WeatherAgent* agent) {
  agent_ = agent;
  view();
}

void HTTPStationInstrumentViewController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
}

// Goes through the virtual initWithAgent(), so a subclass's override also runs for a decoded
// panel. If no agent is decoded, the panel is still built, with nothing bound.
void HTTPStationInstrumentViewController::initWithCoder(KeyedUnarchiver& coder) {
  initWithAgent(coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent")));
}

// view_ is set before awakeFromNib(), which returns at once without it; this also lets didBind()
// call view() without starting a second build. If the panel's parent has deleted it, the next call
// builds and binds a new one.
QVView* HTTPStationInstrumentViewController::view() {
  if (!view_) {
    view_ = loadView();
    awakeFromNib();
  }
  return view_;
}

// Gives null for an unknown outlet, a destroyed widget or one that is no gauge. awakeFromNib()
// uses this and valueField() to tell the two kinds apart.
CXGaugeView* HTTPStationInstrumentViewController::gauge(const QString& outlet) const {
  return qobject_cast<CXGaugeView*>(outletViews_.value(outlet).data());
}

CirroluxSegView* HTTPStationInstrumentViewController::valueField(const QString& outlet) const {
  return qobject_cast<CirroluxSegView*>(outletViews_.value(outlet).data());
}

QStringList HTTPStationInstrumentViewController::outlets() const {
  QStringList names;
  for (const Binding& binding : bindings()) names << QString::fromLatin1(binding.outlet);
  return names;
}

// A binding without a gust key, or a panel without an agent, yields null here, so callers need no
// check of their own before asking.
CXProperty* HTTPStationInstrumentViewController::agentProperty(const char* key) const {
  if (!agent_ || !key) return nullptr;
  return agent_->propertyForKey(QString::fromLatin1(key));
}

// Makes and places the widgets from the table alone and reads nothing from the agent. That is why
// captions start with the table's text or the bare key.
QVView* HTTPStationInstrumentViewController::loadView() {
  auto* panel = new QVView;
  panel->setObjectName(QStringLiteral("%1View").arg(archiveClassName().chopped(QStringLiteral("Controller").size())));
  panel->setBackgroundColor(QColor(20, 24, 30, 170));
  panel->setCornerRadius(10.0f);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);

  // Gauges: the thermometers on the left, the round dials two by two, the rain column on the right.
  auto* gauges = new QHBoxLayout;
  gauges->setSpacing(8);
  auto* thermometers = new QHBoxLayout;
  auto* dials = new QGridLayout;
  dials->setSpacing(8);
  auto* rainColumn = new QHBoxLayout;
  gauges->addLayout(thermometers);
  gauges->addLayout(dials);
  gauges->addLayout(rainColumn);
  layout->addLayout(gauges);
  auto* fields = new QGridLayout;
  fields->setHorizontalSpacing(10);
  fields->setVerticalSpacing(2);
  layout->addLayout(fields);

  const int columnHeight = 2 * kRoundGaugeSide + dials->spacing();
  int dialCount = 0;
  int fieldCount = 0;
  for (const Binding& binding : bindings()) {
    QWidget* made = nullptr;
    // A column gauge stands under a caption naming what it shows (the dials carry the name on
    // their face); the property's own name replaces it once bound.
    const auto captioned = [&](QHBoxLayout* row, QWidget* gauge, int width) {
      auto* column = new QVBoxLayout;
      column->setSpacing(2);
      // This text stands until awakeFromNib() finds a property with a name of its own.
      auto* caption = new QVWrappingLabel(QString::fromLatin1(binding.caption ? binding.caption : binding.key), panel);
      caption->setObjectName(QString::fromLatin1(binding.outlet) + QStringLiteral("Caption"));
      caption->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
      caption->setFixedWidth(width);
      caption->setStyleSheet(QStringLiteral("color: #c8d0d8; font-size: 11px;"));
      captions_.insert(QString::fromLatin1(binding.outlet), caption);
      // The fixed height covers the gauge alone; the caption adds its own height above it.
      gauge->setFixedSize(width, columnHeight);
      column->addWidget(caption);
      column->addWidget(gauge);
      row->addLayout(column);
    };
    switch (binding.display) {
      case Display::Thermometer:
        made = new CXThermometerGaugeView(panel);
        captioned(thermometers, made, kColumnGaugeWidth);
        break;
      case Display::Rain:
        made = new CXRainGaugeView(panel);
        captioned(rainColumn, made, kRainGaugeWidth);
        break;
      case Display::Humidity:
      case Display::Barometer:
      case Display::WindSpeed:
      case Display::WindDirection:
        if (binding.display == Display::Humidity) made = new CXHumidityGaugeView(panel);
        if (binding.display == Display::Barometer) made = new CXBarometerGaugeView(panel);
        if (binding.display == Display::WindSpeed) made = new CXWindSpeedGaugeView(panel);
        if (binding.display == Display::WindDirection) made = new CXWindDirectionGaugeView(panel);
        // One of the four tests above holds for each case that leads here, so the dial exists by
        // now. A further round dial needs both a case label and a test.
        made->setFixedSize(kRoundGaugeSide, kRoundGaugeSide);
        // Fills the grid row by row, two dials each: the third dial has dialCount 2 and goes to
        // row 1, column 0.
        dials->addWidget(made, dialCount / 2, dialCount % 2);
        ++dialCount;
        break;
      case Display::ValueField: {
        auto* field = new CirroluxSegView(panel);
        field->setFixedWidth(kValueFieldWidth);
        field->setStyleSheet(QStringLiteral("color: #e8f0e0; font-weight: bold;"));
        auto* caption = new QLabel(QString::fromLatin1(binding.caption ? binding.caption : binding.key), panel);
        caption->setStyleSheet(QStringLiteral("color: #c8d0d8;"));
        captions_.insert(QString::fromLatin1(binding.outlet), caption);
        // Each line of fields takes two grid rows, the caption above its field. The sixth field
        // has fieldCount 5, so its caption goes to row 2 * (5 / 4) = 2, column 1, and the field to
        // row 3 below it.
        const int row = 2 * (fieldCount / kValueFieldColumns);
        const int column = fieldCount % kValueFieldColumns;
        fields->addWidget(caption, row, column);
        fields->addWidget(field, row + 1, column);
        ++fieldCount;
        made = field;
        break;
      }
    }
    // Outlet names must be unique within a table. A second entry with the same name takes over the
    // lookup, and the first widget would stay on the panel unbound.
    made->setObjectName(QString::fromLatin1(binding.outlet));
    outletViews_.insert(QString::fromLatin1(binding.outlet), made);
  }
  // Gives the panel its real size before it is shown, because windowDidLoad() sizes a new window
  // from it.
  panel->resize(panel->sizeHint());
  return panel;
}

void HTTPStationInstrumentViewController::awakeFromNib() {
  if (!view_) return;
  // Right clicks on the panel itself reach the background and its picture menu.
  view_->setIgnoreRightClick(true);
  for (const Binding& binding : bindings()) {
    const QString outlet = QString::fromLatin1(binding.outlet);
    // Null when there is no agent; the widget is then given null and its caption keeps the table's
    // text.
    CXProperty* property = agentProperty(binding.key);
    if (auto* field = valueField(outlet)) {
      field->setProperty(property);
      if (property && !property->name().isEmpty())
        if (QLabel* caption = captions_.value(outlet)) caption->setText(property->name());
    } else if (CXGaugeView* dial = gauge(outlet)) {
      // Round dials have no entry in captions_, so the caption lookup below finds null for them
      // and only the column gauges are renamed.
      dial->setProperty(property);
      if (property && !property->name().isEmpty())
        if (QLabel* caption = captions_.value(outlet)) caption->setText(property->name());
      if (auto* wind = qobject_cast<CXWindSpeedGaugeView*>(dial); wind && binding.gustKey)
        wind->setWindGustProperty(agentProperty(binding.gustKey));
    }
  }
  // Comes after the whole table is bound, so an override can look up any outlet and find its
  // property set.
  didBind(*view_);
}

// ---------------------------------------------------------------------------------------------
// Instrument window

HTTPStationInstrumentWindowController::HTTPStationInstrumentWindowController() = default;

HTTPStationInstrumentWindowController::~HTTPStationInstrumentWindowController() {
  // The panel belongs to its controller, not to the background it sits on.
  if (viewController_ && viewController_->view()) viewController_->view()->setParent(nullptr);
  // The controller deletes the detached panel here, before the base class's destructor runs.
  viewController_.reset();
}

// The new controller has no agent and no panel yet; initWithAgent() supplies the first and builds
// the second.
void HTTPStationInstrumentWindowController::makePanel(WeatherAgent* agent) {
  viewController_ = makeViewController();
  viewController_->initWithAgent(agent);
}

void HTTPStationInstrumentWindowController::decodePanel(KeyedUnarchiver& coder, const QString& key) {
  viewController_ = coder.decodeOwnedObject<HTTPStationInstrumentViewController>(key);
  // An archive without a panel still gets one, with no agent and so no bound gauges.
  if (!viewController_) {
    viewController_ = makeViewController();
    viewController_->initWithAgent(nullptr);
  }
  // The window takes its agent from the panel, so both agree. The qualified call goes straight to
  // the CXWindowController version, past any override in classes derived from it.
  CXWindowController::initWithAgent(viewController_->agent());
}

QWidget* HTTPStationInstrumentWindowController::panelView() const {
  return viewController_ ? viewController_->view() : nullptr;
}

// The size-only overload centres within the content area from (0, 0), and the view's own origin is
// added afterwards. A 600 by 500 view at (10, 5) in a 1000 by 700 content area is centred at (200,
// 100) and ends up at (210, 105).
QRect HTTPStationInstrumentWindowController::centredFrame(const QSize& content, const QRect& view) {
  return centredFrame(content, view.size()).translated(view.topLeft());
}

QWidget* HTTPStationInstrumentWindowController::makeWindow() {
  auto* window = new QMainWindow;
  // Takes off as many characters as "Controller" has without looking at them, so the archive name
  // has to end in that word.
  window->setObjectName(archiveClassName().chopped(QStringLiteral("Controller").size()));
  return window;
}

void HTTPStationInstrumentWindowController::windowDidLoad() {
  auto* window = qobject_cast<QMainWindow*>(this->window());
  if (!window) return;
  // A decoded window already has its panel from decodePanel(); only a new one makes it here.
  if (!viewController_) makePanel(agent());
  followSiteName();
  CXImageView* background = installBackground(*window);

  QWidget* panel = viewController_->view();
  // setParent() hides a widget, which is why the panel needs show() further down.
  panel->setParent(background);
  // A new window fits the panel with a margin; a restored frame keeps its own size.
  if (!window->testAttribute(Qt::WA_Resized)) window->resize(panel->size() + QSize(2 * kMargin, 2 * kMargin));
  // The background gets its size at once, as the window's layout may not have run yet and the
  // panel is centred on it below. A new window around a 600 by 400 panel is 632 by 432, leaving 16
  // on each side.
  background->resize(window->size());
  panel->show();
  // The panel stays centred as the window is resized.
  keepPanelCentred();
}
