#include "WeatherNotesViewController.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QTextDocument>
#include <QVBoxLayout>

#include "CXSiteWindowController.h"
#include "Clock.h"
#include "QuorvaneViewAdditions.h"

Note::Note() = default;

std::unique_ptr<Note> Note::newNote() {
  auto note = std::make_unique<Note>();
  note->title = QObject::tr("Note %1").arg(QLocale().toString(Clock::now().toLocalTime(), QLocale::LongFormat));
  return note;
}

void Note::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeString(QStringLiteral("title"), title);
  coder.encodeString(QStringLiteral("text"), text);
}

void Note::initWithCoder(KeyedUnarchiver& coder) {
  title = coder.decodeString(QStringLiteral("title"));
  text = coder.decodeString(QStringLiteral("text"));
}

WeatherNotesViewController::WeatherNotesViewController() = default;
WeatherNotesViewController::~WeatherNotesViewController() = default;

void WeatherNotesViewController::initWithAgent(WeatherAgent* agent) { agent_ = agent; }

void WeatherNotesViewController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
  std::vector<const Archivable*> notes;
  for (const auto& note : noteArray_) notes.push_back(note.get());
  coder.encodeObjectList(QStringLiteral("noteArray"), notes);
  coder.encodeValue(QStringLiteral("viewRects"), splitView_ ? qvSaveViewRects(*splitView_) : viewRects_);
}

void WeatherNotesViewController::initWithCoder(KeyedUnarchiver& coder) {
  agent_ = coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent"));
  noteArray_ = coder.decodeOwnedObjectList<Note>(QStringLiteral("noteArray"));
  viewRects_ = coder.decodeValue(QStringLiteral("viewRects")).toStringList();
}

QWidget* WeatherNotesViewController::view() {
  if (!view_) loadView();
  return view_;
}

void WeatherNotesViewController::loadView() {
  view_ = new QWidget;
  auto* layout = new QVBoxLayout(view_);
  layout->setContentsMargins(0, 0, 0, 0);
  splitView_ = new QSplitter(Qt::Horizontal);
  splitView_->setChildrenCollapsible(true);

  auto* listPane = new QWidget;
  auto* listLayout = new QVBoxLayout(listPane);
  listLayout->setContentsMargins(0, 0, 0, 0);
  noteList_ = new QListWidget;
  noteList_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  // A title longer than the pane ("Note" and its creation date) wraps onto a second line rather
  // than running out of sight.
  noteList_->setWordWrap(true);
  noteList_->setTextElideMode(Qt::ElideNone);
  noteList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  noteList_->setResizeMode(QListView::Adjust);
  listLayout->addWidget(noteList_, 1);
  auto* buttons = new QHBoxLayout;
  auto* add = new QPushButton(tr("+"));
  add->setToolTip(tr("New note"));
  auto* remove = new QPushButton(tr("-"));
  remove->setToolTip(tr("Remove the selected note"));
  auto* help = new QPushButton(tr("Help"));
  buttons->addWidget(add);
  buttons->addWidget(remove);
  buttons->addStretch(1);
  buttons->addWidget(help);
  listLayout->addLayout(buttons);

  textView_ = new QPlainTextEdit;
  textView_->setEnabled(false);
  splitView_->addWidget(listPane);
  splitView_->addWidget(textView_);
  splitView_->setStretchFactor(1, 1);
  splitView_->setSizes({200, 400});
  layout->addWidget(splitView_);

  connect(add, &QPushButton::clicked, this, &WeatherNotesViewController::addNewNote);
  connect(remove, &QPushButton::clicked, this, &WeatherNotesViewController::removeSelectedNote);
  connect(help, &QPushButton::clicked, this, &WeatherNotesViewController::helpButtonAction);
  connect(noteList_, &QListWidget::currentRowChanged, this, &WeatherNotesViewController::showSelectedNote);
  connect(noteList_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    const int row = noteList_->row(item);
    if (row >= 0 && row < static_cast<int>(noteArray_.size())) noteArray_[row]->title = item->text();
  });
  connect(textView_, &QPlainTextEdit::textChanged, this, [this] {
    const int row = noteList_->currentRow();
    if (!showingNote_ && row >= 0 && row < static_cast<int>(noteArray_.size()))
      noteArray_[row]->text = textView_->toPlainText();
  });

  reloadList();
  if (!viewRects_.isEmpty()) qvRestoreViewRects(*splitView_, viewRects_);
}

void WeatherNotesViewController::reloadList() {
  if (!noteList_) return;
  const QSignalBlocker blocker(noteList_);
  noteList_->clear();
  for (const auto& note : noteArray_) {
    auto* item = new QListWidgetItem(note->title);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    noteList_->addItem(item);
  }
  if (!noteArray_.empty()) noteList_->setCurrentRow(0);
  showSelectedNote();
}

void WeatherNotesViewController::showSelectedNote() {
  if (!textView_) return;
  const int row = noteList_->currentRow();
  const bool valid = row >= 0 && row < static_cast<int>(noteArray_.size());
  showingNote_ = true;
  textView_->setPlainText(valid ? noteArray_[row]->text : QString());
  showingNote_ = false;
  textView_->setEnabled(valid);
}

void WeatherNotesViewController::addNewNote() {
  noteArray_.push_back(Note::newNote());
  if (!noteList_) return;
  auto* item = new QListWidgetItem(noteArray_.back()->title);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  {
    const QSignalBlocker blocker(noteList_);
    noteList_->addItem(item);
  }
  noteList_->setCurrentRow(noteList_->count() - 1);
  showSelectedNote();
}

void WeatherNotesViewController::removeSelectedNote() {
  if (!noteList_) return;
  const int row = noteList_->currentRow();
  if (row < 0 || row >= static_cast<int>(noteArray_.size())) return;
  noteArray_.erase(noteArray_.begin() + row);
  {
    const QSignalBlocker blocker(noteList_);
    delete noteList_->takeItem(row);
  }
  showSelectedNote();
}

void WeatherNotesViewController::printTextPane(QPrinter& printer) const {
  QTextDocument document;
  document.setPlainText(textView_ ? textView_->toPlainText() : QString());
  document.print(&printer);
}

void WeatherNotesViewController::printDocument() {
  QPrinter printer;
  QPrintDialog dialog(&printer, view_);
  if (dialog.exec() == QDialog::Accepted) printTextPane(printer);
}

void WeatherNotesViewController::helpButtonAction() { CXSiteWindowController::openHelpPage(QStringLiteral("id=notes")); }
