#include "WeatherPropertiesViewController.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "Agents/WeatherAgent.h"
#include "CXProperty.h"
#include "Clock.h"
#include "Documents/CXReportPageFrame.h"
#include "PlotSupport.h"
#include "PropertyDragData.h"
#include "QVDateTransformer.h"
#include "QVDateUtilities.h"
#include "SiteWindowHelp.h"
#include "Widgets/ui/CXDesktopServices.h"
#include "ui/CXDocument.h"
#include "Widgets/ui/CXDocumentWindows.h"
#include "Widgets/ui/CXWindowController.h"
#include "ui/TableColumnLayout.h"
#include "Widgets/ui/CXPrintedTables.h"

namespace {

const QString kNotAvailable = QStringLiteral("N/A");
const QString kPlotWindowClass = QStringLiteral("PlotWindowController");

WeatherPropertiesViewController::PrintRunner& printRunner() {
  static WeatherPropertiesViewController::PrintRunner runner;
  return runner;
}

QString extremeText(const CXProperty* extreme) {
  if (!extreme || !extreme->isValid() || !extreme->time()) return kNotAvailable;
  return QStringLiteral("%1 at %2").arg(extreme->unitStringValueWithUnitShort(), QVDate::localizedTime(*extreme->time()));
}

QString updatedText(const CXProperty& property) {
  if (!property.isValid()) return kNotAvailable;
  return QVDateTransformer().transformedValue(property.time());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Model

WeatherPropertiesModel::WeatherPropertiesModel(QObject* parent) : QAbstractTableModel(parent) {
  flush_.setSingleShot(true);
  flush_.setInterval(0);
  connect(&flush_, &QTimer::timeout, this, &WeatherPropertiesModel::flushChanges);
}

void WeatherPropertiesModel::setAgent(WeatherAgent* agent) {
  beginResetModel();
  for (const QMetaObject::Connection& connection : observations_) disconnect(connection);
  observations_.clear();
  agent_ = agent;
  properties_.clear();
  if (agent_)
    for (CXProperty* property : agent_->properties()) properties_.append(property);
  endResetModel();
  observe();
}

void WeatherPropertiesModel::observe() {
  for (int row = 0; row < properties_.size(); ++row) {
    CXProperty* property = properties_.at(row);
    if (!property) continue;
    const auto mark = [this, row] { changed(row); };
    observations_.append(connect(property, &CXProperty::valueChanged, this, mark));
    observations_.append(connect(property, &CXProperty::unitChanged, this, mark));
    observations_.append(connect(property, &CXProperty::nameChanged, this, mark));
    observations_.append(connect(property, &CXProperty::visibleChanged, this, mark));
    observations_.append(connect(property, &CXProperty::graphColorNameChanged, this, mark));
  }
}

void WeatherPropertiesModel::changed(int row) {
  changedRows_.insert(row);
  if (!flush_.isActive()) flush_.start();
}

void WeatherPropertiesModel::flushChanges() {
  if (changedRows_.isEmpty()) return;
  const auto [low, high] = std::minmax_element(changedRows_.begin(), changedRows_.end());
  const int first = *low;
  const int last = *high;
  changedRows_.clear();
  // One notice for the span: the filter looks at these rows again and the view redraws them.
  emit dataChanged(index(first, 0), index(last, kColumnCount - 1));
}

CXProperty* WeatherPropertiesModel::propertyAt(int row) const {
  return row >= 0 && row < properties_.size() ? properties_.at(row).data() : nullptr;
}

int WeatherPropertiesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(properties_.size()); }
int WeatherPropertiesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant WeatherPropertiesModel::data(const QModelIndex& index, int role) const {
  CXProperty* property = index.isValid() ? propertyAt(index.row()) : nullptr;
  if (!property) return {};
  if (role == Qt::UserRole) return property->propertyName();
  // A text property is never graphed: its row shows no colour.
  if (index.column() == kGraphColor && !property->isStringProperty()) {
    if (role == Qt::DecorationRole) return plotColorSwatch(property->graphColorName());
    if (role == Qt::EditRole) return property->graphColorName();
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kName:
      return property->name();
    case kValue:
      return property->unitStringValueWithUnitShort();
    case kUpdated:
      return updatedText(*property);
    case kMinToday:
      return extremeText(property->minValueToday());
    case kMaxToday:
      return extremeText(property->maxValueToday());
    case kGraphColor:
      return property->isStringProperty() ? QString() : property->graphColorName();
    default:
      return {};
  }
}

QVariant WeatherPropertiesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return QAbstractTableModel::headerData(section, orientation, role);
  static const QStringList titles{QStringLiteral("Property"),     QStringLiteral("Value"),
                                  QStringLiteral("Last Updated"), QStringLiteral("Min Today"),
                                  QStringLiteral("Max Today"),    QStringLiteral("Graph Color")};
  static const QStringList identifiers{QStringLiteral("name"),     QStringLiteral("value"),
                                       QStringLiteral("time"),     QStringLiteral("minToday"),
                                       QStringLiteral("maxToday"), QStringLiteral("graphColor")};
  if (role == Qt::DisplayRole) return titles.value(section);
  if (role == kColumnIdentifierRole) return identifiers.value(section);
  return {};
}

Qt::ItemFlags WeatherPropertiesModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
  const CXProperty* property = index.isValid() ? propertyAt(index.row()) : nullptr;
  if (index.column() == kGraphColor && property && !property->isStringProperty()) flags |= Qt::ItemIsEditable;
  return flags;
}

bool WeatherPropertiesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  CXProperty* property = index.isValid() ? propertyAt(index.row()) : nullptr;
  if (role != Qt::EditRole || index.column() != kGraphColor || !property || property->isStringProperty()) return false;
  if (!plotColorNamed(value.toString())) return false;
  property->setGraphColorName(value.toString());
  return true;
}

// ---------------------------------------------------------------------------------------------
// Filter

WeatherPropertiesFilter::WeatherPropertiesFilter(QObject* parent) : QSortFilterProxyModel(parent) {
  setDynamicSortFilter(true);
  setSortCaseSensitivity(Qt::CaseInsensitive);
}

void WeatherPropertiesFilter::setSearchText(const QString& text) {
  if (search_ == text) return;
  search_ = text;
  invalidateFilter();
}

void WeatherPropertiesFilter::setHideUninitialized(bool hide) {
  if (hideUninitialized_ == hide) return;
  hideUninitialized_ = hide;
  invalidateFilter();
}

bool WeatherPropertiesFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  auto* model = qobject_cast<WeatherPropertiesModel*>(sourceModel());
  CXProperty* property = model ? model->propertyAt(sourceRow) : nullptr;
  if (!property || !property->visible()) return false;
  if (!search_.isEmpty() && !property->name().contains(search_, Qt::CaseInsensitive)) return false;
  if (hideUninitialized_ && property->unitStringValueWithUnitShort().contains(kNotAvailable, Qt::CaseInsensitive))
    return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Table

WeatherPropertiesTableView::WeatherPropertiesTableView(WeatherPropertiesViewController& owner, QWidget* parent)
    : QTableView(parent), owner_(owner) {
  setObjectName(QStringLiteral("propertiesTableView"));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Only the graph colour cell is editable, by a double-click.
  setEditTriggers(QAbstractItemView::DoubleClicked);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setSortingEnabled(true);
  verticalHeader()->hide();
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setStretchLastSection(true);
}

QMenu* WeatherPropertiesTableView::menuForEvent(const QPoint& position, bool rightMouseDown) {
  auto* menu = new QMenu(QStringLiteral("Contextual Menu"), this);
  if (rightMouseDown) {
    const QModelIndex under = indexAt(position);
    if (under.isValid() && !selectionModel()->isRowSelected(under.row(), QModelIndex())) selectRow(under.row());
  }
  const QList<CXProperty*> selected = owner_.selectedProperties();
  const auto insertAt = [menu](int index, QAction* action) { menu->insertAction(menu->actions().value(index), action); };

  auto* reset = new QAction(QStringLiteral("Reset Value"), menu);
  connect(reset, &QAction::triggered, &owner_, &WeatherPropertiesViewController::reset);
  insertAt(0, reset);
  const bool anyText =
      std::any_of(selected.begin(), selected.end(), [](const CXProperty* property) { return property->isStringProperty(); });
  if (!anyText) {
    if (selected.size() == 1) {
      auto* show = new QAction(QStringLiteral("Show Graph"), menu);
      connect(show, &QAction::triggered, &owner_, &WeatherPropertiesViewController::showGraph);
      insertAt(0, show);
    } else {
      auto* show = new QAction(QStringLiteral("Show Graph"), menu);
      auto* submenu = new QMenu(QStringLiteral("Show Graph"), menu);
      connect(submenu->addAction(QStringLiteral("Single Window")), &QAction::triggered, &owner_,
              &WeatherPropertiesViewController::showInSingleGraphWindow);
      connect(submenu->addAction(QStringLiteral("Separate Windows")), &QAction::triggered, &owner_,
              &WeatherPropertiesViewController::showGraph);
      show->setMenu(submenu);
      insertAt(0, show);
    }
    QMenu* graphs = nullptr;
    if (CXDocument* site = owner_.document()) {
      for (CXWindowController* controller : site->windowsOfClass(kPlotWindowClass)) {
        const QString title = controller->windowTitle();
        if (title.isEmpty()) continue;
        if (!graphs) {
          graphs = new QMenu(QStringLiteral("Add To Graph"), menu);
          graphs->setObjectName(QStringLiteral("Add To Graph Menu"));
          auto* item = new QAction(QStringLiteral("Add To Graph"), menu);
          item->setMenu(graphs);
          insertAt(1, item);
        }
        auto* entry = new QAction(title, graphs);
        connect(entry, &QAction::triggered, &owner_, [this, title] { owner_.addToGraph(title); });
        graphs->insertAction(graphs->actions().value(0), entry);
      }
    }
  }
  auto* custodian = new QAction(QStringLiteral("Add To Custodian"), menu);
  connect(custodian, &QAction::triggered, &owner_, &WeatherPropertiesViewController::addToDataCustodian);
  insertAt(0, custodian);
  return menu;
}

void WeatherPropertiesTableView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = menuForEvent(event->pos(), event->reason() == QContextMenuEvent::Mouse);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void WeatherPropertiesTableView::startDrag(Qt::DropActions) {
  QList<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.append(index.row());
  if (rows.isEmpty()) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(owner_.writeRows(rows));
  drag->exec(Qt::CopyAction);
}

// ---------------------------------------------------------------------------------------------
// Controller

WeatherPropertiesViewController::WeatherPropertiesViewController() = default;

WeatherPropertiesViewController::~WeatherPropertiesViewController() { delete view_.data(); }

void WeatherPropertiesViewController::initWithAgent(WeatherAgent* agent) {
  agent_ = agent;
  searchFieldText_.clear();
}

void WeatherPropertiesViewController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
  coder.encodeString(QStringLiteral("searchFieldText"), searchField_ ? searchField_->text() : searchFieldText_);
  if (tableView_)
    coder.encodeValue(QStringLiteral("tableColumns"), dictionaryForAutosavingLayout(*tableView_->horizontalHeader()));
  else if (hasTableColumns_)
    coder.encodeValue(QStringLiteral("tableColumns"), tableColumns_);
}

void WeatherPropertiesViewController::initWithCoder(KeyedUnarchiver& coder) {
  agent_ = coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent"));
  searchFieldText_ = coder.decodeString(QStringLiteral("searchFieldText"), QString());
  if (coder.containsKey(QStringLiteral("tableColumns"))) {
    tableColumns_ = coder.decodeValue(QStringLiteral("tableColumns")).toMap();
    hasTableColumns_ = true;
  }
}

QWidget* WeatherPropertiesViewController::view() {
  if (view_) return view_;
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("WeatherPropertiesView"));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(6, 6, 6, 6);
  auto* top = new QHBoxLayout;
  searchField_ = new QLineEdit(view);
  searchField_->setObjectName(QStringLiteral("searchField"));
  searchField_->setPlaceholderText(QStringLiteral("Search"));
  searchField_->setClearButtonEnabled(true);
  uninitializedCheckbox_ = new QCheckBox(QStringLiteral("Hide N/A Values"), view);
  uninitializedCheckbox_->setObjectName(QStringLiteral("uninitializedCheckbox"));
  top->addWidget(uninitializedCheckbox_);
  top->addStretch(1);
  top->addWidget(searchField_);
  layout->addLayout(top);

  tableView_ = new WeatherPropertiesTableView(*this, view);
  model_ = new WeatherPropertiesModel(tableView_);
  filter_ = new WeatherPropertiesFilter(tableView_);
  filter_->setSourceModel(model_);
  tableView_->setModel(filter_);
  // The rows come in the agent's order, which no column's mark describes: the header shows a
  // mark once the user sorts by a column.
  tableView_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  // Every column fits the window's first size (860 wide), the graph colour last.
  tableView_->setColumnWidth(WeatherPropertiesModel::kName, 205);
  tableView_->setColumnWidth(WeatherPropertiesModel::kValue, 95);
  tableView_->setColumnWidth(WeatherPropertiesModel::kUpdated, 140);
  tableView_->setColumnWidth(WeatherPropertiesModel::kMinToday, 140);
  tableView_->setColumnWidth(WeatherPropertiesModel::kMaxToday, 140);
  tableView_->setItemDelegateForColumn(WeatherPropertiesModel::kGraphColor, new GraphColorDelegate(tableView_));
  layout->addWidget(tableView_, 1);

  auto* bottom = new QHBoxLayout;
  auto* english = new QPushButton(QStringLiteral("English Units"), view);
  auto* metric = new QPushButton(QStringLiteral("Metric Units"), view);
  auto* print = new QPushButton(QStringLiteral("Print…"), view);
  auto* help = new QPushButton(QStringLiteral("?"), view);
  help->setFixedWidth(28);
  bottom->addWidget(english);
  bottom->addWidget(metric);
  bottom->addStretch(1);
  bottom->addWidget(print);
  bottom->addWidget(help);
  layout->addLayout(bottom);
  connect(english, &QPushButton::clicked, this, &WeatherPropertiesViewController::setToEnglishUnits);
  connect(metric, &QPushButton::clicked, this, &WeatherPropertiesViewController::setToMetricUnits);
  connect(print, &QPushButton::clicked, this, &WeatherPropertiesViewController::printDocument);
  connect(help, &QPushButton::clicked, this, &WeatherPropertiesViewController::helpButtonAction);
  connect(uninitializedCheckbox_, &QCheckBox::toggled, this, &WeatherPropertiesViewController::setUninitializedValueFlag);
  connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
    searchFieldText_ = text;
    filter_->setSearchText(text);
  });
  view_ = view;

  // The saved layout, the live rows, then the saved search.
  if (hasTableColumns_) adjustLayoutForAutosavedDictionary(*tableView_->horizontalHeader(), tableColumns_);
  model_->setAgent(agent_);
  searchField_->setText(searchFieldText_);
  filter_->setSearchText(searchFieldText_);
  return view_;
}

void WeatherPropertiesViewController::setUninitializedValueFlag(bool hide) {
  view();
  filter_->setHideUninitialized(hide);
  if (uninitializedCheckbox_->isChecked() != hide) uninitializedCheckbox_->setChecked(hide);
}

void WeatherPropertiesViewController::setToEnglishUnits() {
  if (agent_) agent_->setToEnglishUnits();
}

void WeatherPropertiesViewController::setToMetricUnits() {
  if (agent_) agent_->setToMetricUnits();
}

void WeatherPropertiesViewController::helpButtonAction() {
  CXDesktopServices::openURL(siteWindowHelpPage(QStringLiteral("id=properties")));
}

QStringList WeatherPropertiesViewController::keysOfRows(QList<int> rows) const {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  QStringList keys;
  for (int row : rows) {
    const QModelIndex source = filter_->mapToSource(filter_->index(row, 0));
    if (CXProperty* property = model_->propertyAt(source.row())) keys.append(property->propertyName());
  }
  return keys;
}

QMimeData* WeatherPropertiesViewController::writeRows(const QList<int>& rows) const {
  auto* mime = new QMimeData;
  mime->setData(PropertyDragData::mimeType(agent_ ? agent_->uniqueIdentifier() : QString()),
                PropertyDragData::encode(keysOfRows(rows)));
  return mime;
}

QList<CXProperty*> WeatherPropertiesViewController::selectedProperties() const {
  QList<CXProperty*> properties;
  if (!tableView_ || !tableView_->selectionModel()) return properties;
  QList<int> rows;
  for (const QModelIndex& index : tableView_->selectionModel()->selectedRows()) rows.append(index.row());
  std::sort(rows.begin(), rows.end());
  for (int row : rows) {
    const QModelIndex source = filter_->mapToSource(filter_->index(row, 0));
    if (CXProperty* property = model_->propertyAt(source.row())) properties.append(property);
  }
  return properties;
}

void WeatherPropertiesViewController::reset() {
  for (CXProperty* property : selectedProperties()) property->reset();
}

void WeatherPropertiesViewController::showGraph() {
  if (!document_) return;
  for (CXProperty* property : selectedProperties())
    document_->showGraphWindow(std::nullopt, {property}, std::nullopt, std::nullopt);
}

void WeatherPropertiesViewController::showInSingleGraphWindow() {
  if (!document_) return;
  document_->showGraphWindow(std::nullopt, selectedProperties(), std::nullopt, std::nullopt);
}

void WeatherPropertiesViewController::addToGraph(const QString& windowTitle) {
  if (!document_) return;
  const QList<CXWindowController*> graphs = document_->windowsOfClass(kPlotWindowClass);
  for (int index = 0; index < graphs.size(); ++index) {
    if (graphs.at(index)->windowTitle() != windowTitle) continue;
    QStringList keys;
    for (CXProperty* property : selectedProperties()) keys.append(property->propertyName());
    document_->documentWindows().addPropertiesToGraphWindow(index, keys);
    return;
  }
}

void WeatherPropertiesViewController::addToDataCustodian() {
  if (!document_) return;
  QStringList keys;
  for (CXProperty* property : selectedProperties()) keys.append(property->propertyName());
  document_->showDataCustodianWindow();
  document_->documentWindows().addPropertiesToDataCustodian(keys);
}

// ---------------------------------------------------------------------------------------------
// Printing

QString WeatherPropertiesViewController::reportHTML() const {
  // Names and texts come from stations and documents: they are shown as text, never as markup.
  const auto cell = [](const QString& text) { return QStringLiteral("<td>%1</td>").arg(text.toHtmlEscaped()); };
  QString page = QStringLiteral("<html>");
  page += CXReportPageFrame::styleBlock();
  page += QStringLiteral("<header>");
  page += QStringLiteral("<h1>Weather Properties</h1>");
  page += QStringLiteral("<h2>Reported at %1</h2>").arg(QVDate::localizedDescription(Clock::now()).toHtmlEscaped());
  page += QStringLiteral("</header>");
  page += QStringLiteral("<body>");
  page += QStringLiteral("<table>");
  page += QStringLiteral("<tr><th>Property</th><th>Value</th><th>Last Updated</th><th>Min Today</th><th>Max Today</th></tr>");
  if (agent_) {
    for (const CXProperty* property : agent_->properties()) {
      page += QStringLiteral("<tr>");
      page += cell(property->name());
      page += cell(property->unitStringValueWithUnitShort());
      page += cell(updatedText(*property));
      page += cell(extremeText(property->minValueToday()));
      page += cell(extremeText(property->maxValueToday()));
      page += QStringLiteral("</tr>");
    }
  }
  page += QStringLiteral("</table>");
  page += QStringLiteral("</body>");
  page += QStringLiteral("</html>");
  return page;
}

void WeatherPropertiesViewController::setPrintRunner(PrintRunner runner) { printRunner() = std::move(runner); }

void WeatherPropertiesViewController::printDocument() {
  QTextDocument page;
  page.setHtml(reportHTML());
  repeatTableHeadsOnEachPage(page);
  QWidget* parent = view_ ? view_->window() : nullptr;
  if (printRunner()) {
    printRunner()(page, parent);
    return;
  }
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog panel(&printer, parent);
  if (panel.exec() != QDialog::Accepted) return;
  page.print(&printer);
}
