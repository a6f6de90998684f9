#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QTableView>

#include "ui/TableColumnLayout.h"

namespace {

struct Table {
  explicit Table(const QStringList& identifiers) : model(0, identifiers.size()) {
    for (int i = 0; i < identifiers.size(); ++i) {
      model.setHeaderData(i, Qt::Horizontal, identifiers[i] + QStringLiteral(" title"));
      model.setHeaderData(i, Qt::Horizontal, identifiers[i], kColumnIdentifierRole);
    }
    view.setModel(&model);
    view.horizontalHeader()->setStretchLastSection(false);
  }
  QHeaderView& header() { return *view.horizontalHeader(); }
  QStringList order() {
    QStringList result;
    for (int visual = 0; visual < header().count(); ++visual)
      result << columnIdentifier(header(), header().logicalIndex(visual));
    return result;
  }
  QStandardItemModel model;
  QTableView view;
};

QVariantMap entry(int index, double width) {
  return QVariantMap{{"AutosavedColumnIndex", index}, {"AutosavedColumnWidth", width}};
}

TEST(TableColumnLayout, RestoringPutsColumnsBackInOrderWithTheirWidths) {
  Table saved({"A", "B"});
  saved.header().resizeSection(0, 120);
  saved.header().resizeSection(1, 80);
  const QVariantMap layout = dictionaryForAutosavingLayout(saved.header());
  EXPECT_EQ(layout.value("A").toMap(), entry(0, 120));
  EXPECT_EQ(layout.value("A").toMap().value("AutosavedColumnWidth").typeId(), QMetaType::Float);

  Table restored({"B", "A"});
  restored.header().setSectionResizeMode(1, QHeaderView::Fixed);
  adjustLayoutForAutosavedDictionary(restored.header(), layout);
  EXPECT_EQ(restored.order(), QStringList({"A", "B"}));
  EXPECT_EQ(restored.header().sectionSize(1), 120);  // A
  EXPECT_EQ(restored.header().sectionSize(0), 80);   // B
  EXPECT_EQ(safeResizingMask(restored.header(), 1), QHeaderView::Fixed);  // mask restored
}

TEST(TableColumnLayout, UnknownIdentifiersAndBrokenEntriesAreSkipped) {
  Table table({"A", "B", "C"});
  const QVariantMap layout{{"Gone", entry(0, 50)},
                           {"C", entry(0, 90)},
                           {"B", QStringLiteral("not a layout")},
                           {"A", QVariantMap{{"AutosavedColumnIndex", "x"}}},
                           {"Far", entry(99, 10)}};
  adjustLayoutForAutosavedDictionary(table.header(), layout);
  EXPECT_EQ(table.order(), QStringList({"C", "A", "B"}));
  EXPECT_EQ(table.header().sectionSize(table.header().logicalIndex(0)), 90);
}

TEST(TableColumnLayout, EntriesCompareByTheirSavedIndex) {
  EXPECT_LT(compareByAutosavedIndex(entry(1, 0), entry(2, 0)), 0);
  EXPECT_EQ(compareByAutosavedIndex(entry(2, 5), entry(2, 9)), 0);
  EXPECT_GT(compareByAutosavedIndex(entry(3, 0), entry(2, 0)), 0);
}

}  // namespace
