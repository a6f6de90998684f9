#include "CXSitePanel.h"

#include <sys/stat.h>
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>

#include "Site/CXSitePackage.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXAlert.h"

namespace {

constexpr int kWidestSidebar = 240;
constexpr int kListWidth = 520;

bool isPackageName(const QString& name) {
  return name.endsWith(QLatin1Char('.') + CXSitePackage::kPackageExtension) &&
         name.size() > CXSitePackage::kPackageExtension.size() + 1;
}

// Anything at the name, a link or a pipe as much as a folder.
bool somethingAt(const QString& path) {
  struct stat status {};
  return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Shows each package of the folder as one document: no children to unfold, a document's icon
// and kind.
class PackagesAsDocuments : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

  bool hasChildren(const QModelIndex& parent) const override {
    if (isPackage(parent)) return false;
    return QSortFilterProxyModel::hasChildren(parent);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (index.isValid() && isPackage(index.siblingAtColumn(0))) {
      if (role == Qt::DecorationRole && index.column() == 0) return icons_.icon(QAbstractFileIconProvider::File);
      if (role == Qt::DisplayRole && index.column() == CXSitePanel::kKindColumn) return QStringLiteral("Site Document");
    }
    return QSortFilterProxyModel::data(index, role);
  }

 private:
  bool isPackage(const QModelIndex& index) const {
    if (!index.isValid()) return false;
    if (!sourceModel()) return false;
    return isPackageName(sourceModel()->data(mapToSource(index), QFileSystemModel::FileNameRole).toString());
  }
  QFileIconProvider icons_;
};

}  // namespace

QString CXSitePanel::packageAt(const QString& path) {
  if (path.isEmpty()) return {};
  QString found;
  QString walk = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  while (!walk.isEmpty() && walk != QLatin1String("/")) {
    if (isPackageName(QFileInfo(walk).fileName())) found = walk;
    const QString up = QFileInfo(walk).path();
    if (up == walk) break;
    walk = up;
  }
  return found;
}

QString CXSitePanel::replaceQuestion(const QString& path) {
  return tr("\u201c%1\u201d already exists. Do you want to replace it?").arg(QFileInfo(path).fileName());
}

QString CXSitePanel::startFolder(const QString& folder) {
  // A folder inside a package is never shown: its package is, in the folder that holds it.
  QString start = folder.isEmpty() ? QDir::homePath() : QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  if (const QString package = packageAt(start); !package.isEmpty()) start = QFileInfo(package).path();
  return start;
}

QList<QUrl> CXSitePanel::sidebarPlaces(const QStringList& recentSites) {
  QList<QUrl> places{QUrl(QStringLiteral("file:")), QUrl::fromLocalFile(QDir::homePath())};
  auto add = [&places](const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
    const QUrl url = QUrl::fromLocalFile(QDir::cleanPath(folder));
    if (!places.contains(url)) places.append(url);
  };
  // Where a new site is saved, then the folders of the sites used last.
  add(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  int recent = 0;
  for (const QString& site : recentSites) {
    const qsizetype before = places.size();
    add(QFileInfo(site).path());
    if (places.size() > before && ++recent == kRecentPlaces) break;
  }
  return places;
}

CXSitePanel::CXSitePanel(Purpose purpose, const QString& title, const QString& folder, QWidget* parent)
    : QFileDialog(parent, title, startFolder(folder)), purpose_(purpose) {
  // Qt's own panel: only it can be told what a package is.
  setOption(QFileDialog::DontUseNativeDialog, true);
  setAcceptMode(purpose == Purpose::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  setFileMode(purpose == Purpose::Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  setNameFilter(tr("Site Documents (*.%1)").arg(CXSitePackage::kPackageExtension));
  setDefaultSuffix(CXSitePackage::kPackageExtension);
  setProxyModel(new PackagesAsDocuments(this));
  setSidebarUrls(sidebarPlaces(UserDefaults::standard().stringListForKey(QStringLiteral("RecentDocuments"))));

  // Qt's panel goes on to the folder its last panel was in; this one starts where it was asked.
  const QString start = startFolder(folder);
  if (QDir::cleanPath(directory().absolutePath()) != start) setDirectory(start);
  shownFolder_ = start;
  // Back leads only to the folders the user has been to in this panel: Qt's panel would also go
  // back to where it was made and where its last panel was.
  visited_ = {start};
  if (auto* back = findChild<QToolButton*>(QStringLiteral("backButton"))) back->setEnabled(false);
  // The kind of a site is read whole in the detailed list.
  if (auto* details = findChild<QTreeView*>(QStringLiteral("treeView"))) {
    const int kind = details->fontMetrics().horizontalAdvance(QStringLiteral("Site Document")) +
                     details->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, details) * 4 +
                     details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, details) * 2;
    details->header()->resizeSection(kKindColumn, std::max(details->header()->sectionSize(kKindColumn), kind));
  }

  // The places are read by their names: the sidebar is as wide as its longest one needs, within
  // reason, and the panel wide enough for it beside the list.
  if (auto* sidebar = findChild<QAbstractItemView*>(QStringLiteral("sidebar"))) {
    int widest = 0;
    for (int row = 0; sidebar->model() && row < sidebar->model()->rowCount(); ++row)
      widest = std::max(widest, sidebar->fontMetrics().horizontalAdvance(
                                    sidebar->model()->index(row, 0).data(Qt::DisplayRole).toString()));
    const int wanted = std::min(widest + sidebar->iconSize().width() + 32, kWidestSidebar);
    if (auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter")); splitter && splitter->count() == 2) {
      resize(std::max(width(), wanted + kListWidth), height());
      splitter->setSizes({wanted, std::max(kListWidth, width() - wanted)});
    }
  }

  // A save onto an existing site saves; Qt's panel would call it opening, as of any folder.
  if (purpose == Purpose::Save) {
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      connect(name, &QLineEdit::textChanged, this, &CXSitePanel::keepSaveWording);
    connect(this, &QFileDialog::currentChanged, this, &CXSitePanel::keepSaveWording);
    connect(this, &QFileDialog::directoryEntered, this, &CXSitePanel::keepSaveWording);
    // A row chosen in the list (the views share one selection).
    if (auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView")); list && list->selectionModel()) {
      connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CXSitePanel::keepSaveWording);
      connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this, &CXSitePanel::keepSaveWording);
    }
  }

  // Every road into a folder ends in the model's root: a double-click or Return on a package,
  // a typed path, the path list, the sidebar, back and forward.
  if (auto* files = findChild<QFileSystemModel*>())
    connect(files, &QFileSystemModel::rootPathChanged, this, &CXSitePanel::folderShown);
  connect(this, &QFileDialog::directoryEntered, this, &CXSitePanel::folderShown);
  connect(this, &QFileDialog::currentChanged, this, &CXSitePanel::currentPathChanged);
}

void CXSitePanel::keepSaveWording() {
  auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  QPushButton* save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
  if (!save) return;
  const QStringList files = selectedFiles();
  if (files.isEmpty()) return;
  const QString named = QDir::cleanPath(QFileInfo(files.first()).absoluteFilePath());
  // An existing site is replaced by the save; a plain folder is gone into, as Qt's panel says.
  if (packageAt(named) == named && QFileInfo(named).isDir() && save->text() != tr("&Save")) save->setText(tr("&Save"));
}

QString CXSitePanel::run() {
  chosen_.clear();
  if (exec() != QDialog::Accepted) return {};
  return chosen_;
}

void CXSitePanel::followHistory(const QString& folder) {
  if (visitedAt_ > 0 && visited_.value(visitedAt_ - 1) == folder) {
    --visitedAt_;
  } else if (visited_.value(visitedAt_ + 1) == folder) {
    ++visitedAt_;
  } else if (visited_.value(visitedAt_) != folder) {
    visited_.resize(visitedAt_ + 1);
    visited_.append(folder);
    ++visitedAt_;
  }
  if (auto* back = findChild<QToolButton*>(QStringLiteral("backButton"))) back->setEnabled(visitedAt_ > 0);
}

void CXSitePanel::folderShown(const QString& folder) {
  const QString clean = QDir::cleanPath(folder);
  followHistory(clean);
  const QString package = packageAt(clean);
  if (package.isEmpty()) {
    shownFolder_ = clean;
    return;
  }
  // Gone into from the folder that holds it: a double-click or Return on the package chooses it
  // in the open panel and names it in the save panel.
  const bool chosenFromItsFolder = package == clean && QFileInfo(package).path() == shownFolder_;
  QTimer::singleShot(0, this, [this, package, chosenFromItsFolder] {
    showPackage(package);
    if (chosenFromItsFolder && purpose_ == Purpose::Open) accept();
  });
}

void CXSitePanel::showPackage(const QString& package) {
  const QString holder = QFileInfo(package).path();
  shownFolder_ = holder;
  setDirectory(holder);
  selectFile(QFileInfo(package).fileName());
  if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(QFileInfo(package).fileName());
}

void CXSitePanel::currentPathChanged(const QString& path) {
  // The panel names a chosen file, not a folder; a package is a file to the user.
  const QString clean = QDir::cleanPath(path);
  if (packageAt(clean) != clean || QFileInfo(clean).path() != shownFolder_) return;
  if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); name && !name->hasFocus())
    name->setText(QFileInfo(clean).fileName());
}

void CXSitePanel::accept() {
  const QStringList files = selectedFiles();
  if (files.isEmpty()) return;
  const QString typed = QDir::cleanPath(QFileInfo(files.first()).absoluteFilePath());
  QString package = packageAt(typed);
  if (package.isEmpty()) {
    // A plain folder is gone into; in a save, any other name is a new site's name ("St. Louis"
    // gets the extension too).
    if (purpose_ == Purpose::Open || QFileInfo(typed).isDir()) {
      QFileDialog::accept();
      return;
    }
    package = typed + QLatin1Char('.') + CXSitePackage::kPackageExtension;
  }
  if (package != typed) {
    // A name inside a site: a site holds no other, and what is opened is the whole site.
    if (purpose_ == Purpose::Save) {
      showPackage(package);
      return;
    }
  }
  if (purpose_ == Purpose::Open) {
    if (!QFileInfo(package).isDir()) {
      // What is not there is said by the panel, as of any file.
      QFileDialog::accept();
      return;
    }
  } else if (somethingAt(package)) {
    const int answer = CXAlert::run(
        {replaceQuestion(package),
         tr("A site with the same name already exists in \u201c%1\u201d. Replacing it overwrites everything it holds.")
             .arg(QFileInfo(package).path()),
         {tr("Cancel"), tr("Replace")}},
        this);
    if (answer != 1) return;
  }
  chosen_ = package;
  QDialog::accept();
}
