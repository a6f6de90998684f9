/*
 * Shows the stored readings of chosen properties as a grid, one row per time and one column per
 * property, beside a small table of figures, and lets the user edit, delete and export them. A
 * refresh takes the range from the date strip, reads the figures first and then the rows, and
 * keeps the result in validDataSource_, which the grid, the cell editor and the CSV writer share.
 * infoTableArray_ decides what is fetched, while gridTables_ decides the column order: grid column
 * n is gridTables_[n - 1], as column 0 is the time. The widgets come into being in view(), so code
 * that may run earlier tests for them. Edits go to the database first and reach the fetched cells
 * after it has accepted them.
 */
#include "DataCustodianViewController.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QFileDialog>
#include <QFileInfo>
#include <QDir>
#include <QStandardPaths>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QFile>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Agents/WeatherAgent.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "PropertyDragData.h"
#include "QVDateUtilities.h"
#include "PathReplacement.h"
#include "QVLog.h"
#include "QVMessageViewController.h"
#include "SiteWindowHelp.h"
#include "Widgets/ui/CXAlert.h"
#include "Widgets/ui/CXDesktopServices.h"

namespace {

constexpr const char* kComponent = "DataCustodian";
constexpr int kTimeColumnWidth = 160;
// The least width of a property's column; applyColumnWidths widens it when the title needs more.
constexpr int kTableColumnWidth = 125;
// Beside the style's margins: room for the frame lines between the header's sections.
constexpr int kHeaderPadding = 8;
// Each deleted row costs one DELETE per property column, run one after another: ten rows in a grid
// of five properties already make 50 statements.
constexpr int kMostRowsDeleted = 10;
const QString kTimeColumn = QStringLiteral("time");

// Holds the replacement for the export panel. It starts out empty, and exportData takes an empty
// runner to mean the real panel. Being a local static, it is made on first use, whatever the order
// in which other statics are set up.
DataCustodianViewController::ExportPanelRunner& exportPanelRunner() {
  static DataCustodianViewController::ExportPanelRunner runner;
  return runner;
}

// The platform's save panel with the two export options beneath it.
std::optional<DataCustodianViewController::ExportChoice> runExportPanel(QWidget* parent, const QString& folder,
                                                                        const QString& proposedName,
                                                                        bool includeHeaders, bool openWhenDone) {
  QFileDialog panel(parent);
  panel.setAcceptMode(QFileDialog::AcceptSave);
  // The options row has to go into the panel's own widget layout, and a native panel offers none,
  // so Qt's panel is asked for before layout() is used below.
  panel.setOption(QFileDialog::DontUseNativeDialog, true);
  // Set once the panel is made: Qt's panel goes to the folder its last panel was in.
  panel.setDirectory(folder);
  panel.selectFile(proposedName);
  auto* saveOptionsView = new QWidget(&panel);
  auto* options = new QHBoxLayout(saveOptionsView);
  auto* headers = new QCheckBox(QStringLiteral("Include Headers"), saveOptionsView);
  auto* open = new QCheckBox(QStringLiteral("Open When Done"), saveOptionsView);
  headers->setChecked(includeHeaders);
  open->setChecked(openWhenDone);
  options->addWidget(headers);
  options->addWidget(open);
  // rowCount() is the first free row of the grid, and a column span of -1 reaches to its right
  // edge, so the options sit below everything Qt has placed.
  if (auto* grid = qobject_cast<QGridLayout*>(panel.layout())) grid->addWidget(saveOptionsView, grid->rowCount(), 0, 1, -1);
  // Cancelling gives no choice at all, not even the state of the check boxes, so exportData keeps
  // the options it had.
  if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
  return DataCustodianViewController::ExportChoice{panel.selectedFiles().first(), headers->isChecked(),
                                                    open->isChecked()};
}

// A spreadsheet runs a cell that begins with "=", "+", "-" or "@" (or with a tab or a carriage
// return before one) as a formula, so a stored text such as "=HYPERLINK(...)" from a received
// site would run on opening the export. Such a text goes out behind an apostrophe, which the
// spreadsheets read as "this is text" and do not show; a number ("-3.2") stays a number.
bool spreadsheetWouldRun(const QString& text) {
  if (text.isEmpty()) return false;
  const QChar first = text.front();
  if (first != u'=' && first != u'+' && first != u'-' && first != u'@' && first != u'\t' && first != u'\r')
    return false;
  bool isNumber = false;
  text.toDouble(&isNumber);
  return !isNumber;
}

// Quotes every field, so commas and line breaks inside a text cannot split a record, and doubles
// the quotes inside it. The apostrophe is put on before the quoting and so lands inside: =1+1
// becomes "'=1+1", and a "b" c becomes "a ""b"" c".
QString quotedField(const QString& text) {
  QString field = spreadsheetWouldRun(text) ? QLatin1Char('\'') + text : text;
  field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + field + QLatin1Char('"');
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Grid model

CustodianGridModel::CustodianGridModel(DataCustodianViewController& owner) : owner_(owner) {}

// The model is a flat table: a valid parent is a cell, and cells have no children.
int CustodianGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : owner_.gridRowCount();
}

// Without the time column the grid has no columns at all, even if tables are listed; with it, two
// tables make three columns.
int CustodianGridModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid() || !owner_.hasTimeColumn_) return 0;
  return 1 + int(owner_.gridTables_.size());
}

// The editor opens with the very text the cell displays, as both roles give the same string.
// setObjectValue therefore has to read that formatted text back in the unit the column shows.
QVariant CustodianGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return owner_.cellText(index.column(), index.row());
}

// Qt::UserRole gives the table's key and Qt::DisplayRole the title to read. Without an agent there
// are no properties to take a name from, so the key itself serves as the title.
QVariant CustodianGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return QAbstractTableModel::headerData(section, orientation, role);
  if (role != Qt::DisplayRole && role != Qt::UserRole) return {};
  if (section == 0) return role == Qt::UserRole ? kTimeColumn : QStringLiteral("Time");
  const qsizetype table = section - 1;
  if (table < 0 || table >= owner_.gridTables_.size()) return {};
  const QString name = owner_.gridTables_.at(table);
  if (role == Qt::UserRole) return name;
  return owner_.agent_ ? DBManager::nameForTable(name, owner_.agent_->properties()) : name;
}

// The time column stays read-only: its value is the key by which an edit or a deletion finds the
// stored reading.
Qt::ItemFlags CustodianGridModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (index.isValid() && index.column() > 0) flags |= Qt::ItemIsEditable;
  return flags;
}

// True means the edit was handed on, not that it was stored. When the text or the database stands
// in the way, setObjectValue stores nothing and has the cell redrawn with its former content.
bool CustodianGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole || index.column() == 0) return false;
  owner_.setObjectValue(value.toString(), index.column(), index.row());
  return true;
}

// Redraws one column from top to bottom without a model reset, so selection and scroll position
// stay. An empty grid sends nothing, since its last row would be -1.
void CustodianGridModel::columnChanged(int column) {
  const int rows = rowCount();
  if (rows > 0) emit dataChanged(index(0, column), index(rows - 1, column));
}

// Both ends are included. The signal spans all columns, though an edit touches one, which costs no
// more than a redraw.
void CustodianGridModel::rowsChanged(int first, int last) {
  const int columns = columnCount();
  if (columns > 0 && first <= last) emit dataChanged(index(first, 0), index(last, columns - 1));
}

// ---------------------------------------------------------------------------------------------
// Grid view

CustodianTableView::CustodianTableView(DataCustodianViewController& owner, QWidget* parent)
    : QTableView(parent), owner_(owner) {
  setObjectName(QStringLiteral("tableView"));
  // Selecting whole rows matches what Delete does: it removes the readings of that time from all
  // the columns shown.
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  // The export's header follows the grid's order and its data lines put the time first: the
  // columns stay where they are.
  horizontalHeader()->setSectionsMovable(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setStretchLastSection(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  verticalHeader()->hide();
  setWordWrap(false);
}

// The selection comes in the order it was built up, so the rows are sorted to be deleted from the
// top down. That also makes the refusal deleteRows reports the topmost one.
void CustodianTableView::deleteRow() {
  QList<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.append(index.row());
  std::sort(rows.begin(), rows.end());
  owner_.deleteRows(rows);
}

void CustodianTableView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
    deleteRow();
    event->accept();
    return;
  }
  // Moving through the grid and starting an edit stay the table's own.
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    // The EditKeyPressed trigger depends on the edit key reaching the table, so F2 has to be let
    // through with the movement keys.
    case Qt::Key_F2:
      QTableView::keyPressEvent(event);
      return;
    // Other keys stop here. Passed on, a typed letter would start the table's keyboard search and
    // move the current cell; accepting the event also keeps it from going to the parent widget.
    default:
      event->accept();
  }
}

// Builds the menu and leaves it to the caller to show or delete. A request that did not come from
// the mouse gets an empty menu, which contextMenuEvent takes as a sign to show nothing.
QMenu* CustodianTableView::menuForEvent(const QPoint& position, bool rightMouseDown) {
  auto* menu = new QMenu(QStringLiteral("Contextual Menu"), this);
  if (!rightMouseDown) return menu;
  const QModelIndex under = indexAt(position);
  // A click on a row outside the selection selects that row first, so the command acts on what is
  // under the pointer. A click inside the selection leaves all of its rows selected.
  if (under.isValid() && !selectionModel()->isRowSelected(under.row(), QModelIndex())) selectRow(under.row());
  const qsizetype selected = selectionModel()->selectedRows().size();
  // One row reads "Delete Row", any other count "Delete Rows". With nothing selected the count is
  // 0 and the command has no effect, as deleteRows returns on an empty list.
  QAction* item = new QAction(QStringLiteral("Delete Row%1").arg(selected == 1 ? QString() : QStringLiteral("s")), menu);
  connect(item, &QAction::triggered, this, [this] { deleteRow(); });
  // In a menu without actions value(0) is null, and insertAction before null appends.
  menu->insertAction(menu->actions().value(0), item);
  return menu;
}

void CustodianTableView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = menuForEvent(event->pos(), event->reason() == QContextMenuEvent::Mouse);
  // popup() returns while the menu is still open, so it cannot be deleted here; closing it does
  // that. An empty menu is never shown and never closed, hence the direct delete below.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (menu->isEmpty()) {
    delete menu;
    return;
  }
  menu->popup(event->globalPos());
}

// ---------------------------------------------------------------------------------------------
// Info model

namespace {
// The keys and the titles run in parallel: entry n of both belongs to column n, and columnCount's
// 6 is their length. The keys must match those updateInfoTableForProperty writes into a row. A row
// also holds "tableName", which has no column and ties the figures to their table.
const QStringList kInfoKeys{QStringLiteral("propertyName"), QStringLiteral("unit"), QStringLiteral("minimum"),
                            QStringLiteral("maximum"),      QStringLiteral("average"), QStringLiteral("points")};
const QStringList kInfoTitles{QStringLiteral("Property"), QStringLiteral("Unit"),    QStringLiteral("Min"),
                              QStringLiteral("Max"),      QStringLiteral("Average"), QStringLiteral("Points")};
}  // namespace

CustodianInfoModel::CustodianInfoModel(DataCustodianViewController& owner) : owner_(owner) {}

int CustodianInfoModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(owner_.infoTableArray_.size());
}

int CustodianInfoModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

QVariant CustodianInfoModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole || index.row() >= owner_.infoTableArray_.size()) return {};
  return owner_.infoTableArray_.at(index.row()).value(kInfoKeys.value(index.column())).toString();
}

QVariant CustodianInfoModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return kInfoTitles.value(section);
  return QAbstractTableModel::headerData(section, orientation, role);
}

// Rows can be dragged out, and the base flags leave the cells read-only.
Qt::ItemFlags CustodianInfoModel::flags(const QModelIndex& index) const {
  return QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
}

// ---------------------------------------------------------------------------------------------
// Controller

DataCustodianViewController::DataCustodianViewController()
    : dataClusterViewController_(std::make_unique<DataClusterViewController>()) {
  dataClusterViewController_->setDelegate(this);
}

DataCustodianViewController::~DataCustodianViewController() {
  // The fetch and the unit signals call lambdas that hold this controller, so they are stopped
  // before its members go.
  request_.cancel();
  for (const QMetaObject::Connection& connection : unitObservations_) disconnect(connection);
  // The strip is a member and is destroyed after this body has run. Without a delegate it cannot
  // call a controller that is being taken apart.
  if (dataClusterViewController_) dataClusterViewController_->setDelegate(nullptr);
  // The view's tables read this controller: they go with it, wherever the view is.
  delete view_.data();
}

// Call this before view() and addProperties(): the unit observers, the column titles and the
// probes are all looked up through the agent.
void DataCustodianViewController::initWithAgent(WeatherAgent* agent) { agent_ = agent; }

QString DataCustodianViewController::dragType() const {
  return PropertyDragData::mimeType(agent_ ? agent_->uniqueIdentifier() : QString());
}

// The rows are written whole, figures included, but initWithCoder takes nothing from them except
// "tableName". The fetched readings and the state of the Fill Sparse Data box are not saved.
void DataCustodianViewController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
  QVariantList rows;
  for (const QVariantMap& row : infoTableArray_) rows.append(row);
  coder.encodeValue(QStringLiteral("infoTableArray"), rows);
  coder.encodeObject(QStringLiteral("dataClusterViewController"), dataClusterViewController_.get());
  coder.encodeBool(QStringLiteral("includeHeaders"), includeHeaders_);
  coder.encodeBool(QStringLiteral("openWhenDone"), openWhenDone_);
}

void DataCustodianViewController::initWithCoder(KeyedUnarchiver& coder) {
  // The agent has to be read first: the saved names are checked against it, and the titles below
  // come from its properties.
  agent_ = coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent"));
  infoTableArray_.clear();
  const QVariantList rows = coder.decodeValue(QStringLiteral("infoTableArray")).toList();
  QStringList names;
  for (const QVariant& row : rows) names.append(row.toMap().value(QStringLiteral("tableName")).toString());
  // Only the agent's own keys become tables to read; anything else in a document is dropped.
  const QStringList keys = PropertyDragData::agentKeys(agent_, names, QStringLiteral("the custodian's saved tables"));
  for (const QString& key : keys) {
    QVariantMap row;
    row.insert(QStringLiteral("tableName"), key);
    row.insert(QStringLiteral("propertyName"), DBManager::nameForTable(key, agent_->properties()));
    // The figures start out blank, since the saved ones may no longer fit the stored readings. The
    // fetch that view() starts fills them in.
    for (const char* empty : {"unit", "minimum", "maximum", "average", "points"}) row.insert(QString::fromLatin1(empty), QString());
    infoTableArray_.append(row);
  }
  // Without an archived strip the one made in the constructor stays, with its range of today.
  // Either way the delegate is set afterwards, because a decoded strip does not know this
  // controller yet.
  if (auto strip = coder.decodeOwnedObject<DataClusterViewController>(QStringLiteral("dataClusterViewController")))
    dataClusterViewController_ = std::move(strip);
  dataClusterViewController_->setDelegate(this);
  includeHeaders_ = coder.decodeBool(QStringLiteral("includeHeaders"), false);
  openWhenDone_ = coder.decodeBool(QStringLiteral("openWhenDone"), false);
}

// Builds the view once and hands out the same one afterwards. If an archive has already supplied
// properties, making the view also starts their first fetch.
QWidget* DataCustodianViewController::view() {
  if (view_) return view_;
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("DataCustodianView"));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(6, 6, 6, 6);
  dataClusterHostView_ = new QWidget(view);
  auto* hostLayout = new QVBoxLayout(dataClusterHostView_);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(dataClusterHostView_);

  auto* splitter = new QSplitter(Qt::Horizontal, view);
  auto* side = new QWidget(splitter);
  auto* sideLayout = new QVBoxLayout(side);
  sideLayout->setContentsMargins(0, 0, 0, 0);
  propertyDragDropView_ = new PropertyDragDropView(side);
  infoTableView_ = new PropertyDetailsTableView(side);
  infoModel_ = new CustodianInfoModel(*this);
  // The tables own their models, so deleting the view deletes the models too. Both models keep a
  // reference to this controller and must not outlive it.
  infoModel_->setParent(infoTableView_);
  infoTableView_->setModel(infoModel_);
  infoTableView_->setDetailsDelegate(this);
  infoTableView_->horizontalHeader()->setStretchLastSection(true);
  infoTableView_->setColumnWidth(0, 130);
  for (int column = 1; column < 5; ++column) infoTableView_->setColumnWidth(column, 58);
  // Points counts every stored reading of the range: room for eight digits, and the side as wide
  // as the info table's columns, so no count is cut short and no column hides behind a scroll.
  const QFontMetrics infoMetrics(infoTableView_->font());
  const int cellMargins = 2 * (infoTableView_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 8;
  // Eight zeros leave room for counts up to 99,999,999. The margin above covers the style's focus
  // frame on both sides plus 8 pixels: a frame margin of 2 gives 2 * (2 + 1) + 8 = 14.
  infoTableView_->setColumnWidth(5, infoMetrics.horizontalAdvance(QStringLiteral("00000000")) + cellMargins);
  // The least width of the side is the sum of its columns, 130 + 4 * 58 = 362 plus the Points
  // column, and the frame and a vertical scroll bar, so the bar takes no space from the columns
  // when it appears.
  int infoWidth = 2 * infoTableView_->frameWidth() + infoTableView_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  for (int column = 0; column < 6; ++column) infoWidth += infoTableView_->columnWidth(column);
  side->setMinimumWidth(infoWidth);
  sideLayout->addWidget(propertyDragDropView_);
  sideLayout->addWidget(infoTableView_, 1);
  tableView_ = new CustodianTableView(*this, splitter);
  gridModel_ = new CustodianGridModel(*this);
  gridModel_->setParent(tableView_);
  tableView_->setModel(gridModel_);
  splitter->addWidget(side);
  splitter->addWidget(tableView_);
  // Extra width goes to the grid when the window grows; the side keeps its own.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({420, 560});
  layout->addWidget(splitter, 1);

  auto* bottom = new QHBoxLayout;
  fillSparseCheckbox_ = new QCheckBox(QStringLiteral("Fill Sparse Data"), view);
  fillSparseCheckbox_->setObjectName(QStringLiteral("fillSparseCheckbox"));
  progressIndicator_ = new QProgressBar(view);
  progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
  // A range from 0 to 0 turns the bar into a busy indicator, as the length of a fetch is not known
  // beforehand.
  progressIndicator_->setRange(0, 0);
  progressIndicator_->setMaximumWidth(80);
  progressIndicator_->setTextVisible(false);
  countField_ = new QLabel(view);
  countField_->setObjectName(QStringLiteral("countField"));
  exportButton_ = new QPushButton(QStringLiteral("Export…"), view);
  exportButton_->setObjectName(QStringLiteral("exportButton"));
  auto* help = new QPushButton(QStringLiteral("?"), view);
  help->setObjectName(QStringLiteral("helpButton"));
  help->setFixedWidth(28);
  bottom->addWidget(fillSparseCheckbox_);
  bottom->addWidget(progressIndicator_);
  bottom->addWidget(countField_, 1);
  bottom->addWidget(exportButton_);
  bottom->addWidget(help);
  layout->addLayout(bottom);
  connect(exportButton_, &QPushButton::clicked, this, &DataCustodianViewController::exportData);
  connect(help, &QPushButton::clicked, this, &DataCustodianViewController::helpButtonAction);
  // view_ must be set before the steps below. resetCustodian does nothing without it, and the
  // fetch started at the end leads to refresh(), which calls view() again and would otherwise
  // build a second view.
  view_ = view;

  // What the interface did when it was loaded.
  progressIndicator_->hide();
  messageViewController_ = new QVMessageViewController(this);
  // Rows from an archive were put in without observers, so they are connected here; addProperties
  // connects its own.
  for (const QVariantMap& row : infoTableArray_) observeUnit(row.value(QStringLiteral("tableName")).toString());
  hostLayout->addWidget(dataClusterViewController_->view());
  propertyDragDropView_->setDelegate(this);
  if (!infoTableArray_.isEmpty()) {
    hasTimeColumn_ = true;
    for (const QVariantMap& row : infoTableArray_) gridTables_.append(row.value(QStringLiteral("tableName")).toString());
    gridModel_->reset();
    applyColumnWidths();
    dataClusterViewController_->returnKeyPressed(this);
  } else {
    resetCustodian();
  }
  return view_;
}

QWidget* DataCustodianViewController::window() const { return view_ ? view_->window() : nullptr; }

// ---------------------------------------------------------------------------------------------
// Properties

void DataCustodianViewController::addProperties(const QStringList& names) {
  // The models and the strip's place are needed from here on, so the view is made first.
  view();
  const QStringList keys = PropertyDragData::agentKeys(agent_, names, QStringLiteral("properties added to the custodian"));
  if (!hasTimeColumn_ && !keys.isEmpty()) hasTimeColumn_ = true;
  bool added = false;
  for (const QString& key : keys) {
    // A property already listed keeps its place and its figures. The search runs against the
    // growing list, so a name given twice in one call is added once as well.
    const bool shown = std::any_of(infoTableArray_.begin(), infoTableArray_.end(), [&](const QVariantMap& row) {
      return row.value(QStringLiteral("tableName")).toString() == key;
    });
    if (shown) continue;
    QVariantMap row;
    row.insert(QStringLiteral("propertyName"), DBManager::nameForTable(key, agent_->properties()));
    row.insert(QStringLiteral("tableName"), key);
    for (const char* empty : {"unit", "minimum", "maximum", "average", "points"}) row.insert(QString::fromLatin1(empty), QString());
    infoTableArray_.append(row);
    if (!gridTables_.contains(key)) gridTables_.append(key);
    observeUnit(key);
    added = true;
  }
  // If nothing new came in, the columns stay as they are, selection included; the strip is still
  // told below.
  if (added) {
    gridModel_->reset();
    infoModel_->reset();
    applyColumnWidths();
  }
  // Idle: a fetch of every chosen property; while a fetch runs: that fetch is cancelled.
  dataClusterViewController_->returnKeyPressed(this);
}

// First half of a removal, with removeDeletedRows as the second. The table names are kept rather
// than the row numbers, because numbers shift as rows go. A new call replaces the earlier marks,
// and rows out of range are ignored.
void DataCustodianViewController::markDeletedRows(const QList<int>& rows) {
  deletionArray_.clear();
  for (int row : rows)
    if (row >= 0 && row < infoTableArray_.size())
      deletionArray_.append(infoTableArray_.at(row).value(QStringLiteral("tableName")).toString());
}

// Takes the marked properties out of the custodian; their stored readings are not touched. The
// fetched result keeps their cells too, but without a name in gridTables_ they are neither shown
// nor exported. Returns false when nothing was marked.
bool DataCustodianViewController::removeDeletedRows() {
  if (deletionArray_.isEmpty()) return false;
  for (const QString& table : std::as_const(deletionArray_)) {
    gridTables_.removeAll(table);
    infoTableArray_.erase(std::remove_if(infoTableArray_.begin(), infoTableArray_.end(),
                                         [&](const QVariantMap& row) {
                                           return row.value(QStringLiteral("tableName")).toString() == table;
                                         }),
                          infoTableArray_.end());
    stopObservingUnit(table);
  }
  deletionArray_.clear();
  // Once the last property has gone the time column goes as well, so the grid does not keep a list
  // of times with nothing beside them.
  if (infoTableArray_.isEmpty()) {
    hasTimeColumn_ = false;
    gridTables_.clear();
  }
  if (gridModel_) gridModel_->reset();
  if (infoModel_) infoModel_->reset();
  applyColumnWidths();
  if (infoTableArray_.isEmpty()) resetCustodian();
  return true;
}

// Connects once per table; the contains() test keeps a second call from adding a second
// connection, which would run unitChanged twice for each change. The connection is kept so that it
// can be cut for this table alone.
void DataCustodianViewController::observeUnit(const QString& table) {
  if (!agent_ || unitObservations_.contains(table)) return;
  CXProperty* property = agent_->propertyForKey(table);
  if (!property) return;
  unitObservations_.insert(table, connect(property, &CXProperty::unitChanged, this, [this, table] { unitChanged(table); }));
}

// take() gives an empty connection for an unknown table, and disconnecting that does nothing. The
// probe goes too, so a property added again later starts from a fresh copy.
void DataCustodianViewController::stopObservingUnit(const QString& table) {
  disconnect(unitObservations_.take(table));
  probes_.remove(table);
}

void DataCustodianViewController::unitChanged(const QString& table) {
  CXProperty* live = agent_ ? agent_->propertyForKey(table) : nullptr;
  if (!live) return;
  const auto probe = probes_.find(table);
  // The signal can come although the probe already has this unit; then there is nothing to redraw.
  if (probe != probes_.end() && (*probe)->unit() == live->unit()) return;
  // The probe must have the new unit before the figures are worked out, as they and the cells are
  // both formatted through it.
  if (probe != probes_.end()) (*probe)->setUnit(live->unit());
  // Cells are formatted in the column's unit when they are drawn: the grid redraws, nothing is read.
  updateInfoTableForProperty(table);
  const qsizetype column = gridTables_.indexOf(table);
  if (gridModel_ && column >= 0) gridModel_->columnChanged(int(column) + 1);
}

// Gives a private copy of the live property, made on first use and kept in probes_. Formatting a
// cell puts that cell's value into the property, which must not happen to the live one. The offset
// is set to zero so that the live property's correction plays no part in showing stored readings.
// The pointer holds until stopObservingUnit drops the table; it is null when the agent no longer
// has the property.
CXProperty* DataCustodianViewController::probeFor(const QString& table) const {
  auto found = probes_.find(table);
  if (found != probes_.end()) return found->get();
  CXProperty* live = agent_ ? agent_->propertyForKey(table) : nullptr;
  if (!live) return nullptr;
  std::shared_ptr<CXProperty> probe = live->copy();
  probe->setOffset(0.0);
  probes_.insert(table, probe);
  return probe.get();
}

// ---------------------------------------------------------------------------------------------
// Fetching

void DataCustodianViewController::refresh(DataClusterViewController&) { refresh(); }
void DataCustodianViewController::cancel(DataClusterViewController&) { cancel(); }

void DataCustodianViewController::dateChanged(DataClusterViewController& sender) {
  if (infoTableArray_.isEmpty()) return;
  // The running fetch is for the old range and has to stop first: with working_ still set,
  // refresh() would take the call as a wish to cancel and start nothing.
  cancel();
  sender.refresh();
}

void DataCustodianViewController::refresh() {
  view();
  // The same call starts and stops: while a fetch runs, a second refresh cancels it.
  if (working_) {
    cancel();
    return;
  }
  const QDateTime fromDate = dataClusterViewController_->fromDateValue();
  const QDateTime toDate = dataClusterViewController_->toDateValue();
  const double from = double(fromDate.toMSecsSinceEpoch()) / 1000.0;
  const double to = double(toDate.toMSecsSinceEpoch()) / 1000.0;
  // Equal dates are refused as well, since they enclose no time. The check comes before working_
  // is set, so the strip only has to be put back to idle and no request needs cancelling.
  if (!(from < to)) {
    dataClusterViewController_->refreshComplete();
    CXAlert::run({QStringLiteral("Illegal Date Range"), QStringLiteral("The \"from\" date must be less than the \"to\" date."),
                  {QStringLiteral("OK")}, true},
                 window());
    return;
  }
  fillSparseCheckbox_->setEnabled(false);
  QStringList tables;
  for (const QVariantMap& row : infoTableArray_) tables.append(row.value(QStringLiteral("tableName")).toString());
  if (tables.isEmpty()) {
    resetCustodian();
    fillSparseCheckbox_->setEnabled(true);
    dataClusterViewController_->returnKeyPressed(this);
    return;
  }
  setWorkingLook(true);
  // The clock starts before the figures are read, so the time shown with the row count covers both
  // reads.
  acquireTimeStart_.start();
  working_ = true;
  // The figures first, the rows once they are in: a long range's figures come long before.
  statisticsFrom_ = from;
  statisticsTo_ = to;
  // Figures of the former range would otherwise take precedence in updateInfoTableForProperty
  // until the new ones are in.
  rangeSummaries_.clear();
  // The second step is passed along as a function to run after the figures. It holds copies of the
  // range and the tables, so later changes to the pickers or the property list do not alter a
  // fetch already under way.
  readStatistics([this, from, to, tables] {
    request_.fetch(agent_, from, to, tables, false,
                   [this](const DBOperationResult& result) { doValidDataSource(result); });
  });
}

// Does nothing when idle. A fetch has two stages and the running one is not known here, so both
// requests are cancelled. The rows of the previous fetch stay in validDataSource_.
void DataCustodianViewController::cancel() {
  if (!working_) return;
  request_.cancel();
  statisticsRequest_.cancel();
  setWorkingLook(false);
  working_ = false;
}

void DataCustodianViewController::setWorkingLook(bool working) {
  if (!view_) return;
  progressIndicator_->setVisible(working);
  countField_->setVisible(!working);
  fillSparseCheckbox_->setEnabled(!working);
  // Export is only switched off here. doValidDataSource switches it on again once there are rows
  // to write.
  if (working) exportButton_->setEnabled(false);
}

void DataCustodianViewController::doValidDataSource(const DBOperationResult& result) {
  // The working state ends before any branch below, so the strip is already idle when an error
  // alert comes up.
  working_ = false;
  setWorkingLook(false);
  dataClusterViewController_->refreshComplete();
  // Stored before the models are reset, because they read their rows from here as soon as they
  // are.
  validDataSource_ = result;
  if (result.isEmpty()) {
    countField_->setText(QStringLiteral("None."));
    gridModel_->reset();
    return;
  }
  if (result.isError()) {
    CXAlert::run({QStringLiteral("Database Access Error"),
                  QStringLiteral("There was an error %1 while retreiving data from the database. The description was: \"%2\"")
                      .arg(result.error().returnCode)
                      .arg(result.error().returnMessage),
                  {QStringLiteral("OK")}, false},
                 window());
    countField_->setText(QString());
    // An error result holds no rows, so it is dropped; the grid then counts zero rows and the
    // export has nothing to start from.
    validDataSource_.reset();
    gridModel_->reset();
    return;
  }
  // Brings the columns in line with the result without disturbing their order: tables it lacks go,
  // and new ones are added at the end. A grid of A, B, C and a result with C, A, D give A, C, D.
  // The model is reset after both steps, so no view sees a column without cells.
  gridTables_.erase(std::remove_if(gridTables_.begin(), gridTables_.end(),
                                   [&](const QString& table) { return !result.contains(table); }),
                    gridTables_.end());
  hasTimeColumn_ = true;
  for (const QString& table : result.tableNames()) {
    if (!gridTables_.contains(table)) gridTables_.append(table);
  }
  gridModel_->reset();
  for (const QString& table : result.tableNames()) updateInfoTableForProperty(table);
  applyColumnWidths();
  // The extent shown is rounded outward to whole milliseconds, the first time down and the last
  // up, so that it encloses the rows: 1.2345 s gives 1234 ms as a start and 1235 ms as an end.
  if (!result.time().isEmpty()) {
    exportButton_->setEnabled(true);
    hideMessage();
    // All Time's pickers show the rows read, not the year 100 and 4001.
    dataClusterViewController_->showExtent(
        QDateTime::fromMSecsSinceEpoch(qint64(std::floor(result.time().first() * 1000.0))),
        QDateTime::fromMSecsSinceEpoch(qint64(std::ceil(result.time().last() * 1000.0))));
  } else {
    exportButton_->setEnabled(false);
    showMessage(QStringLiteral("No Data Available For Date Range"));
  }
  const double elapsed = double(acquireTimeStart_.isValid() ? acquireTimeStart_.nsecsElapsed() : 0) / 1e9;
  countField_->setText(QStringLiteral("%1 rows fetched in %2").arg(result.time().size()).arg(elapsedTimeText(elapsed)));
}

// Call this after the grid model has been reset, since the header learns of new columns from the
// reset. Widths set by hand are replaced.
void DataCustodianViewController::applyColumnWidths() {
  if (!tableView_ || !hasTimeColumn_) return;
  tableView_->setColumnWidth(0, kTimeColumnWidth);
  // A property's column is wide enough for its name ("Outdoor Temperature") to be read whole.
  const QHeaderView* header = tableView_->horizontalHeader();
  const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + kHeaderPadding;
  // With a header margin of 4 the margins come to 2 * 4 + 8 = 16 pixels: a title 150 pixels wide
  // gets a column of 166, while one of 60 stays at the minimum of 125.
  for (int column = 1; column <= gridTables_.size(); ++column) {
    const QString title = gridModel_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    tableView_->setColumnWidth(column,
                               std::max(kTableColumnWidth, header->fontMetrics().horizontalAdvance(title) + margins));
  }
}

// Reads the figures for the range that refresh() noted, not for what the pickers show now, so a
// read after an edit matches the rows on screen. refresh() passes the row fetch as afterFigures;
// an edit passes nothing.
void DataCustodianViewController::readStatistics(std::function<void()> afterFigures) {
  QStringList tables;
  for (const QVariantMap& row : std::as_const(infoTableArray_))
    tables.append(row.value(QStringLiteral("tableName")).toString());
  statisticsRequest_.fetch(
      agent_, statisticsFrom_, statisticsTo_, tables,
      [this](const StoredStatisticsRequest::Summaries& summaries) { statisticsArrived(summaries); },
      std::move(afterFigures));
}

void DataCustodianViewController::statisticsArrived(const StoredStatisticsRequest::Summaries& summaries) {
  // The whole set is replaced before any row is updated, because updateInfoTableForProperty looks
  // the figures up here.
  rangeSummaries_ = summaries;
  for (auto sum = summaries.constBegin(); sum != summaries.constEnd(); ++sum) updateInfoTableForProperty(sum.key());
}

void DataCustodianViewController::updateInfoTableForProperty(const QString& table) {
  CXProperty* probe = probeFor(table);
  ReadingStatistics statistics;
  // The summary read from the database comes first. Failing that, the figures are worked out from
  // the fetched cells, and with neither the row keeps what it shows.
  if (const auto sum = rangeSummaries_.constFind(table); sum != rangeSummaries_.constEnd())
    statistics = ReadingStatistics::of(sum.value(), probe, !probe || probe->isStringProperty());
  else if (validDataSource_ && validDataSource_->contains(table))
    // The table could not be summed up, or an edit is being summed up again.
    statistics = ReadingStatistics::of(validDataSource_->elements(table), probe);
  else
    return;
  for (QVariantMap& row : infoTableArray_) {
    if (row.value(QStringLiteral("tableName")).toString() != table) continue;
    // Without a lowest value there are no numbers to label, so the unit shows a dash. The number
    // of points is shown in either case.
    const bool numbers = statistics.minimum.has_value();
    row.insert(QStringLiteral("unit"), numbers ? statistics.unitText() : QStringLiteral("-"));
    row.insert(QStringLiteral("minimum"), ReadingStatistics::numberText(statistics.minimum));
    row.insert(QStringLiteral("maximum"), ReadingStatistics::numberText(statistics.maximum));
    row.insert(QStringLiteral("average"), ReadingStatistics::numberText(statistics.average));
    row.insert(QStringLiteral("points"), statistics.points);
    break;
  }
  if (infoModel_) infoModel_->reset();
}

// Resets what is shown around the grid and leaves the property lists and the fetched rows alone.
void DataCustodianViewController::resetCustodian() {
  if (!view_) return;
  countField_->setText(QString());
  exportButton_->setEnabled(false);
  showMessage(QStringLiteral("No Properties Available to Fetch"));
}

void DataCustodianViewController::showMessage(const QString& message) {
  // The text is kept even when there is no view to show it on, so overlayMessage() answers the
  // same either way.
  overlayMessage_ = message;
  if (messageViewController_ && tableView_) messageViewController_->centerOnView(*tableView_->viewport(), message);
}

void DataCustodianViewController::hideMessage() {
  overlayMessage_.clear();
  if (messageViewController_) messageViewController_->view()->hide();
}

QString DataCustodianViewController::overlayMessage() const { return overlayMessage_; }

// Spells out a duration and leaves out hours and minutes that are zero. 3725.5 gives 1 hour, (3725
// / 60) % 60 = 2 minutes and 3725 % 60 = 5 seconds: "1 hour, 2 minutes, 5.50 seconds". Negative
// input counts as zero and gives "0.00 seconds".
QString DataCustodianViewController::elapsedTimeText(double seconds) {
  const double d = std::max(0.0, seconds);
  const quint64 whole = quint64(d);
  // Cut off, not rounded, so the value cannot reach 100: 59.999 reads "59.99 seconds", never
  // "59.100".
  const int hundredths = int((d - double(whole)) * 100.0);
  QString text;
  if (whole >= 3600)
    text += (whole < 7200 ? QStringLiteral("%1 hour, ") : QStringLiteral("%1 hours, ")).arg(whole / 3600);
  const quint64 minutes = (whole / 60) % 60;
  if (minutes != 0) text += (minutes == 1 ? QStringLiteral("%1 minute, ") : QStringLiteral("%1 minutes, ")).arg(minutes);
  const quint64 s = whole % 60;
  // The singular is for exactly one second: 61.0 ends in "1 second", while 1.5 reads "1.50
  // seconds".
  if (s == 1 && hundredths == 0)
    text += QStringLiteral("1 second");
  else
    text += QString::asprintf("%llu.%02d seconds", static_cast<unsigned long long>(s), hundredths);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Cells

int DataCustodianViewController::gridRowCount() const {
  // No result, an error or a missing time column all count as an empty grid; otherwise the time
  // list sets the number of rows, whatever the length of the other columns.
  if (!validDataSource_ || !hasTimeColumn_ || validDataSource_->isError()) return 0;
  return int(validDataSource_->time().size());
}

// Rounds to the nearest second, as edits and deletions do for the time they look up: 12.6 is shown
// and addressed as 13. Date and time follow the user's locale and time zone, in the export too.
QString DataCustodianViewController::timeText(double seconds) {
  const QDateTime date = QDateTime::fromSecsSinceEpoch(qint64(std::llround(seconds))).toLocalTime();
  return QLocale().toString(date.date(), QLocale::ShortFormat) + QLatin1Char(' ') + QVDate::localizedTime(date);
}

// Turns a cell into text for the grid and the export alike. An element may be plain text, a bare
// number as fetched, or a whole property, which is what setObjectValue leaves behind after an
// edit.
QString DataCustodianViewController::elementText(const QString& table, const DBElement& element) const {
  if (element.isText()) return element.text();
  if (element.isValue()) {
    CXProperty* probe = probeFor(table);
    if (probe && probe->isStringProperty()) return element.stringValue();
    // A row that holds no reading is an empty cell, here and in the export.
    if (std::isnan(element.value())) return QString();
    if (!probe) return QString::number(element.value());
    // The probe serves as a formatter for the whole column, so its value is just that of the last
    // cell drawn and means nothing between calls.
    probe->setValue(element.value(), QDateTime::fromSecsSinceEpoch(qint64(element.time())));
    return probe->unitStringValue();
  }
  const std::shared_ptr<CXProperty> property = element.property();
  if (!property || !property->isValid()) return QString();
  if (property->isStringProperty()) return property->stringValue();
  // An edited cell carries its own property with the unit it was typed in. If the column's unit
  // has changed since, the property is switched over when it is drawn, so it reads like the cells
  // around it.
  if (CXProperty* probe = probeFor(table); probe && property->unit() != probe->unit()) property->setUnit(probe->unit());
  return property->unitStringValue();
}

QString DataCustodianViewController::cellText(int column, int row) const {
  if (!validDataSource_ || row < 0 || row >= gridRowCount()) return {};
  if (column == 0) return timeText(validDataSource_->time().at(row));
  const QString table = gridTables_.value(column - 1);
  const DBColumn& elements = validDataSource_->elements(table);
  // A column may hold fewer cells than there are times; the rows past its end are drawn empty.
  if (row >= elements.size()) return {};
  return elementText(table, elements.at(row));
}

// The text in doing must read well after both "refused" and "while", as "deleting a reading" does.
// It goes into one arg() call together with the database's message, so a percent sign and digit
// within either is not taken for a placeholder.
void DataCustodianViewController::showDatabaseError(const DBResult& result, const QString& doing) {
  QVLog::log(QVLog::kError, QStringLiteral("The database refused %1: %2").arg(doing, result.returnMessage), kComponent);
  CXAlert::run({QStringLiteral("Database Access Error"),
                QStringLiteral("There was an error %1 while %2. The description was: \"%3\"")
                    .arg(result.returnCode)
                    .arg(doing, result.returnMessage),
                {QStringLiteral("OK")}, false},
               window());
}

// Stores one edited cell: an empty text deletes the reading, anything else updates or inserts it.
// The database comes first, and a refusal or an unreadable text leaves the fetched cells as they
// were. Other columns of the same row are not touched.
void DataCustodianViewController::setObjectValue(const QString& text, int column, int row) {
  if (!validDataSource_ || !agent_ || column < 1) return;
  const QString table = gridTables_.value(column - 1);
  DBColumn* cells = validDataSource_->mutableElements(table);
  DBManager* db = agent_->database();
  if (!cells || !db || row < 0 || row >= cells->size() || row >= validDataSource_->time().size()) return;
  CXProperty* live = agent_->propertyForKey(table);
  // A table name cannot be bound as a parameter and becomes part of the statement's text, so it
  // has to belong to a known property and pass the name check before it is quoted.
  if (!live || !DBManager::isValidTableName(table)) return;
  // Stored readings are addressed by whole seconds: a row time of 1000.6 is looked up as 1001.
  const qint64 t = qint64(std::llround(validDataSource_->time().at(row)));
  const QString quoted = DBManager::quotedIdentifier(table);
  const bool fill = fillSparseCheckbox_ && fillSparseCheckbox_->isChecked();
  int lastChanged = row;

  if (text.isEmpty()) {
    const DBResult answer =
        db->executeSQL(QStringLiteral("DELETE FROM %1 WHERE time = ?1;").arg(quoted), agent_->properties(), {t});
    if (!answer.isOK()) {
      showDatabaseError(answer, QStringLiteral("deleting a reading"));
      gridModel_->rowsChanged(row, row);
      return;
    }
    cells->set(row, DBElement());
    // The emptied cell and the empty ones right below it take the value above, in the grid alone;
    // the database sees just the one DELETE. With 5, 7, empty, 9, deleting the 7 gives 5, 5, 5, 9.
    // In row 0 there is nothing above, so the run stays empty.
    if (fill) {
      for (qsizetype i = row; i < cells->size() && cells->at(i).isEmptyText(); ++i) {
        cells->set(i, i == 0 ? DBElement() : cells->at(i - 1));
        lastChanged = int(i);
      }
    }
  } else {
    QVariant stored;
    DBElement cell;
    const QDateTime when = QDateTime::fromSecsSinceEpoch(t);
    if (live->isStringProperty()) {
      stored = text;
      std::shared_ptr<CXProperty> property = CXProperty::initWithString(text);
      property->setTime(when);
      cell = DBElement::fromProperty(std::move(property));
    } else {
      // The text is read on a copy, so typing into the grid never changes the live property. The
      // copy has no offset and takes the probe's unit, the one the user sees in the column.
      std::shared_ptr<CXProperty> copy = live->copy();
      copy->setOffset(0.0);
      CXProperty* probe = probeFor(table);
      const QString unitName = (probe ? probe->unit() : live->unit()).remove(QLatin1Char(' '));
      copy->setUnit(probe ? probe->unit() : live->unit());
      // A text that is no value in this unit is logged, cut to 40 characters, and dropped; the
      // redraw brings back the former content.
      if (!copy->initWithStringValueForUnit(unitName, text)) {
        QVLog::log(QVLog::kWarning, QStringLiteral("\"%1\" is no value for %2: nothing stored").arg(text.left(40), table),
                   kComponent);
        gridModel_->rowsChanged(row, row);
        return;
      }
      copy->setTime(when);
      // A number goes into a column of numbers as itself: SQLite would read some shortest texts
      // back as the neighbouring number.
      if (db->valueColumnTakesNumbers(table) && std::isfinite(copy->value()))
        stored = copy->value();
      else
        stored = copy->defaultUnitStringValue();
      cell = DBElement::fromProperty(std::move(copy));
    }
    DBResult answer = db->executeSQL(QStringLiteral("UPDATE %1 SET value = ?1 WHERE time = ?2;").arg(quoted),
                                     agent_->properties(), {stored, t});
    // An empty cell has no row in its table, so the UPDATE changes nothing and an INSERT follows.
    // The count belongs to the latest statement and must be read before another one runs. The two
    // statements bind in opposite order: value and time, then time and value.
    if (answer.isOK() && db->numberOfRowsAffected() == 0)
      answer = db->executeSQL(QStringLiteral("INSERT INTO %1 (time, value) VALUES (?1, ?2);").arg(quoted),
                              agent_->properties(), {t, stored});
    if (!answer.isOK()) {
      showDatabaseError(answer, QStringLiteral("storing a reading"));
      gridModel_->rowsChanged(row, row);
      return;
    }
    cells->set(row, cell);
    // Carries the new value down to the next filled cell, on screen only: in 5, empty, empty, 9,
    // typing 6 over the 5 gives 6, 6, 6, 9, yet a single reading is stored.
    if (fill) {
      for (qsizetype i = row + 1; i < cells->size() && cells->at(i).isEmptyText(); ++i) {
        cells->set(i, cell);
        lastChanged = int(i);
      }
    }
  }
  // The figures of the stored table are read again; meanwhile the edited cells give them.
  rangeSummaries_.remove(table);
  updateInfoTableForProperty(table);
  // No row fetch follows and working_ stays false, so the strip remains idle during this read.
  readStatistics();
  gridModel_->rowsChanged(row, lastChanged);
}

void DataCustodianViewController::deleteRows(const QList<int>& rows) {
  if (rows.isEmpty()) return;
  // Over the limit nothing is deleted, not even the first ten rows.
  if (rows.size() > kMostRowsDeleted) {
    CXAlert::run({QStringLiteral("Too Many Rows Selected"),
                  QStringLiteral("You may only delete up to %1 rows at a time.").arg(kMostRowsDeleted),
                  {QStringLiteral("OK")}, true},
                 window());
    return;
  }
  DBManager* db = agent_ ? agent_->database() : nullptr;
  if (db && validDataSource_ && hasTimeColumn_) {
    // A refusal does not stop the loop: the remaining deletions still run, and the first error
    // alone is kept, so one alert appears rather than one for each statement.
    std::optional<DBResult> refused;
    for (int row : rows) {
      if (row < 0 || row >= validDataSource_->time().size()) continue;
      const qint64 t = qint64(std::llround(validDataSource_->time().at(row)));
      for (const QString& table : std::as_const(gridTables_)) {
        // Skips a column whose property the agent no longer has, or whose name may not go into a
        // statement.
        if (!agent_->propertyForKey(table) || !DBManager::isValidTableName(table)) continue;
        const DBResult answer =
            db->executeSQL(QStringLiteral("DELETE FROM %1 WHERE time = ?1;").arg(DBManager::quotedIdentifier(table)),
                           agent_->properties(), {t});
        if (!answer.isOK() && !refused) refused = answer;
      }
    }
    if (refused) showDatabaseError(*refused, QStringLiteral("deleting readings"));
  }
  // The selection is by row number, and after the new fetch the same numbers would mean other
  // readings.
  if (tableView_) tableView_->clearSelection();
  refresh();
}

// ---------------------------------------------------------------------------------------------
// Export

void DataCustodianViewController::setExportPanelRunner(ExportPanelRunner runner) { exportPanelRunner() = std::move(runner); }

// Proposes the first folder that exists: the site file's, then the documents folder, then home. A
// site file whose folder has since been removed is passed over in this way.
QString DataCustodianViewController::exportFolder() const {
  QStringList folders;
  if (const QString site = siteFile_ ? siteFile_() : QString(); !site.isEmpty()) folders << QFileInfo(site).path();
  folders << QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) << QDir::homePath();
  for (const QString& folder : folders)
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return QDir::cleanPath(folder);
  return QDir::homePath();
}

QString DataCustodianViewController::proposedExportName() const {
  const auto text = [](const QDateTime& date) {
    const QDateTime local = date.toLocalTime();
    return QLocale().toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') + QVDate::localizedTime(local);
  };
  // An unbounded end (All Time) is named by the rows read, as its picker shows them.
  QDateTime from = dataClusterViewController_->fromDateValue();
  QDateTime to = dataClusterViewController_->toDateValue();
  // An open end can be replaced only if there are rows to take a time from. The two ends are
  // tested separately, so a date the user has set stays in the name.
  if (validDataSource_ && !validDataSource_->isError() && !validDataSource_->time().isEmpty()) {
    if (from <= DataClusterViewController::distantPast())
      from = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(validDataSource_->time().first() * 1000.0)));
    if (to >= DataClusterViewController::distantFuture())
      to = QDateTime::fromMSecsSinceEpoch(qint64(std::ceil(validDataSource_->time().last() * 1000.0)));
  }
  QString name = QStringLiteral("Cirrolux Export From %1 To %2.csv").arg(text(from), text(to));
  // Short dates and times often contain slashes and colons, which would be read as folders or
  // refused in a file name: 3/4/24 10:30 becomes 3-4-24 10-30.
  name.replace(QLatin1Char('/'), QLatin1Char('-'));
  name.replace(QLatin1Char(':'), QLatin1Char('-'));
  return name;
}

void DataCustodianViewController::exportData() {
  if (!validDataSource_ || validDataSource_->isError() || validDataSource_->time().isEmpty()) return;
  std::optional<ExportChoice> choice;
  // A replacement runner gets the proposed name and the two options but no folder; the built-in
  // panel needs the folder as well.
  if (exportPanelRunner())
    choice = exportPanelRunner()(proposedExportName(), includeHeaders_, openWhenDone_);
  else
    choice = runExportPanel(window(), exportFolder(), proposedExportName(), includeHeaders_, openWhenDone_);
  if (!choice) return;
  // The options are kept as soon as the panel is confirmed, even if the writing then fails, and
  // they go into the archive.
  includeHeaders_ = choice->includeHeaders;
  openWhenDone_ = choice->openWhenDone;
  // The write comes first in the condition, so a file that could not be written is never opened.
  if (writeCSV(choice->path) && openWhenDone_) CXDesktopServices::openURL(QUrl::fromLocalFile(choice->path));
}

bool DataCustodianViewController::writeCSV(const QString& path) {
  const auto failed = [this] {
    CXAlert::run({QStringLiteral("File write error"),
                  QStringLiteral("The file could not be opened for writing."),
                  {QStringLiteral("OK")},
                  false},
                 window());
    return false;
  };
  if (!validDataSource_ || validDataSource_->isError()) return false;
  // Written beside and put at the name whole: a file or a link there is replaced, never
  // written through.
  const bool written = PathReplacement::writeFile(path, [&](const QString& beside) {
    QFile file(beside);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QList<double>& times = validDataSource_->time();
    QByteArray chunk;
    // Lines gather in memory and go to the file once 1 << 20 = 1,048,576 bytes are reached, so a
    // long export does not write row by row. A write that takes fewer bytes than given counts as a
    // failure and ends the loop.
    const auto flush = [&](bool force) {
      if (!force && chunk.size() < (1 << 20)) return true;
      const bool written = file.write(chunk) == chunk.size();
      chunk.clear();
      return written;
    };
    bool ok = true;
    if (includeHeaders_) {
      QStringList fields{
          quotedField(DBManager::nameForTable(kTimeColumn, agent_ ? agent_->properties() : CXPropertyList()))};
      for (const QString& table : std::as_const(gridTables_))
        fields.append(quotedField(DBManager::nameForTable(table, agent_ ? agent_->properties() : CXPropertyList())));
      chunk += fields.join(QLatin1Char(',')).toUtf8() + '\n';
    }
    // The columns are looked up once instead of for each cell. The pointers lead into
    // validDataSource_, which must therefore not change while the rows are written.
    QList<const DBColumn*> columns;
    for (const QString& table : std::as_const(gridTables_)) columns.append(&validDataSource_->elements(table));
    for (qsizetype row = 0; row < times.size() && ok; ++row) {
      QString line = quotedField(timeText(times.at(row)));
      for (qsizetype c = 0; c < columns.size(); ++c) {
        const DBColumn& cells = *columns.at(c);
        line += QLatin1Char(',');
        // A column that ends early still gets an empty quoted field, so all lines have the same
        // number of fields: three properties give four, with the time.
        line += quotedField(row < cells.size() ? elementText(gridTables_.at(c), cells.at(row)) : QString());
      }
      chunk += line.toUtf8() + '\n';
      ok = flush(false);
    }
    // The last part is usually below the limit and has to be forced out. QFile has a buffer of its
    // own, so its flush belongs to the result too; a full disk may show up only there.
    if (ok) ok = flush(true);
    return ok && file.flush();
  });
  if (!written) return failed();
  return true;
}

void DataCustodianViewController::helpButtonAction() {
  CXDesktopServices::openURL(siteWindowHelpPage(QStringLiteral("id=custodian")));
}
