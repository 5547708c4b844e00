/*
 * Tests, with GoogleTest on a shown Qt widget, a tree-list view whose first column is a tree and
 * whose further columns get their text from callbacks, together with free helpers that add, copy,
 * image and select nodes. Most cases share a fixture that builds and shows a 400 by 200 view with
 * a "Tree" and a right-aligned "Count" column. The tests drive the header, the callbacks, the
 * keyboard and the tree's model, then read back section widths, cell texts, deletion order and
 * model indexes. Cases that click the header or send keys need the window shown, and for keys also
 * active and focused. The last two tests sit outside the anonymous namespace but use its fixture.
 */
#include "ui/TreeListView.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class TreeListViewTest : public ::testing::Test {
protected:
    // Showing the view gives the header real geometry, which the click and width checks below
    // depend on.
    TreeListViewTest()
    {
        view.resize(400, 200);
        view.ColumnsSet({{"Tree", 100}, {"Count", 60, Qt::AlignRight}});
        view.show();
    }
    TTreeListView view;
};

TEST_F(TreeListViewTest, FittingAColumnOfAnEmptyTreeGivesTheMinimum)
{
    // With no rows to measure, -1 is expected to give a 30-pixel section, and 50 to give 51, one
    // pixel past the value passed.
    view.ColumnFit(1, -1);
    EXPECT_EQ(view.pTHeader->sectionSize(1), 30);
    view.ColumnFit(1, 50);
    EXPECT_EQ(view.pTHeader->sectionSize(1), 51);
}

TEST_F(TreeListViewTest, AHeaderClickFitsTheColumnToItsWidestText)
{
    AddTreeNode(view.pTreeView, nullptr, "a");
    AddTreeNode(view.pTreeView, nullptr, "b");
    const QString wide = "a rather long cell text for the column";
    // Row "b" gets the long text and every other row "x", so the fitted width can only come from
    // row "b".
    view.OnColumnDataGet = [&](TTreeListView*, TTreeNode* node, QString& text, int) {
        text = node->text(0) == "b" ? wide : "x";
    };
    // Lets pending events run so the header has its final geometry before positions are read from
    // it.
    QTest::qWait(0);
    // The click lands in the middle of section 1, in header viewport coordinates, rather than near
    // an edge.
    const int sectionCentre = view.pTHeader->sectionViewportPosition(1) + view.pTHeader->sectionSize(1) / 2;
    QTest::mouseClick(view.pTHeader->viewport(), Qt::LeftButton, {}, QPoint(sectionCentre, 5));
    const int fitted = view.pTHeader->sectionSize(1);
    // The section must end up wider than the long text's pixel advance, padding included.
    EXPECT_GT(fitted, QFontMetrics(view.pTreeView->font()).horizontalAdvance(wide));
    EXPECT_EQ(view.CellText(static_cast<TTreeNode*>(view.pTreeView->topLevelItem(1)), 1), wide);
}

TEST_F(TreeListViewTest, RowsTheOwnerRefusesAndSingleColumnsAskNothing)
{
    TTreeNode* node = AddTreeNode(view.pTreeView, nullptr, "a");
    int asked = 0;
    // The comma operator counts the call and then returns false, which refuses the row its extra
    // columns.
    view.OnColumnDataAdd = [&](TTreeListView*, TTreeNode*) { return ++asked, false; };
    view.OnColumnDataGet = [](TTreeListView*, TTreeNode*, QString& text, int) { text = "x"; };
    // A refused row gives an empty cell even though the text callback would supply "x".
    EXPECT_EQ(view.CellText(node, 1), "");
    EXPECT_EQ(asked, 1);

    view.OnColumnDataAdd = nullptr; // not set: every row gets its columns
    EXPECT_EQ(view.CellText(node, 1), "x");

    // With only the tree column left, the test expects no row to have columns and the add callback
    // not to be asked.
    view.ColumnsSet({{"Tree", 100}});
    view.OnColumnDataAdd = [&](TTreeListView*, TTreeNode*) { return ++asked, true; };
    asked = 0;
    EXPECT_FALSE(view.RowHasColumns(node));
    EXPECT_EQ(asked, 0);
}

TEST_F(TreeListViewTest, TheHeaderCanBeHidden)
{
    EXPECT_TRUE(view.ColumnsVisibleGet());
    view.ColumnsVisibleSet(false);
    EXPECT_FALSE(view.ColumnsVisibleGet());
    EXPECT_TRUE(view.pTHeader->isHidden());
}

TEST_F(TreeListViewTest, DeletedNodesAreReportedChildrenFirst)
{
    TTreeNode* root = AddTreeNode(view.pTreeView, nullptr, "root");
    AddTreeNode(view.pTreeView, root, "child");
    QStringList deleted;
    // Records the first-column text of each node reported as deleted, in order.
    view.pTreeView->OnDeletion = [&](TTreeNode* node) { deleted << node->text(0); };
    view.pTreeView->ClearNodes();
    EXPECT_EQ(deleted, (QStringList{"child", "root"}));
}

TEST_F(TreeListViewTest, TheMenuKeyAndShiftF10OpenThePopUpMenuAtTheCurrentNode)
{
    QMenu menu;
    menu.addAction("Properties");
    view.pTreeView->PopupMenu = &menu;
    for (const char* t : {"1", "2", "3"})
        AddTreeNode(view.pTreeView, nullptr, t);
    TTreeNode* current = AsTreeNode(view.pTreeView->topLevelItem(2));
    view.pTreeView->setCurrentItem(current);
    view.activateWindow();
    view.pTreeView->setFocus();
    // Keys go to the focused widget, so the window must be active and the tree focused, or the key
    // checks would test nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_EQ(QApplication::focusWidget(), view.pTreeView);

    const QRect row = view.pTreeView->visualItemRect(current);
    // The row is mapped to global coordinates because a popup menu's pos() is in screen
    // coordinates.
    const QRect rowOnScreen(view.pTreeView->viewport()->mapToGlobal(row.topLeft()), row.size());
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        // Failures inside the loop are tagged with the key code so the two passes can be told
        // apart.
        SCOPED_TRACE(int(key));
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        ASSERT_TRUE(menu.isVisible());
        // Opened at the node: its top edge lies on the node's row.
        EXPECT_GE(menu.pos().y(), rowOnScreen.top());
        // QRect::bottom() is top plus height minus one, so +1 allows the menu to start just under
        // the row.
        EXPECT_LE(menu.pos().y(), rowOnScreen.bottom() + 1);
        EXPECT_EQ(view.pTreeView->currentItem(), current); // the key moves nothing
        // Hiding it means the next key starts with the menu closed and isVisible() reflects only
        // that key.
        menu.hide();
    }
    QTest::keyClick(view.pTreeView, Qt::Key_F10); // F10 alone is not the menu's key
    EXPECT_FALSE(menu.isVisible());
}

TEST(TreeHelpers, NodesAreAddedCopiedAndSelected)
{
    // A separate view without the fixture's columns, so only the tree column exists.
    TTreeListView view;
    view.resize(300, 300);
    view.show();
    TNodeTree* tree = view.pTreeView;
    TTreeNode* first = AddTreeNode(tree, nullptr, "1");
    for (const char* t : {"2", "3"})
        AddTreeNode(tree, nullptr, t);
    AddTreeNode(tree, nullptr, "4");
    EXPECT_EQ(tree->topLevelItemCount(), 4);
    EXPECT_EQ(tree->topLevelItem(3)->text(0), "4");

    int marker = 0;
    // Data takes an address so the copy can be compared by pointer.
    first->Data = &marker;
    SetNodeImage(first, 9);
    TTreeNode* child = AddTreeNode(tree, first, "child");
    AddTreeNode(tree, child, "grandchild");
    child->setExpanded(true);
    // A collapsed parent with an expanded child checks that the copy keeps each node's own
    // expansion flag.
    first->setExpanded(false);
    TTreeNode* copy = AddTreeNode(tree, nullptr, "");
    // The empty node is the destination and first the source, and children are copied recursively
    // down to the grandchild.
    CopyTreeNode(copy, first);
    EXPECT_EQ(copy->Data, &marker);
    EXPECT_EQ(copy->ImageIndex(), 9);
    EXPECT_EQ(copy->SelectedIndex(), 9);
    EXPECT_FALSE(copy->isExpanded());
    ASSERT_EQ(copy->childCount(), 1);
    EXPECT_TRUE(copy->Child(0)->isExpanded());
    EXPECT_EQ(copy->Child(0)->Child(0)->text(0), "grandchild");

    // Both helpers are given null and the test requires only that they return.
    SetNodeImage(nullptr, 1);
    ClearNodeData(nullptr);
    ClearNodeData(copy);
    EXPECT_EQ(copy->Data, nullptr);

    tree->setCurrentItem(first);
    // The point is near the bottom of the viewport, below the five rows, so no node is hit and the
    // selection made by setCurrentItem is expected to be cleared.
    EXPECT_EQ(SelectNodeUnderCursor(tree, QPoint(5, tree->viewport()->height() - 2)), nullptr);
    EXPECT_TRUE(tree->selectedItems().isEmpty());
    EXPECT_EQ(SelectNodeUnderCursor(tree, tree->visualItemRect(first).center()), first);
    EXPECT_EQ(tree->selectedItems().value(0), first);
}

} // namespace

// A node keeps its image indexes without item data, yet reads and repaints
// as item data would; one that stores no text shows what the tree gives.
TEST_F(TreeListViewTest, ANodeKeepsItsIndexesAndMayTakeItsTextFromTheTree)
{
    TTreeListViewTree* tree = view.pTreeView;
    TTreeNode* node = AddTreeNode(tree, nullptr, "stored");
    auto* bare = new TTreeNode();
    tree->addTopLevelItem(bare);
    int changes = 0;
    // Each dataChanged emission counts as a repaint request for the row.
    QObject::connect(tree->model(), &QAbstractItemModel::dataChanged, [&changes] { ++changes; });

    // Each case gives a value to set, the ImageIndex expected afterwards, the value the role reads
    // back and whether a change is signalled.
    struct Case {
        QVariant set;
        int index;    // as ImageIndex reads it
        QVariant data; // as the role reads it
        bool repaint;
    };
    // Setting 7 twice signals only once; an empty QVariant reads as index -1 but returns an
    // invalid variant; the string "x" reads as index 0 while the role returns "x" itself.
    const Case cases[] = {
        {7, 7, 7, true},
        {7, 7, 7, false},          // the same again: no change
        {-1, -1, -1, true},        // a set -1 is a value, not "none"
        {QVariant(), -1, QVariant(), true},
        {100000, 100000, 100000, true}, // beyond what the node keeps itself
        {3, 3, 3, true},
        {QStringLiteral("x"), 0, QStringLiteral("x"), true},
    };
    for (const Case& c : cases) {
        changes = 0;
        node->setData(0, ImageIndexRole, c.set);
        EXPECT_EQ(node->ImageIndex(), c.index) << c.set.toString().toStdString();
        EXPECT_EQ(node->data(0, ImageIndexRole), c.data) << c.set.toString().toStdString();
        EXPECT_EQ(changes > 0, c.repaint) << c.set.toString().toStdString();
    }
    // Setting the state index leaves the overlay index at -1, and the model, where this node is
    // row 0, reads the 8 through the role.
    node->SetIndex(StateIndexRole, 8);
    EXPECT_EQ(node->StateIndex(), 8);
    EXPECT_EQ(node->OverlayIndex(), -1);
    EXPECT_EQ(tree->model()->index(0, 0).data(StateIndexRole), 8);

    EXPECT_EQ(bare->text(0), "");
    // The callback supplies text only for nodes whose Data is set and returns an empty string
    // otherwise.
    tree->OnNodeText = [](const TTreeNode* n) { return n->Data ? QStringLiteral("given") : QString(); };
    bare->Data = node;
    EXPECT_EQ(bare->text(0), "given");
    // Row 1 is the bare node, so the model's display data also comes from the callback.
    EXPECT_EQ(tree->model()->index(1, 0).data(), "given");
    // A node with stored text keeps it, and the callback is not used for it.
    EXPECT_EQ(node->text(0), "stored");
    bare->setText(0, "own");
    EXPECT_EQ(bare->text(0), "own");
}

// The tree's model answers as a model must (rows, parents, signals) while
// nodes are inserted, taken and deleted in and apart from the view, and the
// view shows the nodes where they are.
TEST_F(TreeListViewTest, TheRowsFollowTheNodesThroughInsertsTakesAndDeletes)
{
    TTreeListViewTree* tree = view.pTreeView;
    // Fatal mode stops the test at the first breach of the model contract while rows are inserted
    // and removed.
    QAbstractItemModelTester tester(tree->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto names = [](const TTreeNode* parent) {
        QStringList list;
        for (int i = 0; i < parent->childCount(); ++i)
            list << parent->Child(i)->text(0);
        return list;
    };
    // Each node's row and parent as the model gives them.
    const auto check = [tree](const TTreeNode* parent, auto&& self) -> void {
        for (int i = 0; i < parent->childCount(); ++i) {
            TTreeNode* node = parent->Child(i);
            const QModelIndex index = tree->indexFromItem(node);
            EXPECT_EQ(index.row(), i);
            EXPECT_EQ(tree->itemFromIndex(index), node);
            EXPECT_EQ(tree->itemFromIndex(index.parent()), node->parent());
            EXPECT_EQ(node->treeWidget(), tree);
            self(node, self);
        }
    };
    QStringList deleted;
    tree->OnDeletion = [&](TTreeNode* node) { deleted << node->text(0); };

    TTreeNode* a = AddTreeNode(tree, nullptr, "a");
    AddTreeNode(tree, nullptr, "c");
    auto* b = new TTreeNode();
    b->setText(0, "b");
    // Inserting at row 1 puts b between a and c.
    tree->insertTopLevelItem(1, b);
    // Built apart, then handed over in one insertion.
    QList<TTreeNode*> apart;
    for (const char* t : {"a1", "a2", "a3"}) {
        apart << new TTreeNode();
        apart.back()->setText(0, t);
        AddTreeNode(tree, apart.back(), QStringLiteral("%1x").arg(t));
        // Nodes built apart from the tree belong to no tree until they are inserted.
        EXPECT_EQ(apart.back()->treeWidget(), nullptr);
    }
    a->addChildren(apart);
    a->setExpanded(true);
    EXPECT_EQ(names(tree->invisibleRootItem()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(names(a), (QStringList{"a1", "a2", "a3"}));
    check(tree->invisibleRootItem(), check);
    // Because a is expanded, the row below it is its first child.
    EXPECT_EQ(tree->itemBelow(a), a->Child(0));

    delete a->Child(1);
    // Deleting a2 reports its child before a2 itself.
    EXPECT_EQ(deleted, (QStringList{"a2x", "a2"}));
    EXPECT_EQ(names(a), (QStringList{"a1", "a3"}));
    check(tree->invisibleRootItem(), check);

    TTreeNode* taken = tree->takeTopLevelItem(0);
    EXPECT_EQ(taken, a);
    // Taking a detaches it and its subtree from the tree but keeps their parent links.
    EXPECT_EQ(a->treeWidget(), nullptr);
    EXPECT_EQ(a->Child(0)->treeWidget(), nullptr);
    EXPECT_EQ(a->Child(0)->parent(), a);
    tree->insertTopLevelItem(2, a);
    EXPECT_EQ(names(tree->invisibleRootItem()), (QStringList{"b", "c", "a"}));
    check(tree->invisibleRootItem(), check);

    const QList<TTreeNode*> children = a->takeChildren();
    EXPECT_EQ(a->childCount(), 0);
    EXPECT_EQ(children.size(), 2);
    // These nodes have no tree, so deleting them reports nothing and the list stays at two.
    qDeleteAll(children); // apart from the tree: no deletion event
    EXPECT_EQ(deleted.size(), 2);

    // A node goes in once, and never below itself.
    auto* once = new TTreeNode();
    once->setText(0, "once");
    a->addChildren({once, once});
    EXPECT_EQ(a->childCount(), 1);
    auto* top = new TTreeNode();
    auto* below = new TTreeNode();
    top->addChild(below);
    // Adding top below its own child would form a cycle, so the call is expected to add nothing.
    below->addChild(top);
    EXPECT_EQ(below->childCount(), 0);
    // Deleting top also deletes below, and since neither is in the tree the list gains nothing.
    delete top;
    check(tree->invisibleRootItem(), check);

    tree->setCurrentItem(b);
    EXPECT_EQ(tree->currentItem(), b);
    EXPECT_TRUE(b->isSelected());
    tree->ClearNodes();
    // After the two earlier entries come a's child, then a, c and b, the top-level rows from last
    // to first.
    EXPECT_EQ(deleted.mid(2), (QStringList{"once", "a", "c", "b"}));
    EXPECT_EQ(tree->model()->rowCount(), 0);
}
