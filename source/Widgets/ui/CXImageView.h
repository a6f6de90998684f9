#pragma once
// The instrument window's background: a picture (the built-in default, one of the built-in
// galleries, or one the user chose) softened by a slight blur and half the colour saturation,
// scaled to cover the window. The window's archive keeps the picture's address. Its context menu
// switches the picture.
//
// Built-in pictures are addressed as "qrc:/Backgrounds/...". A stored address is only ever read
// from such a resource or a local file, never from the network.

#include <QUrl>
#include <functional>

#include "QVImageView.h"

class QAction;
class QMenu;

class CXImageView : public QVImageView {
  Q_OBJECT
 public:
  // Chooses one picture file, starting in `folder` (empty: the dialog's own start) with
  // `places` in the dialog's side bar; answers the chosen path or an empty text.
  using FileChooser = std::function<QString(QWidget* parent, const QString& folder, const QList<QUrl>& places)>;

  // Starts with the built-in default picture.
  explicit CXImageView(QWidget* parent = nullptr);
  ~CXImageView() override;

  QUrl backgroundImageURL() const { return backgroundImageURL_; }

  // Filters the picture, then shows the result.
  void setImage(const QImage& image) override;
  static QImage filteredImage(const QImage& image);

  // Shows the picture at backgroundImageURL() (the default without one).
  void loadBackgroundImage();

  // The built-in default picture and the three galleries' folders.
  static QUrl defaultBackgroundURL();
  // A gallery's picture names in menu order (the folder's listing, reversed).
  static QStringList galleryPictures(const QString& gallery);
  static QUrl galleryPictureURL(const QString& gallery, const QString& name);
  // Reads a picture from a built-in resource or a local file; a null image (and a log line)
  // for anything else or anything unreadable.
  static QImage readBackgroundImage(const QUrl& url);
  // The address a document's path or address stands for: a built-in picture named by an old
  // path into the application's resources becomes its resource address.
  static QUrl backgroundURLFromArchive(const QString& pathOrAddress, bool isPath);

  // Menu actions.
  void defaultBackground();
  void setBackgroundFromFile();
  void setBackgroundFromDesktopPictures();
  void setBirdsBackground(const QAction* item);
  void setPlacesBackground(const QAction* item);
  void setSceneryBackground(const QAction* item);
  void setBackgroundFromDirectory(const QString& folder, const QList<QUrl>& places = {});

  // The background's context menu, acting on `target`.
  static QMenu* defaultMenu(CXImageView* target);
  // The folders "Browse Desktop Pictures..." offers: the system's backgrounds and the user's
  // pictures folder.
  static QList<QUrl> desktopPictureFolders();

  // Replaces the file dialog (tests); an empty function restores it.
  static void setFileChooser(FileChooser chooser);

  CX_ARCHIVED_AS("CXImageView")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Shows the picture at `url` when it loads; answers whether it did.
  bool showPictureAt(const QUrl& url);
  void setGalleryBackground(const QString& gallery, const QAction* item);

  QUrl backgroundImageURL_;
};
