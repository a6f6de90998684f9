#include "NewDocumentWindowController.h"

#include <QButtonGroup>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "Agents/WeatherAgent.h"
#include "CXDocument.h"
#include "CXTableView.h"
#include "KeyedArchiver.h"
#include "QVWrappingLabel.h"

namespace {
// Room kept to the right of the longest name in the list.
constexpr int kTitleRoom = 12;
}  // namespace

// ---------------------------------------------------------------------------------------------
// NewDocumentViewController

NewDocumentViewController::NewDocumentViewController() = default;
NewDocumentViewController::~NewDocumentViewController() = default;

StationFamily NewDocumentViewController::familyOfClass(const QString& className) {
  StationFamily family{className, className, QString(), QString()};
  // The driver answers its class operations on an instance that is never set up.
  std::unique_ptr<Archivable> made(ClassRegistry::instance().create(className));
  if (auto* agent = dynamic_cast<WeatherAgent*>(made.get())) {
    family.agentName = agent->agentName();
    family.agentDescription = agent->agentDescription();
    family.agentImage = agent->agentImage();
  }
  return family;
}

QPixmap NewDocumentViewController::imageNamed(const QString& imageName, const QString& familyName) {
  QPixmap pixmap;
  if (!imageName.isEmpty()) {
    for (const QString& candidate : {QStringLiteral(":/stations/%1.png"), QStringLiteral(":/stations/%1.jpg")})
      if (pixmap.load(candidate.arg(imageName))) return pixmap;
  }
  // A console drawn in the family's initial, until the family's own picture is built in.
  pixmap = QPixmap(160, 160);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(70, 80, 96));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(14, 30, 132, 100), 14, 14);
  painter.setBrush(QColor(170, 200, 170));
  painter.drawRoundedRect(QRectF(30, 44, 100, 52), 6, 6);
  painter.setPen(QColor(40, 50, 40));
  QFont font = painter.font();
  font.setPixelSize(34);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRectF(30, 44, 100, 52), Qt::AlignCenter, familyName.left(1).toUpper());
  painter.setBrush(QColor(210, 210, 215));
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < 4; ++i) painter.drawEllipse(QRectF(38 + i * 24, 104, 14, 14));
  return pixmap;
}

void NewDocumentViewController::initWithStations(const QStringList& classNames) {
  for (const QString& name : classNames) stations_.append(familyOfClass(name));
  connect(this, &NewDocumentViewController::selectedAgentChanged, this, &NewDocumentViewController::refreshSelection);
  if (!stations_.isEmpty()) setSelectedAgent(stations_.first().agentName);
}

QStringList NewDocumentViewController::availableAgents() const {
  QStringList names;
  for (const StationFamily& family : stations_) names.append(family.agentName);
  return names;
}

void NewDocumentViewController::setSelectedAgent(const QString& name) {
  if (name == selectedAgent_) return;
  selectedAgent_ = name;
  emit selectedAgentChanged(name);
}

void NewDocumentViewController::refreshSelection() {
  // The last family of that name wins; names are unique in practice.
  for (const StationFamily& family : stations_) {
    if (family.agentName != selectedAgent_) continue;
    selectedClass_ = family.className;
    sourceImage_ = imageNamed(family.agentImage, family.agentName);
    sourceDescription_ = family.agentDescription;
  }
  if (imageLabel_) imageLabel_->setPixmap(sourceImage_);
  if (descriptionLabel_) descriptionLabel_->setText(sourceDescription_);
  if (list_ && !updatingList_) {
    const int row = int(availableAgents().indexOf(selectedAgent_));
    if (row >= 0) list_->selectRow(row);
  }
}

void NewDocumentViewController::setUseMetric(bool metric) {
  useMetric_ = metric;
  if (metricButton_ && metricButton_->isChecked() != metric) (metric ? metricButton_ : englishButton_)->setChecked(true);
}

QWidget* NewDocumentViewController::view() {
  if (!view_) buildViews();
  return view_.get();
}

QWidget* NewDocumentViewController::currentView() const { return view_ ? view_->currentWidget() : nullptr; }

void NewDocumentViewController::buildViews() {
  view_ = std::make_unique<QStackedWidget>();

  view1_ = new QWidget;
  auto* layout1 = new QVBoxLayout(view1_);
  auto* heading1 = new QLabel(tr("Choose the kind of weather station of the new site:"));
  layout1->addWidget(heading1);
  auto* row = new QHBoxLayout;
  list_ = new CXTableView;
  list_->setObjectName(QStringLiteral("stationList"));
  model_ = new QStandardItemModel(list_);
  for (const StationFamily& family : stations_) {
    auto* item = new QStandardItem(family.agentName);
    item->setToolTip(family.agentName);
    item->setData(QIcon(imageNamed(family.agentImage, family.agentName)), Qt::DecorationRole);
    model_->appendRow(item);
  }
  list_->setModel(model_);
  // Wide enough for the longest family name beside its picture: names are cut short only when
  // the user makes the window narrower than that.
  int longest = 0;
  const QFont titleFont = NewDocumentViewCell::titleFont(list_->font());
  for (const StationFamily& family : stations_)
    longest = std::max(longest, NewDocumentViewCell::titleSize(family.agentName, titleFont, list_).width());
  const int frame = 2 * list_->frameWidth() + list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  list_->setMinimumWidth(std::max(260, NewDocumentViewCell::kTitleLeft + longest + kTitleRoom + frame));
  row->addWidget(list_, 1);
  auto* detail = new QVBoxLayout;
  imageLabel_ = new QLabel;
  imageLabel_->setObjectName(QStringLiteral("sourceImage"));
  imageLabel_->setAlignment(Qt::AlignCenter);
  imageLabel_->setMinimumSize(170, 170);
  descriptionLabel_ = new QVWrappingLabel;
  descriptionLabel_->setObjectName(QStringLiteral("sourceDescription"));
  descriptionLabel_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  detail->addWidget(imageLabel_);
  detail->addWidget(descriptionLabel_, 1);
  row->addLayout(detail, 1);
  layout1->addLayout(row, 1);
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (!current.isValid()) return;
            updatingList_ = true;
            setSelectedAgent(model_->item(current.row())->text());
            updatingList_ = false;
          });

  view2_ = new QWidget;
  auto* layout2 = new QVBoxLayout(view2_);
  layout2->addWidget(new QLabel(tr("Show the new site's readings in:")));
  englishButton_ = new QRadioButton(tr("English units (°F, inHg, mph, inches)"));
  metricButton_ = new QRadioButton(tr("Metric units (°C, hPa, km/h, mm)"));
  englishButton_->setObjectName(QStringLiteral("englishUnits"));
  metricButton_->setObjectName(QStringLiteral("metricUnits"));
  auto* group = new QButtonGroup(view2_);
  group->addButton(englishButton_);
  group->addButton(metricButton_);
  (useMetric_ ? metricButton_ : englishButton_)->setChecked(true);
  connect(metricButton_, &QRadioButton::toggled, this, [this](bool on) { useMetric_ = on; });
  layout2->addWidget(englishButton_);
  layout2->addWidget(metricButton_);
  layout2->addStretch();

  view_->addWidget(view1_);
  view_->addWidget(view2_);
  view_->setCurrentWidget(view1_);
  refreshSelection();
}

int NewDocumentViewController::nextButtonAction() {
  view();
  if (view_->currentWidget() == view1_) {
    view_->setCurrentWidget(view2_);
    return -1;
  }
  emit finished(1);
  return 1;
}

int NewDocumentViewController::prevButtonAction() {
  view();
  if (view_->currentWidget() == view2_) {
    view_->setCurrentWidget(view1_);
    return -1;
  }
  emit finished(0);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// NewDocumentWindowController

NewDocumentWindowController::NewDocumentWindowController() = default;

NewDocumentWindowController::~NewDocumentWindowController() {
  // The chooser's view belongs to the window's layout; take it out before either goes.
  if (window_ && viewController_ && viewController_->view()) viewController_->view()->setParent(nullptr);
  window_.reset();
}

void NewDocumentWindowController::initWithStations(const QStringList& classNames, CXDocument* sender) {
  sender_ = sender;
  viewController_ = std::make_unique<NewDocumentViewController>();
  viewController_->initWithStations(classNames);

  window_ = std::make_unique<QDialog>();
  window_->setWindowTitle(tr("New Site"));
  window_->setWindowModality(Qt::ApplicationModal);
  window_->setObjectName(QStringLiteral("NewDocumentWindow"));
  auto* layout = new QVBoxLayout(window_.get());
  layout->addWidget(viewController_->view(), 1);
  auto* buttons = new QHBoxLayout;
  previousButton_ = new QPushButton(tr("Previous"));
  nextButton_ = new QPushButton(tr("Next"));
  nextButton_->setDefault(true);
  buttons->addWidget(previousButton_);
  buttons->addStretch();
  buttons->addWidget(nextButton_);
  layout->addLayout(buttons);
  window_->resize(640, 420);

  connect(nextButton_, &QPushButton::clicked, this, [this] { viewController_->nextButtonAction(); });
  connect(previousButton_, &QPushButton::clicked, this, [this] { viewController_->prevButtonAction(); });
  connect(viewController_.get(), &NewDocumentViewController::finished, this, &NewDocumentWindowController::sheetDidEnd);
  // Closing the window by its title bar backs out like Previous on the first step.
  connect(window_.get(), &QDialog::rejected, this, [this] {
    if (!ended_) sheetDidEnd(0);
  });
  window_->show();
}

void NewDocumentWindowController::closeWindow() {
  ended_ = true;
  if (window_) window_->hide();
}

void NewDocumentWindowController::sheetDidEnd(int returnCode) {
  if (ended_) return;
  ended_ = true;
  window_->hide();
  QPointer<CXDocument> document = sender_;
  QTimer::singleShot(100, document, [document, returnCode] {
    if (!document) return;
    if (returnCode != 0)
      document->runModalSavePanel();
    else
      document->close();
  });
}
