#include "NewIntroWindowController.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include "CXTableView.h"

namespace {

// The document icon of the list: a sheet with a small gauge.
QPixmap documentIcon() {
  QPixmap pixmap(48, 48);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor(120, 120, 130));
  painter.setBrush(QColor(250, 250, 252));
  painter.drawRoundedRect(QRectF(8, 3, 32, 42), 3, 3);
  painter.setBrush(QColor(66, 72, 237));
  painter.setPen(Qt::NoPen);
  painter.drawPie(QRectF(13, 14, 22, 22), 0, 180 * 16);
  painter.setPen(QPen(Qt::white, 2));
  painter.drawLine(QPointF(24, 25), QPointF(31, 18));
  return pixmap;
}

}  // namespace

NewIntroWindowController::NewIntroWindowController(const QStringList& recentDocuments, Actions actions)
    : recentDocuments_(recentDocuments), actions_(std::move(actions)) {
  window_ = std::make_unique<QDialog>();
  window_->setObjectName(QStringLiteral("NewIntroWindow"));
  window_->setWindowTitle(tr("Welcome to Cirrolux"));
  window_->setWindowModality(Qt::ApplicationModal);

  auto* layout = new QHBoxLayout(window_.get());
  auto* left = new QVBoxLayout;
  auto* title = new QLabel(tr("Welcome to Cirrolux"));
  QFont big = title->font();
  big.setPointSize(big.pointSize() + 8);
  big.setBold(true);
  title->setFont(big);
  versionField_ = new QLabel(versionText());
  versionField_->setObjectName(QStringLiteral("versionField"));
  auto* newButton = new QPushButton(tr("Create a New Site..."));
  auto* openOtherButton = new QPushButton(tr("Open Another Site..."));
  auto* guideButton = new QPushButton(tr("Read the User Guide"));
  newButton->setObjectName(QStringLiteral("newButton"));
  openOtherButton->setObjectName(QStringLiteral("openOtherButton"));
  guideButton->setObjectName(QStringLiteral("guideButton"));
  left->addWidget(title);
  left->addWidget(versionField_);
  left->addSpacing(16);
  left->addWidget(newButton);
  left->addWidget(openOtherButton);
  left->addWidget(guideButton);
  left->addStretch();
  layout->addLayout(left);

  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(tr("Recent sites:")));
  fileTable_ = new CXTableView;
  fileTable_->setObjectName(QStringLiteral("fileTable"));
  model_ = new QStandardItemModel(fileTable_);
  const QPixmap icon = documentIcon();
  for (const QString& path : recentDocuments_) {
    auto* item = new QStandardItem(displayNameForPath(path));
    item->setData(QIcon(icon), Qt::DecorationRole);
    item->setData(QStringLiteral("Site Document"), NewDocumentViewCell::kSubtitleRole);
    item->setToolTip(path);
    model_->appendRow(item);
  }
  fileTable_->setModel(model_);
  fileTable_->setMinimumWidth(300);
  right->addWidget(fileTable_, 1);
  auto* buttons = new QHBoxLayout;
  auto* cancel = new QPushButton(tr("Cancel"));
  cancel->setObjectName(QStringLiteral("cancelButton"));
  openButton_ = new QPushButton(tr("Open"));
  openButton_->setObjectName(QStringLiteral("openButton"));
  openButton_->setDefault(true);
  openButton_->setEnabled(!recentDocuments_.isEmpty());
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(openButton_);
  right->addLayout(buttons);
  layout->addLayout(right, 1);
  window_->resize(720, 420);

  connect(newButton, &QPushButton::clicked, this, &NewIntroWindowController::openNewDocument);
  connect(openOtherButton, &QPushButton::clicked, this, &NewIntroWindowController::openExistingFile);
  connect(guideButton, &QPushButton::clicked, this, &NewIntroWindowController::readTheUserGuide);
  connect(cancel, &QPushButton::clicked, this, &NewIntroWindowController::cancelButton);
  connect(openButton_, &QPushButton::clicked, this, &NewIntroWindowController::openSelectedFile);
  connect(fileTable_, &QAbstractItemView::doubleClicked, this, &NewIntroWindowController::doubleClick);
  connect(window_.get(), &QDialog::rejected, this, [this] {
    if (!ended_) cancelButton();
  });
  if (!recentDocuments_.isEmpty()) fileTable_->selectRow(0);
  window_->show();
}

NewIntroWindowController::~NewIntroWindowController() = default;

QString NewIntroWindowController::displayNameForPath(const QString& path) {
  return QFileInfo(path).completeBaseName();
}

QString NewIntroWindowController::versionText() {
  // The short version and the build number are one and the same number here: said once.
  return QStringLiteral("Version %1").arg(QCoreApplication::applicationVersion());
}

void NewIntroWindowController::endSheet() {
  if (ended_) return;
  ended_ = true;
  window_->hide();
  QTimer::singleShot(100, this, [this] {
    window_->close();
    emit ended();
  });
}

void NewIntroWindowController::openNewDocument() {
  endSheet();
  if (actions_.newDocument) actions_.newDocument();
}

void NewIntroWindowController::openExistingFile() {
  endSheet();
  if (actions_.openDocument) actions_.openDocument();
}

void NewIntroWindowController::openSelectedFile() {
  const QModelIndexList selected = fileTable_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  const QString path = recentDocuments_.value(selected.first().row());
  endSheet();
  if (actions_.openFile && !path.isEmpty()) actions_.openFile(path);
}

void NewIntroWindowController::doubleClick(const QModelIndex& index) {
  if (!index.isValid() || index.row() >= recentDocuments_.size()) return;
  const QString path = recentDocuments_.at(index.row());
  endSheet();
  if (actions_.openFile) actions_.openFile(path);
}

void NewIntroWindowController::readTheUserGuide() {
  if (actions_.readTheUserGuide) actions_.readTheUserGuide();
}

void NewIntroWindowController::cancelButton() {
  if (ended_) return;
  cancelled_ = true;
  endSheet();
}
