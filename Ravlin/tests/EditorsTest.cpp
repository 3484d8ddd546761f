// Command editors in their three views, the pane frame, the undo store, the
// coordinate picker and the about box.

#include "About.h"
#include "ActionStore.h"
#include "CmdWidget.h"
#include "GetLocation.h"
#include "KeySequenceEditEx.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDesktopWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTranslator>

#include <memory>

namespace {

// The texts of all QLabel descendants of w, in findChildren order.
QStringList Labels(QWidget* w) {
    QStringList texts;
    for (QLabel* label : w->findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

TEST(EditorsTest, DefaultsRangesAndSteps) {
    CCmdDelayWidget delay(nullptr, CCmdWidget::VIEW_PANE);
    EXPECT_EQ(1000, delay.m_pMilliseconds->value());
    EXPECT_EQ(1000, delay.m_pMilliseconds->singleStep());
    EXPECT_EQ(QStringLiteral("延时（毫秒）"), delay.windowTitle());
    CCmdLoopWidget loop(nullptr, CCmdWidget::VIEW_PANE);
    EXPECT_EQ(10, loop.m_pCount->value());
    EXPECT_EQ(1000000, loop.m_pCount->maximum());
    CCmdKeyPressWidget key(nullptr, CCmdWidget::VIEW_DIALOG);
    EXPECT_EQ(1, key.m_pCount->value());
    key.m_pCount->setValue(0);
    // Setting 0 leaves the count at 1, so the spin box clamps to a minimum of 1.
    EXPECT_EQ(1, key.m_pCount->value());
    EXPECT_EQ(3, key.m_pAction->count());
    EXPECT_EQ(QSize(100, 24), key.m_pKey->size());
    CCmdMouseClickWidget mouse(nullptr, CCmdWidget::VIEW_CELL);
    EXPECT_EQ(8, mouse.m_pAction->count());
    EXPECT_EQ(QSize(128, 24), mouse.m_pAction->size());
    CCmdMouseMoveWidget move(nullptr, CCmdWidget::VIEW_PANE);
    EXPECT_EQ(-1, move.m_pX->minimum());
    EXPECT_EQ(10000, move.m_pY->maximum());
}

TEST(EditorsTest, ViewsMakeTheirButtons) {
    CCmdSayStringWidget pane(nullptr, CCmdWidget::VIEW_PANE);
    CCmdSayStringWidget dialog(nullptr, CCmdWidget::VIEW_DIALOG);
    CCmdSayStringWidget cell(nullptr, CCmdWidget::VIEW_CELL);
    // Only the pane view has an Insert button; the dialog view has two push buttons and the cell
    // view none.
    ASSERT_NE(nullptr, pane.GetInsertButton());
    EXPECT_EQ(QStringLiteral("插入"), pane.GetInsertButton()->text());
    EXPECT_EQ(nullptr, dialog.GetInsertButton());
    EXPECT_EQ(2, dialog.findChildren<QPushButton*>().size());
    EXPECT_EQ(0, cell.findChildren<QPushButton*>().size());
}

TEST(EditorsTest, CellSentencesAndHiddenInputs) {
    // ParserScript returns one widget per script line; the test takes the first and owns it.
    std::unique_ptr<CCmdWidget> key(CCmdWidget::ParserScript("KeyDown \"B\", 4\n").front());
    EXPECT_TRUE(Labels(key.get()).contains(QStringLiteral("（键盘）按下“")));
    EXPECT_TRUE(Labels(key.get()).contains(QStringLiteral("”键，4次")));
    auto* k = qobject_cast<CCmdKeyPressWidget*>(key.get());
    // In the cell view the count spin box is hidden while the key edit stays shown.
    EXPECT_TRUE(k->m_pCount->isHidden());
    EXPECT_FALSE(k->m_pKey->isHidden());

    std::unique_ptr<CCmdWidget> mouse(CCmdWidget::ParserScript("MiddleClick 2\n").front());
    EXPECT_TRUE(Labels(mouse.get()).contains(QStringLiteral("（鼠标）中键单击，")));
    std::unique_ptr<CCmdWidget> move(CCmdWidget::ParserScript("MoveTo 5, 6\n").front());
    EXPECT_TRUE(Labels(move.get()).contains(QStringLiteral("（鼠标）移动到（5，6）")));
    std::unique_ptr<CCmdWidget> end(CCmdWidget::ParserScript("Next\n").front());
    EXPECT_EQ(QStringList{QStringLiteral("循环结束")}, Labels(end.get()));
}

// Marks every text it is asked for, so a text that bypasses translation shows.
class CMarkingTranslator : public QTranslator {
public:
    // Reporting non-empty makes Qt consult this translator for each text.
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* source, const char* = nullptr, int = -1) const override {
        // Every translated text comes back as its source prefixed with U+00AB, so a text that
        // skipped tr shows without the mark.
        return QStringLiteral("«") + QString::fromUtf8(source);
    }
};

TEST(EditorsTest, EveryTextPassesThroughTranslation) {
    CMarkingTranslator marker;
    QCoreApplication::installTranslator(&marker);
    const char* const lines[] = {"KeyPress \"A\", 2", "KeyGroup \"Ctrl+A\"", "LeftClick 1", "MoveTo 1, 2",
                                 "Delay 5", "SayString \"x\"", "MessageBox \"y\"", "For i = 1 To 3",
                                 "Next"};
    for (const char* line : lines) {
        // Each line is parsed into a cell, then cloned into all three views while the marker is
        // installed.
        std::unique_ptr<CCmdWidget> cell(CCmdWidget::ParserScript(std::string(line) + "\n").front());
        std::vector<std::unique_ptr<CCmdWidget>> editors;
        editors.emplace_back(cell->Clone(CCmdWidget::VIEW_CELL));
        editors.emplace_back(cell->Clone(CCmdWidget::VIEW_PANE));
        editors.emplace_back(cell->Clone(CCmdWidget::VIEW_DIALOG));
        for (const auto& editor : editors) {
            QStringList texts = Labels(editor.get());
            texts << editor->windowTitle();
            for (QPushButton* button : editor->findChildren<QPushButton*>())
                texts << button->text();
            for (const QString& text : texts)
                EXPECT_TRUE(text.startsWith(QChar(0xab))) << line << ": " << text.toStdString();
        }
    }
    QCoreApplication::removeTranslator(&marker);
}

TEST(EditorsTest, ClonesCarryTheirFields) {
    CCmdKeyPressWidget pane(nullptr, CCmdWidget::VIEW_PANE);
    pane.m_pCount->setValue(100);
    pane.m_pAction->setCurrentIndex(2);
    pane.m_pKey->setKeySequence(QKeySequence(Qt::Key_Q));
    std::unique_ptr<CCmdWidget> cell(pane.Clone(CCmdWidget::VIEW_CELL));
    std::unique_ptr<CCmdWidget> dialog(cell->Clone(CCmdWidget::VIEW_DIALOG));
    std::unique_ptr<CCmdWidget> back(dialog->Clone(CCmdWidget::VIEW_CELL));
    // The key Q with action index 2 and count 100 survives pane, cell, dialog and cell again;
    // index 2 comes out as KeyUp.
    EXPECT_EQ(QStringLiteral("KeyUp \"Q\", 100"), back->GenerateCmd());
    EXPECT_EQ(CCmdWidget::VIEW_DIALOG, dialog->GetView());
    // A clone has no parent, so its unique_ptr owns it.
    EXPECT_EQ(nullptr, cell->parent());

    CCmdLoopWidget loop(nullptr, CCmdWidget::VIEW_PANE);
    loop.m_pCount->setValue(7);
    std::unique_ptr<CCmdLoopWidget> next(loop.GetCmdLoopWidgetEnd());
    // The loop end carries the start's count of 7 yet still generates Next, and its dialog clone
    // does too.
    EXPECT_TRUE(next->m_bLoopEnd);
    EXPECT_EQ(7, next->m_pCount->value());
    EXPECT_EQ(QStringLiteral("Next"), next->GenerateCmd());
    std::unique_ptr<CCmdWidget> nextClone(next->Clone(CCmdWidget::VIEW_DIALOG));
    EXPECT_EQ(QStringLiteral("Next"), nextClone->GenerateCmd());
}

TEST(EditorsTest, DialogExecEndsOnlyWithOkOrCancelNeverEscape) {
    CCmdDelayWidget dialog(nullptr, CCmdWidget::VIEW_DIALOG);
    dialog.InitWidgets();
    // The timer fires inside exec's event loop, so the events are sent while the dialog is modal.
    QTimer::singleShot(0, [&] {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &escape);
        // Escape leaves the dialog open; only the OK click ends the first exec, with 1.
        EXPECT_TRUE(dialog.isVisible());
        dialog.findChildren<QPushButton*>().at(0)->click();  // OK is made first
    });
    EXPECT_EQ(1, dialog.exec());
    // Closing the window ends the second exec with 0.
    QTimer::singleShot(0, [&] { dialog.close(); });
    EXPECT_EQ(0, dialog.exec());
}

TEST(EditorsTest, PaneFoldsToItsHeading) {
    auto* content = new CCmdDelayWidget(nullptr, CCmdWidget::VIEW_PANE);
    content->InitWidgets();
    CCmdPane pane(nullptr, content);
    const int open = pane.height();
    // Folding hides the content and shrinks the pane; unfolding restores the exact height it had.
    pane.m_pBtnFold->setChecked(true);
    EXPECT_TRUE(content->isHidden());
    EXPECT_LT(pane.height(), open);
    pane.m_pBtnFold->setChecked(false);
    EXPECT_FALSE(content->isHidden());
    EXPECT_EQ(open, pane.height());
}

// The store's signals, in order: ('s', undo?, enabled) or ('a', undo?, row).
struct SSignal {
    char cKind;
    bool bUndo;
    // The row for 'a'; for 's' the enabled flag as 1 or 0.
    int nValue;
    bool operator==(const SSignal& o) const { return cKind == o.cKind && bUndo == o.bUndo && nValue == o.nValue; }
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambdas capture this, and the store is a member, so no connection outlives the
        // fixture.
        QObject::connect(&store, &CActionStore::signalState,
                         [this](bool u, bool e) { seen.push_back({'s', u, e ? 1 : 0}); });
        QObject::connect(&store, &CActionStore::signalAction,
                         [this](bool u, CActionData a) { seen.push_back({'a', u, a.m_nRow}); });
    }
    CActionStore store;
    std::vector<SSignal> seen;
};

TEST_F(StoreTest, GroupsReplayInOrderWithTheirStateSignals) {
    // Undo and Redo on an empty store emit nothing.
    store.Undo();
    store.Redo();
    EXPECT_TRUE(seen.empty());
    // Adding with false opens a group: each add enables undo, and Save ends the group and disables
    // redo.
    store.Add(CActionData(5, CActionData::ACTION_DELETE, new QWidget), false);
    store.Add(CActionData(3, CActionData::ACTION_DELETE, new QWidget), false);
    store.Add(CActionData(1, CActionData::ACTION_DELETE, new QWidget), false);
    store.Save();
    EXPECT_EQ((std::vector<SSignal>{{'s', true, 1}, {'s', true, 1}, {'s', true, 1}, {'s', false, 0}}), seen);
    seen.clear();
    // Undo replays the group in reverse (rows 1, 3, 5), then enables redo and disables undo; Redo
    // replays in add order (rows 5, 3, 1).
    store.Undo();
    EXPECT_EQ((std::vector<SSignal>{{'a', true, 1}, {'a', true, 3}, {'a', true, 5}, {'s', false, 1}, {'s', true, 0}}),
              seen);
    seen.clear();
    store.Redo();
    EXPECT_EQ((std::vector<SSignal>{{'a', false, 5}, {'a', false, 3}, {'a', false, 1}, {'s', true, 1}, {'s', false, 0}}),
              seen);
}

TEST_F(StoreTest, ANewCommandDropsRedoAndClearEmptiesAll) {
    for (int i = 0; i < 50; ++i)
        store.Add(CActionData(i, CActionData::ACTION_MOVE_UP, nullptr), true);
    for (int i = 0; i < 50; ++i)
        store.Undo();
    EXPECT_FALSE(store.CanUndo());
    EXPECT_TRUE(store.CanRedo());
    store.Add(CActionData(0, CActionData::ACTION_INSERT, nullptr), false);
    EXPECT_TRUE(store.CanRedo());  // the group is still open
    store.Save();
    // Only Save, which closes the open group, drops the redo history.
    EXPECT_FALSE(store.CanRedo());
    seen.clear();
    store.Save();  // empty group: nothing
    EXPECT_TRUE(seen.empty());
    store.Clear();
    // Clear reports both undo and redo as disabled.
    EXPECT_EQ((std::vector<SSignal>{{'s', true, 0}, {'s', false, 0}}), seen);
    EXPECT_FALSE(store.CanUndo());
}

TEST(PickerTest, FlipsClampsAndPlacesBubbleButtonAndPin) {
    CGetLocation picker(nullptr);
    CLocation* tip = picker.Tip();
    struct SCase {
        QPoint in;
        QPoint out;
        bool below;
        bool right;
    } cases[] = {
        {{-5, -5}, {0, 0}, true, true},
        {{500, 114}, {500, 114}, true, false},
        {{500, 115}, {500, 115}, false, false},
        {{161, 300}, {161, 300}, false, true},
        {{162, 300}, {162, 300}, false, false},
        {{100000, 100000}, {0, 0}, false, false},
    };
    const QRect desk = QApplication::desktop()->geometry();
    // The far point clamps to the desktop's width and height, known only at run time.
    cases[5].out = QPoint(desk.width(), desk.height());
    for (const SCase& c : cases) {
        picker.SetLocation(c.in);
        EXPECT_EQ(c.out, picker.GetLocation()) << c.in.x() << "," << c.in.y();
        EXPECT_EQ(c.below, tip->IsBelow()) << c.in.x() << "," << c.in.y();
        EXPECT_EQ(c.right, tip->IsRight()) << c.in.x() << "," << c.in.y();
    }
    picker.SetLocation(QPoint(500, 300));
    // For (500, 300) the bubble sits at (339, 186) with its button at (40, 30).
    EXPECT_EQ(QPoint(500 - 161, 300 - 114), tip->pos());
    EXPECT_EQ(QPoint(40, 30), tip->AddButton()->pos());
    picker.SetLocation(QPoint(10, 300));
    // Near the left edge, x 10 puts the bubble at (-9, 186) and its button at (71, 30).
    EXPECT_EQ(QPoint(10 - 19, 300 - 114), tip->pos());
    EXPECT_EQ(QPoint(71, 30), tip->AddButton()->pos());
    picker.SetLocation(QPoint(500, 10));
    // Near the top, y 10 puts the bubble at (339, 4) and its button at (40, 88).
    EXPECT_EQ(QPoint(500 - 161, 10 - 6), tip->pos());
    EXPECT_EQ(QPoint(40, 88), tip->AddButton()->pos());

    // Dragging moves the point by the pointer's way.
    picker.SetLocation(QPoint(500, 300));
    // Moving the bubble by (25, -40) moves the point from (500, 300) to (525, 260).
    tip->Move(tip->pos() + QPoint(25, -40));
    EXPECT_EQ(QPoint(525, 260), picker.GetLocation());
}

TEST(PickerTest, AddAcceptsAndEscapeOrRightClickRejects) {
    {
        CGetLocation picker(nullptr);
        picker.SetLocation(QPoint(300, 300));
        QTimer::singleShot(0, [&] { picker.Tip()->AddButton()->click(); });
        // Add ends exec with 1 and keeps the point.
        EXPECT_EQ(1, picker.exec());
        EXPECT_EQ(QPoint(300, 300), picker.GetLocation());
    }
    {
        CGetLocation picker(nullptr);
        QTimer::singleShot(0, [&] {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(picker.Tip(), &escape);
        });
        // Escape sent to the bubble ends exec with 0.
        EXPECT_EQ(0, picker.exec());
    }
    {
        CGetLocation picker(nullptr);
        QTimer::singleShot(0, [&] {
            QMouseEvent right(QEvent::MouseButtonPress, QPointF(5, 5), Qt::RightButton, Qt::RightButton,
                              Qt::NoModifier);
            // A right press on the picker itself also ends exec with 0.
            QApplication::sendEvent(&picker, &right);
        });
        EXPECT_EQ(0, picker.exec());
    }
}

TEST(AboutTest, OkAccepts) {
    CAbout about(nullptr);
    EXPECT_EQ(QStringLiteral("关于 Ravlin"), about.windowTitle());
    EXPECT_TRUE(Labels(&about).contains(QStringLiteral("Ravlin V1.1.0版")));
    // The about box's first push button is the one that accepts it.
    QTimer::singleShot(0, [&] { about.findChild<QPushButton*>()->click(); });
    EXPECT_EQ(1, about.exec());
}

}  // namespace
