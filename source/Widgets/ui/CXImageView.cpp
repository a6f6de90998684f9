/*
 * Shows a softened background picture and remembers its address, which is what the archive stores.
 * Pictures come from built-in resources or local files; readBackgroundImage() is the one reader
 * for both and filteredImage() the one filter. Menu choices read and show at once, while
 * loadBackgroundImage(), used after unarchiving, moves the work for local files to a pool thread.
 * backgroundImageURL_ also decides whether a late result from that thread may still be shown.
 */
#include "CXImageView.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QMenu>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>
#include <memory>
#include <mutex>

#include "KeyedArchiver.h"
#include "NamedFile.h"
#include "QVLog.h"
#include "QVView.h"
#include "QuorvaneViewAdditions.h"

// Decoding stops at this many megabytes, whatever a picture file claims its size to be.
constexpr int kImageAllocationLimitMB = 256;

// The pictures live in this static library; their resource table needs a call to be linked in.
static void initResources() {
  // Callers include the pool thread that reads pictures, so the setup must run once across
  // threads. The function stands outside any namespace because Q_INIT_RESOURCE does not work
  // inside one.
  static std::once_flag once;
  std::call_once(once, [] {
    Q_INIT_RESOURCE(CirroluxBackgrounds);
    // Qt takes a limit of 0 as no limit at all, so one is set then; a positive limit already in
    // force is kept.
    if (QImageReader::allocationLimit() <= 0) QImageReader::setAllocationLimit(kImageAllocationLimitMB);
  });
}

namespace {

const QString kBuiltInRoot = QStringLiteral(":/Backgrounds");
const QString kSystemBackgrounds = QStringLiteral("/usr/share/backgrounds");
// Far above any photograph a window shows; a picture file larger than this is not read.
constexpr qint64 kPictureFileLimit = 64 * 1024 * 1024;

CXImageView::FileChooser& fileChooser() {
  static CXImageView::FileChooser chooser;
  return chooser;
}

QString chooseWithDialog(QWidget* parent, const QString& folder, const QList<QUrl>& places) {
  QFileDialog dialog(parent, QStringLiteral("Select Background Image"), folder);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({QStringLiteral("Images (*.jpg *.jpeg *.png *.bmp *.gif *.tif *.tiff *.webp)"),
                         QStringLiteral("All Files (*)")});
  // The extra places follow the sidebar entries the dialog already has, rather than replacing
  // them.
  if (!places.isEmpty()) dialog.setSidebarUrls(dialog.sidebarUrls() + places);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

void logRefusal(const QString& message) { QVLog::log(QVLog::kWarning, message, "CXImageView"); }

}  // namespace

CXImageView::CXImageView(QWidget* parent) : QVImageView(parent) {
  // The resources must be registered before the default picture, which is one of them, can be
  // read.
  initResources();
  defaultBackground();
}

CXImageView::~CXImageView() = default;

QUrl CXImageView::defaultBackgroundURL() { return QUrl(QStringLiteral("qrc:/Backgrounds/Default.jpg")); }

QStringList CXImageView::galleryPictures(const QString& gallery) {
  initResources();
  QStringList names;
  const QFileInfoList files =
      QDir(kBuiltInRoot + u'/' + gallery).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
  // Prepending turns the name order round: files A, B, C are listed as C, B, A. Only the last
  // suffix is dropped, and galleryPictureURL() puts ".jpg" back, so the names must stay as they
  // are here.
  for (const QFileInfo& file : files) names.prepend(file.completeBaseName());
  return names;
}

QUrl CXImageView::galleryPictureURL(const QString& gallery, const QString& name) {
  return QUrl(QStringLiteral("qrc:/Backgrounds/%1/%2.jpg").arg(gallery, name));
}

// Answers a null image after logging why, for any address it refuses or cannot decode. It touches
// no widget or member, which lets loadBackgroundImage() call it from a pool thread.
QImage CXImageView::readBackgroundImage(const QUrl& url) {
  initResources();
  QString path;
  if (url.scheme() == QStringLiteral("qrc")) {
    // Qt's file classes know resources by a ":" path, so "qrc:/Backgrounds/Default.jpg" becomes
    // ":/Backgrounds/Default.jpg".
    path = u':' + url.path();
  } else if (url.isLocalFile()) {
    path = url.toLocalFile();
    // A file address can hold a relative path, which would depend on the process's working
    // directory.
    if (QFileInfo(path).isRelative()) {
      logRefusal(QStringLiteral("Background picture %1 is not an absolute path").arg(path));
      return {};
    }
  } else {
    logRefusal(QStringLiteral("Background pictures are read from local files only, not from %1")
                   .arg(url.toDisplayString(QUrl::RemoveUserInfo)));
    return {};
  }
  // A picture file is named by a document that may come from anyone: never through a link at
  // its end, never a pipe or a device (which would wait for a writer), within a bound.
  QByteArray bytes;
  if (url.isLocalFile()) {
    NamedFile::Read read = NamedFile::read(path, kPictureFileLimit);
    if (!read.bytes) {
      logRefusal(QStringLiteral("Cannot read background picture %1: %2").arg(path, read.why));
      return {};
    }
    bytes = std::move(*read.bytes);
  }
  // The buffer works on `bytes` without copying it, so `bytes` must be filled before this and
  // outlive the reader. The declaration order sees to that.
  QBuffer buffer(&bytes);
  QImageReader reader;
  if (url.isLocalFile()) {
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
  } else {
    reader.setFileName(path);
  }
  QImage image = reader.read();
  if (image.isNull())
    logRefusal(QStringLiteral("Cannot read background picture %1: %2").arg(path, reader.errorString()));
  return image;
}

// `isPath` tells a plain file path from an address in URL form. Addresses that are not local files
// come back unchanged, as do files with no built-in counterpart.
QUrl CXImageView::backgroundURLFromArchive(const QString& pathOrAddress, bool isPath) {
  initResources();
  const QUrl url = isPath ? QUrl::fromLocalFile(pathOrAddress) : QUrl(pathOrAddress);
  if (!url.isLocalFile()) return url;
  // An old document names a built-in picture by its path inside the application; the same
  // picture is a resource here.
  const QString path = QDir::fromNativeSeparators(url.toLocalFile());
  // The last "Backgrounds/" counts, so a folder of that name higher up does no harm.
  // "/Old/Backgrounds/App/Backgrounds/Birds/Robin.jpg" gives the tail
  // "Backgrounds/Birds/Robin.jpg" and, if that resource exists,
  // "qrc:/Backgrounds/Birds/Robin.jpg".
  const qsizetype at = path.lastIndexOf(QStringLiteral("Backgrounds/"));
  if (at >= 0) {
    const QString tail = path.mid(at);
    if (!tail.contains(QStringLiteral("..")) && QFileInfo::exists(QStringLiteral(":/") + tail)) return QUrl(QStringLiteral("qrc:/") + tail);
  }
  return url;
}

QImage CXImageView::filteredImage(const QImage& image) {
  if (image.isNull()) return image;
  // A slight blur, then half the colour saturation (brightness and contrast unchanged).
  QImage result = qvBlurred(image, 2.0);
  for (int y = 0; y < result.height(); ++y) {
    // The cast needs 32-bit pixels, so qvBlurred() has to go on answering an image in such a
    // format.
    auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < result.width(); ++x) {
      const QRgb p = line[x];
      const double r = qRed(p), g = qGreen(p), b = qBlue(p);
      // The weights add up to 1, so a grey pixel has its own value as luma and passes through
      // unchanged.
      const double luma = 0.2125 * r + 0.7154 * g + 0.0721 * b;
      // Moves a channel halfway to the luma: opaque (200, 100, 50) has luma 117.6 and becomes
      // (159, 109, 84). The upper bound is the pixel's alpha because a premultiplied colour may
      // not exceed it.
      auto mix = [&](double c) { return std::clamp(static_cast<int>(std::lround(luma + 0.5 * (c - luma))), 0, qAlpha(p)); };
      line[x] = qRgba(mix(r), mix(g), mix(b), qAlpha(p));
    }
  }
  return result;
}

// Filters whatever it is given, so an image that is already filtered must go to
// QVImageView::setImage() instead, or it would be blurred and paled twice.
void CXImageView::setImage(const QImage& image) { QVImageView::setImage(filteredImage(image)); }

// On failure the picture on show stays and the answer is false; callers use that to keep the
// recorded address in step with the picture.
bool CXImageView::showPictureAt(const QUrl& url) {
  const QImage image = readBackgroundImage(url);
  if (image.isNull()) return false;
  setImage(image);
  return true;
}

void CXImageView::defaultBackground() {
  const QUrl url = defaultBackgroundURL();
  if (showPictureAt(url)) backgroundImageURL_ = url;
}

void CXImageView::setGalleryBackground(const QString& gallery, const QAction* item) {
  if (!item) return;
  // The item's text is the file name without its suffix, as galleryPictures() listed it, so
  // changing the menu text would break the lookup.
  const QUrl url = galleryPictureURL(gallery, item->text());
  if (showPictureAt(url)) backgroundImageURL_ = url;
}

void CXImageView::setBirdsBackground(const QAction* item) { setGalleryBackground(QStringLiteral("Birds"), item); }
void CXImageView::setPlacesBackground(const QAction* item) { setGalleryBackground(QStringLiteral("Places"), item); }
void CXImageView::setSceneryBackground(const QAction* item) { setGalleryBackground(QStringLiteral("Scenery"), item); }

void CXImageView::setBackgroundFromDirectory(const QString& folder, const QList<QUrl>& places) {
  const FileChooser& chooser = fileChooser();
  // A chooser set by setFileChooser() stands in for the dialog. An empty answer means the user
  // cancelled, and nothing changes.
  const QString chosen = chooser ? chooser(this, folder, places) : chooseWithDialog(this, folder, places);
  if (chosen.isEmpty()) return;
  // The file itself, where the user chose a link to it: pictures are read without following one.
  const QFileInfo info(chosen);
  // canonicalFilePath() is empty for a file that does not exist; the absolute path then serves, as
  // readBackgroundImage() refuses relative ones.
  backgroundImageURL_ =
      QUrl::fromLocalFile(info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath());
  showPictureAt(backgroundImageURL_);
}

void CXImageView::setBackgroundFromFile() { setBackgroundFromDirectory(QString()); }

// Order matters: the dialog opens in the first folder found, so the system's backgrounds come
// before the user's pictures. Folders that do not exist are left out.
QList<QUrl> CXImageView::desktopPictureFolders() {
  QList<QUrl> folders;
  if (QFileInfo(kSystemBackgrounds).isDir()) folders.append(QUrl::fromLocalFile(kSystemBackgrounds));
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) folders.append(QUrl::fromLocalFile(pictures));
  return folders;
}

void CXImageView::setBackgroundFromDesktopPictures() {
  const QList<QUrl> folders = desktopPictureFolders();
  setBackgroundFromDirectory(folders.isEmpty() ? QString() : folders.first().toLocalFile(), folders);
}

void CXImageView::loadBackgroundImage() {
  if (backgroundImageURL_.isEmpty()) {
    // Also records the default's address once it is shown, so the next archive names it.
    defaultBackground();
    return;
  }
  setImageScaling(kScaleToCover);
  // Resources are read at once. Addresses of other kinds take this way too and are refused with a
  // log entry in readBackgroundImage().
  if (!backgroundImageURL_.isLocalFile()) {
    showPictureAt(backgroundImageURL_);
    return;
  }
  // A picture file is read and decoded on a helper thread, while the site's other windows are
  // read: the file may be slow to come or large to decode. It shows when it is done, unless
  // another picture was chosen meanwhile (or the view is gone, and its watcher with it).
  const QUrl url = backgroundImageURL_;
  // Shared because the pool's task is kept in a copyable std::function, while a QPromise can only
  // be moved.
  auto promise = std::make_shared<QPromise<QImage>>();
  // As a child of the view the watcher dies with it, and the handler can then no longer run. The
  // task itself holds just the promise and the address, so it may finish after the view is gone.
  auto* watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, url] {
    watcher->deleteLater();
    // The address is compared with the one asked for: if the user picked another picture during
    // the read, this result is dropped. A future that ended without a result must not be asked for
    // one.
    if (url != backgroundImageURL_ || watcher->future().resultCount() == 0) return;
    const QImage image = watcher->future().result();
    // Goes past CXImageView::setImage() because the pool thread has already applied the filter.
    if (!image.isNull()) QVImageView::setImage(image);
  });
  // Set after connecting, so that finished() cannot be missed.
  watcher->setFuture(promise->future());
  promise->start();
  QThreadPool::globalInstance()->start([promise, url] {
    // Reading, decoding and filtering all happen here, off the main thread; QImage, unlike
    // QPixmap, may be used there.
    promise->addResult(filteredImage(readBackgroundImage(url)));
    promise->finish();
  });
}

void CXImageView::setFileChooser(FileChooser chooser) { fileChooser() = std::move(chooser); }

// Builds a new menu at each call, owned by `target`; the submenus belong to it in turn. Object
// names are set so that the menus can be found by name.
QMenu* CXImageView::defaultMenu(CXImageView* target) {
  auto* menu = new QMenu(QStringLiteral("Cirrolux Window Contextual Menu"), target);
  menu->setObjectName(menu->title());
  auto* backgrounds = new QMenu(menu);
  backgrounds->setObjectName(QStringLiteral("Backgrounds"));
  menu->addAction(QStringLiteral("Backgrounds"))->setMenu(backgrounds);

  using Action = void (CXImageView::*)(const QAction*);
  // Ties each submenu title, which is also the resource folder's name, to the method that shows
  // its pictures.
  const std::pair<QString, Action> galleries[] = {
      {QStringLiteral("Birds"), &CXImageView::setBirdsBackground},
      {QStringLiteral("Places"), &CXImageView::setPlacesBackground},
      {QStringLiteral("Scenery"), &CXImageView::setSceneryBackground},
  };
  // Becomes null when the view is destroyed, so an item triggered after that does nothing.
  QPointer<CXImageView> view(target);
  for (const auto& [gallery, action] : galleries) {
    auto* pictures = new QMenu(backgrounds);
    pictures->setObjectName(gallery);
    for (const QString& name : galleryPictures(gallery)) {
      QAction* item = pictures->addAction(name);
      // `action = action` copies the structured binding, which a C++17 lambda cannot capture by
      // name. The copies are needed because the handler runs long after the loop.
      QObject::connect(item, &QAction::triggered, item, [view, item, action = action] {
        if (view) (view.data()->*action)(item);
      });
    }
    backgrounds->addAction(gallery)->setMenu(pictures);
  }
  backgrounds->addSeparator();
  // The outer lambda may capture by reference since it is used only within this function; the
  // inner one copies what it needs for a later click.
  auto add = [&](const QString& title, void (CXImageView::*action)()) {
    QAction* item = backgrounds->addAction(title);
    QObject::connect(item, &QAction::triggered, item, [view, action] {
      if (view) (view.data()->*action)();
    });
  };
  add(QStringLiteral("Default Background Image"), &CXImageView::defaultBackground);
  add(QStringLiteral("Browse Desktop Pictures..."), &CXImageView::setBackgroundFromDesktopPictures);
  add(QStringLiteral("Select Custom Background Image..."), &CXImageView::setBackgroundFromFile);
  return menu;
}

void CXImageView::contextMenuEvent(QContextMenuEvent* event) { qvPopUpContextMenu(defaultMenu(this), event); }

void CXImageView::encodeWithCoder(KeyedArchiver& coder) const {
  QVImageView::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("backgroundImageURL"), backgroundImageURL_.toString());
}

void CXImageView::initWithCoder(KeyedUnarchiver& coder) {
  QVImageView::initWithCoder(coder);
  // Two keys are understood: "backgroundImage" holds a file path, "backgroundImageURL" an address,
  // and the path wins when both are present. encodeWithCoder() writes only the address. With
  // neither, the empty address makes loadBackgroundImage() show the default.
  const QString oldPath = coder.decodeString(QStringLiteral("backgroundImage"));
  const QString address = coder.decodeString(QStringLiteral("backgroundImageURL"));
  if (!oldPath.isEmpty())
    backgroundImageURL_ = backgroundURLFromArchive(oldPath, true);
  else if (!address.isEmpty())
    backgroundImageURL_ = backgroundURLFromArchive(address, false);
  else
    backgroundImageURL_ = QUrl();
  // The stored address decides what shows: one that cannot be read leaves no picture.
  QVImageView::setImage(QImage());
  loadBackgroundImage();
}
