// Lists widen the columns whose values are cut short, up to a limit, in tables and trees alike;
// no column becomes narrower.
#include "shell/util/ListWidths.h"

#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

namespace marlox {

class ListWidthsTest : public QObject {
    Q_OBJECT

private slots:
    void treesAndTablesWidenWhatIsCutShort()
    {
        // In the tree and the table, column 0 must end up at least as wide as this number's size
        // hint.
        const QString number = QStringLiteral("0000100100-13900001111");
        // Two hundred 'W' characters are wider than the limit, so column 2 must stop exactly at
        // kWidestListColumn.
        const QString wide = QString(200, QLatin1Char('W'));
        QTreeWidget tree;
        tree.setColumnCount(3);
        auto* item = new QTreeWidgetItem(&tree);
        item->setText(0, number);
        item->setText(1, QStringLiteral("x"));
        item->setText(2, wide);
        QTableWidget table(1, 3);
        table.setItem(0, 0, new QTableWidgetItem(number));
        table.setItem(0, 1, new QTableWidgetItem(QStringLiteral("x")));
        table.setItem(0, 2, new QTableWidgetItem(wide));
        for (QAbstractItemView* view :
             {static_cast<QAbstractItemView*>(&tree), static_cast<QAbstractItemView*>(&table)}) {
            // columnWidth and setColumnWidth belong to QTreeView and QTableView, not to
            // QAbstractItemView. The lambdas therefore pick the concrete view the loop is holding.
            const auto width = [&](int c) {
                return view == &tree ? tree.columnWidth(c) : table.columnWidth(c);
            };
            const auto setWidth = [&](int c, int w) {
                view == &tree ? tree.setColumnWidth(c, w) : table.setColumnWidth(c, w);
            };
            // Every column starts at 60. Column 1 is then set to 150, far more than "x" needs, so
            // any narrowing would show.
            for (int c = 0; c < 3; ++c)
                setWidth(c, 60);
            setWidth(1, 150);
            // WidenColumnsToValues has one overload per view type, so it is called on the concrete
            // object rather than through the base pointer.
            if (view == &tree)
                WidenColumnsToValues(tree);
            else
                WidenColumnsToValues(table);
            QVERIFY(view->sizeHintForColumn(0) <= width(0));  // shown whole
            QCOMPARE(width(1), 150);                          // never narrower
            QCOMPARE(width(2), kWidestListColumn);            // at most the limit
        }
    }
};

}  // namespace marlox

QTEST_MAIN(marlox::ListWidthsTest)
#include "ListWidthsTest.moc"
