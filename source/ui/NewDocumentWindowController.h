#pragma once
// The new-site chooser: two steps in one application-modal window. The first lists the station
// families this build can drive, with the chosen one's picture and description; the second asks
// for English or metric units. Next on the second step ends with code 1 and the document runs
// its save panel; Previous on the first step ends with code 0 and the document closes. Either
// happens 0.1 s after the window goes.

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

class CXDocument;
class CXTableView;
class QDialog;
class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QStandardItemModel;
class QWidget;

// What the chooser knows of a station family: its class operations.
struct StationFamily {
  QString className;
  QString agentName;
  QString agentDescription;
  QString agentImage;
};

class NewDocumentViewController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString selectedAgent READ selectedAgent WRITE setSelectedAgent NOTIFY selectedAgentChanged)
 public:
  NewDocumentViewController();
  ~NewDocumentViewController() override;

  void initWithStations(const QStringList& classNames);
  static StationFamily familyOfClass(const QString& className);
  // The picture of a family's image name: the built-in one, else a drawn stand-in.
  static QPixmap imageNamed(const QString& imageName, const QString& familyName);

  QStringList availableAgents() const;
  QString selectedAgent() const { return selectedAgent_; }
  void setSelectedAgent(const QString& name);
  QString selectedClass() const { return selectedClass_; }
  QString sourceDescription() const { return sourceDescription_; }
  QPixmap sourceImage() const { return sourceImage_; }
  bool useMetric() const { return useMetric_; }
  void setUseMetric(bool metric);
  const QList<StationFamily>& stationArray() const { return stations_; }

  QWidget* view();
  QWidget* view1() const { return view1_; }
  QWidget* view2() const { return view2_; }
  QWidget* currentView() const;

  // Step forward or back; answers the code that ends the chooser (0 or 1), or -1 while it stays.
  int nextButtonAction();
  int prevButtonAction();

 signals:
  void selectedAgentChanged(const QString& name);
  void finished(int code);

 private:
  void buildViews();
  void refreshSelection();

  QList<StationFamily> stations_;
  QString selectedAgent_;
  QString selectedClass_;
  QString sourceDescription_;
  QPixmap sourceImage_;
  bool useMetric_ = false;
  std::unique_ptr<QStackedWidget> view_;
  QWidget* view1_ = nullptr;
  QWidget* view2_ = nullptr;
  CXTableView* list_ = nullptr;
  QStandardItemModel* model_ = nullptr;
  QLabel* imageLabel_ = nullptr;
  QLabel* descriptionLabel_ = nullptr;
  QRadioButton* englishButton_ = nullptr;
  QRadioButton* metricButton_ = nullptr;
  bool updatingList_ = false;
};

class NewDocumentWindowController : public QObject {
  Q_OBJECT
 public:
  NewDocumentWindowController();
  ~NewDocumentWindowController() override;

  // Shows the chooser for `classNames`; its end is told to `sender`.
  void initWithStations(const QStringList& classNames, CXDocument* sender);
  NewDocumentViewController* viewController() const { return viewController_.get(); }
  QDialog* window() const { return window_.get(); }
  QPushButton* nextButton() const { return nextButton_; }
  QPushButton* previousButton() const { return previousButton_; }
  void closeWindow();

  // The end handler: takes the window off the screen and, 0.1 s later, tells the document.
  void sheetDidEnd(int returnCode);

 private:
  std::unique_ptr<NewDocumentViewController> viewController_;
  std::unique_ptr<QDialog> window_;
  QPushButton* nextButton_ = nullptr;
  QPushButton* previousButton_ = nullptr;
  QPointer<CXDocument> sender_;
  bool ended_ = false;
};
