#pragma once
// The notes of a site: a list of notes (title and text) beside the selected note's text, in a
// split view whose pane sizes are kept with the site. A pane saved collapsed comes back collapsed.
//
// Archive: "agent" (a reference), "noteArray" (the notes in list order), "viewRects" (the split
// view's pane frames as rectangle texts, a collapsed pane as the empty rectangle).
// A Note archives "title" and "text".

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <vector>

#include "Agents/WeatherAgent.h"
#include "KeyedArchiver.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QSplitter>

class QPrinter;

class Note : public Archivable {
 public:
  Note();
  // "Note <creation date and time>", with an empty text.
  static std::unique_ptr<Note> newNote();

  QString title;
  QString text;

  CX_ARCHIVED_AS("Note")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;
};

class WeatherNotesViewController : public QObject, public Archivable {
  Q_OBJECT
 public:
  WeatherNotesViewController();
  ~WeatherNotesViewController() override;

  void initWithAgent(WeatherAgent* agent);
  WeatherAgent* agent() const { return agent_; }

  // The view, made on first use; whoever places it owns it.
  QWidget* view();
  bool isViewLoaded() const { return view_ != nullptr; }
  QSplitter* splitView() const { return splitView_; }
  QListWidget* noteList() const { return noteList_; }
  QPlainTextEdit* noteTextView() const { return textView_; }

  const std::vector<std::unique_ptr<Note>>& noteArray() const { return noteArray_; }
  QStringList viewRects() const { return viewRects_; }

  // Adds a new note at the end of the list and selects it.
  void addNewNote();
  // Removes the selected note.
  void removeSelectedNote();
  // Prints the note's text pane.
  void printDocument();
  // Prints the note's text pane on `printer` (no dialog).
  void printTextPane(QPrinter& printer) const;
  void helpButtonAction();

  CX_ARCHIVED_AS("WeatherNotesViewController")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 private:
  void loadView();
  void showSelectedNote();
  void reloadList();

  QPointer<WeatherAgent> agent_;
  std::vector<std::unique_ptr<Note>> noteArray_;
  QStringList viewRects_;
  QPointer<QWidget> view_;
  QPointer<QSplitter> splitView_;
  QPointer<QListWidget> noteList_;
  QPointer<QPlainTextEdit> textView_;
  bool showingNote_ = false;
};
