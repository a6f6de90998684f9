#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "KeyedArchiver.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "Widgets/ui/CXImageView.h"

namespace {

QByteArray archiveOf(const QJsonObject& keys) {
  QJsonObject object = keys;
  object["$class"] = "CXImageView";
  QJsonObject top{{"root", QJsonObject{{"$ref", 0}}}};
  return QJsonDocument(QJsonObject{{"$archiver", "CirroluxKeyedArchive"}, {"$version", 1}, {"$top", top},
                                   {"$objects", QJsonArray{object}}})
      .toJson();
}

std::unique_ptr<CXImageView> decode(const QJsonObject& keys) {
  KeyedUnarchiver coder(archiveOf(keys));
  return coder.decodeRoot<CXImageView>();
}

QStringList titlesOf(const QMenu& menu) {
  QStringList titles;
  for (const QAction* a : menu.actions()) titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return titles;
}

// A field of /proc/self/task/<n>/syscall: the call's number, then its arguments in hex.
quint64 syscallField(const QList<QByteArray>& fields, int i) {
  return i < fields.size() ? fields[i].toULongLong(nullptr, 0) : 0;
}

// The text at `address` of this program's memory (read through the kernel, so a buffer that has
// gone meanwhile reads as nothing rather than as freed memory).
QByteArray textAt(quint64 address) {
  QByteArray text;
  const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (memory < 0) return text;
  char piece[256];
  while (text.size() < 4096) {
    const quint64 at = address + quint64(text.size());
    const size_t length = std::min<quint64>(sizeof piece, 4096 - at % 4096);
    const ssize_t n = ::pread(memory, piece, length, off_t(at));
    if (n <= 0) break;
    const void* end = std::memchr(piece, 0, size_t(n));
    text.append(piece, end ? static_cast<const char*>(end) - piece : n);
    if (end) break;
  }
  ::close(memory);
  return text;
}

// Whether a thread of this program sleeps in the system waiting to read: opening the named pipe
// called `fifoName` for a read that waits for a writer, or reading a descriptor that leads to
// `fifo` or to the pipe `pipeName` ("pipe:[inode]"). What the kernel shows of such a reader,
// however long the machine takes to get there.
bool aThreadWaitsToRead(const QByteArray& fifo, const QByteArray& fifoName, const QByteArray& pipeName) {
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size() || line[close + 2] != 'S') continue;
    QFile call(tasks.filePath(task + QStringLiteral("/syscall")));
    if (!call.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> fields = call.readAll().trimmed().split(' ');
    if (fields.size() < 4) continue;  // running, or in no call
    const quint64 number = syscallField(fields, 0);
    if (number == SYS_read || number == SYS_readv || number == SYS_pread64) {
      char target[4096];
      const QByteArray link = "/proc/self/fd/" + QByteArray::number(syscallField(fields, 1));
      const ssize_t n = ::readlink(link.constData(), target, sizeof target);
      if (n <= 0) continue;
      const QByteArray read(target, n);
      if (read == fifo || read == pipeName) return true;
    } else if (number == SYS_openat) {
      if (syscallField(fields, 3) & O_NONBLOCK) continue;
      const QByteArray path = textAt(syscallField(fields, 2));
      if (path == fifoName || path.endsWith("/" + fifoName)) return true;
    }
  }
  return false;
}

class BackgroundViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    picture = dir.filePath("green.png");
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(QColor(0, 160, 0));
    ASSERT_TRUE(image.save(picture));
  }
  void TearDown() override { CXImageView::setFileChooser({}); }

  QTemporaryDir dir;
  QString picture;
};

TEST_F(BackgroundViewTest, NewViewShowsTheBuiltInDefault) {
  CXImageView view;
  EXPECT_EQ(view.backgroundImageURL(), QUrl("qrc:/Backgrounds/Default.jpg"));
  EXPECT_FALSE(view.image().isNull());
  EXPECT_EQ(view.imageScaling(), QVImageView::kScaleToCover);
}

TEST_F(BackgroundViewTest, PicturesAreSoftenedAndHalfSaturated) {
  QImage red(9, 9, QImage::Format_RGB32);
  red.fill(QColor(255, 0, 0));
  const QColor filtered = CXImageView::filteredImage(red).pixelColor(4, 4);
  // Luminance of pure red is 0.2125·255 = 54; half way from it to the colour.
  EXPECT_NEAR(filtered.red(), 155, 1);
  EXPECT_NEAR(filtered.green(), 27, 1);
  EXPECT_NEAR(filtered.blue(), 27, 1);
  QImage edge(9, 9, QImage::Format_RGB32);
  edge.fill(Qt::black);
  for (int y = 0; y < 9; ++y) edge.setPixelColor(4, y, Qt::white);
  const QImage soft = CXImageView::filteredImage(edge);
  EXPECT_LT(soft.pixelColor(4, 4).red(), 255);
  EXPECT_GT(soft.pixelColor(3, 4).red(), 0);
  EXPECT_EQ(soft.pixelColor(0, 4).red(), 0);
}

TEST_F(BackgroundViewTest, ArchiveKeepsTheAddressAndAnOldPathWins) {
  CXImageView view;
  view.setBackgroundColor(QColor(1, 2, 3));
  view.setBirdsBackground(nullptr);  // no item: nothing changes
  const QByteArray data = KeyedArchiver::archivedData(view);
  const QJsonObject object = QJsonDocument::fromJson(data).object()["$objects"].toArray()[0].toObject();
  EXPECT_EQ(object["backgroundImageURL"].toString(), "qrc:/Backgrounds/Default.jpg");
  EXPECT_TRUE(object.contains("bgColor"));
  EXPECT_TRUE(object.contains("scaling"));

  auto both = decode({{"backgroundImage", picture}, {"backgroundImageURL", "qrc:/Backgrounds/Scenery/Dusk.jpg"}});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->backgroundImageURL(), QUrl::fromLocalFile(picture));
  // A picture file is read beside the decoding and shows when it is done.
  EXPECT_TRUE(testing_support::waitUntil([&] { return !both->image().isNull(); }));

  auto address = decode({{"backgroundImageURL", "qrc:/Backgrounds/Scenery/Dusk.jpg"}, {"scaling", 1}});
  ASSERT_TRUE(address);
  EXPECT_EQ(address->backgroundImageURL(), QUrl("qrc:/Backgrounds/Scenery/Dusk.jpg"));
  EXPECT_EQ(address->imageScaling(), 0u);  // backgrounds always cover their window

  auto neither = decode({});
  ASSERT_TRUE(neither);
  EXPECT_EQ(neither->backgroundImageURL(), CXImageView::defaultBackgroundURL());
  EXPECT_FALSE(neither->image().isNull());
}

TEST_F(BackgroundViewTest, OldPathsIntoTheApplicationBecomeBuiltInPictures) {
  auto relative = decode({{"backgroundImage", "../Resources/Backgrounds/Birds/Gulls.jpg"}});
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->backgroundImageURL(), QUrl("qrc:/Backgrounds/Birds/Gulls.jpg"));
  EXPECT_FALSE(relative->image().isNull());
  EXPECT_EQ(CXImageView::backgroundURLFromArchive("/Applications/X.app/Contents/Resources/Backgrounds/Default.jpg", true),
            CXImageView::defaultBackgroundURL());
  // Not a built-in picture: stays a file address.
  EXPECT_EQ(CXImageView::backgroundURLFromArchive("/tmp/Backgrounds/Nope.jpg", true),
            QUrl::fromLocalFile("/tmp/Backgrounds/Nope.jpg"));
}

TEST_F(BackgroundViewTest, StoredAddressesAreReadOnlyFromLocalFilesAndResources) {
  struct Case {
    QString address;
  };
  const Case refused[] = {
      {"http://127.0.0.1:9/picture.jpg"}, {"https://example.invalid/p.jpg"}, {"ftp://127.0.0.1/p.jpg"},
      {"file:relative/picture.jpg"},
  };
  for (const Case& c : refused) {
    EXPECT_TRUE(CXImageView::readBackgroundImage(QUrl(c.address)).isNull()) << c.address.toStdString();
    // A document naming such a picture opens with no picture; the address stays stored.
    auto view = decode({{"backgroundImageURL", c.address}});
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->image().isNull()) << c.address.toStdString();
    EXPECT_EQ(view->backgroundImageURL(), QUrl(c.address));
  }
  EXPECT_FALSE(CXImageView::readBackgroundImage(QUrl::fromLocalFile(picture)).isNull());
  EXPECT_GT(QImageReader::allocationLimit(), 0);
}

// A received document's window naming as its picture a pipe that nobody writes, the program's
// own input, a link or a file far larger than any picture: the window decodes at once, shows no
// picture, and nothing waits for a writer.
TEST_F(BackgroundViewTest, APictureThatIsAPipeTheProgramsInputOrALinkNeverHoldsUpTheDecoding) {
  const QString fifo = dir.filePath("pipe.jpg");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString link = dir.filePath("link.png");
  ASSERT_TRUE(QFile::link(picture, link));
  const QString huge = dir.filePath("huge.png");
  {
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(qint64(1) << 32));
  }
  // The program's input is a pipe that holds one byte and that nobody writes more to, as for a
  // program started from a terminal: a read of it takes the byte, and then waits.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::write(input[1], "x", 1), 1);
  const int savedInput = ::dup(0);
  ASSERT_EQ(::dup2(input[0], 0), 0);
  // Every read of the large file or of the picture the link leads to is an event.
  const int reads = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(reads, 0);
  for (const QString& watched : {huge, picture})
    ASSERT_GE(::inotify_add_watch(reads, QFile::encodeName(watched).constData(), IN_ACCESS), 0);
  const auto readsSinceLastAsked = [&] {
    int count = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(reads, events, sizeof events)) > 0;) {
      for (char* at = events; at < events + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        ++count;
    }
    return count;
  };

  // Should a read wait anyway, the test sees the reader waiting in the system, gives the pipe a
  // writer and the input its end, so the test ends (and fails): nothing the program does as it
  // should waits to read, however slowly it gets through the pictures.
  const QByteArray fifoPath = QFile::encodeName(QFileInfo(fifo).canonicalFilePath());
  const QByteArray fifoName = QFile::encodeName(QFileInfo(fifo).fileName());
  struct stat inputStatus {};
  ASSERT_EQ(::fstat(input[0], &inputStatus), 0);
  const QByteArray inputName = "pipe:[" + QByteArray::number(quint64(inputStatus.st_ino)) + "]";
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  bool heldUp = false;  // since the last case
  std::thread rescue([&] {
    std::unique_lock lock(mutex);
    bool inputEnded = false;
    const auto freeTheReaders = [&] {
      const int writer = ::open(fifoPath.constData(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      if (!inputEnded) ::close(input[1]);
      inputEnded = true;
    };
    while (!changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return finished; })) {
      if (!aThreadWaitsToRead(fifoPath, fifoName, inputName)) continue;
      heldUp = true;
      freeTheReaders();
    }
    freeTheReaders();
  });
  const auto restore = qScopeGuard([&] {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    changed.notify_all();
    rescue.join();
    ::dup2(savedInput, 0);
    ::close(savedInput);
    ::close(input[0]);
    ::close(reads);
  });

  const std::vector<QJsonObject> documents{
      {{"backgroundImageURL", "file:///dev/stdin"}},
      {{"backgroundImageURL", QUrl::fromLocalFile(fifo).toString()}},
      {{"backgroundImage", fifo}},
      {{"backgroundImageURL", QUrl::fromLocalFile(link).toString()}},
      {{"backgroundImageURL", QUrl::fromLocalFile(huge).toString()}},
  };
  readsSinceLastAsked();
  for (const QJsonObject& keys : documents) {
    SCOPED_TRACE(QJsonDocument(keys).toJson(QJsonDocument::Compact).toStdString());
    auto view = decode(keys);
    ASSERT_TRUE(view);
    EXPECT_TRUE(testing_support::waitForPostedWork());
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    QCoreApplication::processEvents();
    {
      std::lock_guard lock(mutex);
      EXPECT_FALSE(heldUp) << "the decoding waited to read until a writer came";
      heldUp = false;
    }
    EXPECT_TRUE(view->image().isNull());
    EXPECT_EQ(readsSinceLastAsked(), 0) << "the file was read";
    int waiting = 0;
    EXPECT_EQ(::ioctl(input[0], FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 1) << "the program's input was read";
  }
}

TEST_F(BackgroundViewTest, UnreadablePicturesLeaveTheShownOneAndDecodeToNone) {
  const QString broken = dir.filePath("broken.jpg");
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("\xff\xd8\xff\xe0 not really a picture");
  file.close();

  CXImageView view;
  const QImage before = view.image();
  CXImageView::setFileChooser([&](QWidget*, const QString&, const QList<QUrl>&) { return broken; });
  view.setBackgroundFromFile();
  EXPECT_EQ(view.backgroundImageURL(), QUrl::fromLocalFile(broken));
  EXPECT_EQ(view.image(), before);

  auto reopened = decode({{"backgroundImageURL", QUrl::fromLocalFile(broken).toString()}});
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->image().isNull());
}

TEST_F(BackgroundViewTest, MenuOffersTheGalleriesAndTheChoosers) {
  CXImageView view;
  std::unique_ptr<QMenu> menu(CXImageView::defaultMenu(&view));
  EXPECT_EQ(menu->title(), "Cirrolux Window Contextual Menu");
  ASSERT_EQ(titlesOf(*menu), QStringList({"Backgrounds"}));
  QMenu* backgrounds = menu->actions()[0]->menu();
  ASSERT_TRUE(backgrounds);
  EXPECT_EQ(titlesOf(*backgrounds),
            QStringList({"Birds", "Places", "Scenery", "-", "Default Background Image", "Browse Desktop Pictures...",
                         "Select Custom Background Image..."}));
  QMenu* birds = backgrounds->actions()[0]->menu();
  ASSERT_TRUE(birds);
  // The gallery's listing, reversed.
  EXPECT_EQ(titlesOf(*birds), QStringList({"Swifts", "Starlings", "Gulls"}));
  EXPECT_EQ(CXImageView::galleryPictures("Scenery"), QStringList({"Storm", "Dusk", "Clouds"}));

  birds->actions()[2]->trigger();
  EXPECT_EQ(view.backgroundImageURL(), QUrl("qrc:/Backgrounds/Birds/Gulls.jpg"));
  backgrounds->actions()[2]->menu()->actions()[0]->trigger();
  EXPECT_EQ(view.backgroundImageURL(), QUrl("qrc:/Backgrounds/Scenery/Storm.jpg"));
  backgrounds->actions()[4]->trigger();
  EXPECT_EQ(view.backgroundImageURL(), CXImageView::defaultBackgroundURL());

  QString askedFolder = "unset";
  QList<QUrl> askedPlaces;
  CXImageView::setFileChooser([&](QWidget*, const QString& folder, const QList<QUrl>& places) {
    askedFolder = folder;
    askedPlaces = places;
    return picture;
  });
  backgrounds->actions()[5]->trigger();
  EXPECT_EQ(askedPlaces, CXImageView::desktopPictureFolders());
  EXPECT_EQ(askedFolder, askedPlaces.isEmpty() ? QString() : askedPlaces.first().toLocalFile());
  EXPECT_EQ(view.backgroundImageURL(), QUrl::fromLocalFile(picture));

  CXImageView::setFileChooser([&](QWidget*, const QString& folder, const QList<QUrl>&) {
    askedFolder = folder;
    return QString();  // cancelled
  });
  view.defaultBackground();
  backgrounds->actions()[6]->trigger();
  EXPECT_EQ(askedFolder, QString());
  EXPECT_EQ(view.backgroundImageURL(), CXImageView::defaultBackgroundURL());
}

TEST_F(BackgroundViewTest, ChosenPictureCoversTheView) {
  CXImageView view;
  view.resize(100, 100);
  CXImageView::setFileChooser([&](QWidget*, const QString&, const QList<QUrl>&) { return picture; });
  view.setBackgroundFromFile();
  const QImage image = grabImage(view);
  // A 40 × 20 green picture scaled by 5 covers the square; its colour is half saturated.
  const QColor c = image.pixelColor(50, 50);
  EXPECT_NEAR(c.green(), 137, 3);
  EXPECT_NEAR(c.red(), 57, 3);
  EXPECT_TRUE(colorNear(image, 1, 1, c, 6));
}

}  // namespace
