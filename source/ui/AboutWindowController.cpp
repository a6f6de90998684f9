#include "AboutWindowController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

#include "QVWrappingLabel.h"

namespace {

const QSize kAboutContentSize(360, 260);

}  // namespace

AboutWindow::AboutWindow(const QSize& contentSize, QWidget* parent) : QWidget(parent, Qt::Window) {
  QRect screen(0, 0, contentSize.width(), contentSize.height());
  if (QScreen* primary = QGuiApplication::primaryScreen()) screen = primary->geometry();
  setGeometry(centredRect(screen, contentSize));
}

QRect AboutWindow::centredRect(const QRect& screen, const QSize& size) {
  return QRect(screen.x() + (screen.width() - size.width()) / 2, screen.y() + (screen.height() - size.height()) / 2,
               size.width(), size.height());
}

void AboutWindow::closeEvent(QCloseEvent* event) {
  emit windowWillClose();
  QWidget::closeEvent(event);
}

AboutWindowController::AboutWindowController() {
  // The short version; the build number would follow it, but this program carries one number
  // for both, which is said once.
  versionString_ = QCoreApplication::applicationVersion();
  copyrightString_ = kCopyright;

  window_ = new AboutWindow(kAboutContentSize);
  window_->setObjectName(QStringLiteral("AboutWindow"));
  window_->setWindowTitle(QCoreApplication::translate("AboutWindowController", "About Cirrolux"));
  auto* layout = new QVBoxLayout(window_);
  auto* icon = new QLabel(window_);
  const QPixmap picture(QStringLiteral(":/ReportPage/Cirrolux.png"));
  if (!picture.isNull()) icon->setPixmap(picture.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  auto* name = new QLabel(QStringLiteral("Cirrolux"), window_);
  QFont big = name->font();
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  name->setFont(big);
  name->setAlignment(Qt::AlignCenter);
  layout->addWidget(name);
  versionTextField_ = new QLabel(window_);
  versionTextField_->setAlignment(Qt::AlignCenter);
  versionTextField_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(versionTextField_);
  copyrightTextField_ = new QVWrappingLabel(QString(), window_);
  copyrightTextField_->setAlignment(Qt::AlignCenter);
  layout->addWidget(copyrightTextField_);
  connect(window_, &AboutWindow::windowWillClose, this, [this] { windowWillClose(); });
}

AboutWindowController::~AboutWindowController() { delete window_.data(); }

std::unique_ptr<AboutWindowController> AboutWindowController::create() {
  auto controller = std::make_unique<AboutWindowController>();
  controller->showWindow();
  return controller;
}

void AboutWindowController::showWindow() {
  window_->show();
  window_->raise();
  versionTextField_->setText(QStringLiteral("Version %1").arg(versionString_));
  copyrightTextField_->setText(copyrightString_);
  showWindow_ = true;
}

void AboutWindowController::hideWindow() {
  window_->hide();
  showWindow_ = false;
}

void AboutWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeBool(QStringLiteral("showWindow"), showWindow_);
}

void AboutWindowController::initWithCoder(KeyedUnarchiver& coder) {
  if (coder.decodeBool(QStringLiteral("showWindow"))) showWindow();
}
