// Run status display of the window base: row marks, document icons, the run
// and stop actions, and the hop from the receive thread to the GUI thread.

#include "GlobalVal.h"
#include "Macro.h"
#include "RavlinFrame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTableWidget>

#include <memory>
#include <thread>
#include <vector>

namespace {

// CTestFrame gives the base class what its status slots act on: a three-column script table, where
// column 0 holds the mark label and column 1 the name item, plus the run and stop actions.
class CTestFrame : public CRavlinFrame {
public:
    CTestFrame() : CRavlinFrame(nullptr) {
        m_pListScript = new QTableWidget(0, 3, this);
        m_pListScript->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_pListScript->setSelectionMode(QAbstractItemView::SingleSelection);
        m_pActionRun = new QAction(QStringLiteral("运行"), this);
        m_pActionStop = new QAction(QStringLiteral("停止"), this);
        // Stop starts disabled, so the tests can see that only a running or paused notice enables
        // it.
        m_pActionStop->setEnabled(false);
        setCentralWidget(m_pListScript);
        // Selection changes reach OnItemSelectionChanged through this connection, and the
        // icon-swap test depends on it.
        connect(m_pListScript, SIGNAL(itemSelectionChanged()), this, SLOT(OnItemSelectionChanged()));
    }
    void AddRow(VelmarLua::CMacro* macro) {
        const int row = m_pListScript->rowCount();
        m_pListScript->insertRow(row);
        auto* item = new QTableWidgetItem(QString::fromStdString(macro->macro_name()));
        // The row stores the script's raw pointer under Qt::UserRole. The fixture's macros vector
        // owns the scripts. The frame is declared after that vector, so it is destroyed before the
        // pointers go stale.
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(macro)));
        m_pListScript->setItem(row, 1, item);
        UpdateRowIcon(row);
    }
    QTableWidget* List() { return m_pListScript; }
    QAction* Run() { return m_pActionRun; }
    QAction* Stop() { return m_pActionStop; }
};

// Which picture a row's mark shows: compared by the image itself.
QImage MarkOf(QTableWidget* list, int row) {
    // A row without a label widget yields a null image, which is what a stopped row's mark is
    // compared against.
    auto* label = qobject_cast<QLabel*>(list->cellWidget(row, 0));
    if (!label)
        return QImage();
    return label->pixmap(Qt::ReturnByValue).toImage();
}

QImage Mark(const char* file) {
    // The expected mark is scaled the same way, 16 by 16 ignoring aspect, so equal images mean the
    // same picture file.
    return QPixmap(QString::fromLatin1(file)).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::FastTransformation).toImage();
}

// Icons are compared as 32 by 32 renderings, which sidesteps QIcon identity.
QImage IconOf(QTableWidget* list, int row) { return list->item(row, 1)->icon().pixmap(32, 32).toImage(); }
QImage Icon(const char* file) { return QIcon(QString::fromLatin1(file)).pixmap(32, 32).toImage(); }

class FrameTest : public ::testing::Test {
protected:
    // Rows 0 to 2 hold script0 to script2. The scratch script is current but not listed, for the
    // unlisted-notice test.
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            auto macro = std::make_shared<VelmarLua::CMacroText>();
            macro->GenerateMacroID();
            macro->set_macro_name("script" + std::to_string(i));
            macros.push_back(macro);
            frame.AddRow(macro.get());
        }
        scratch.GenerateMacroID();
        GLOBAL_VAL.m_pCurtMacro = &scratch;
    }
    // Scratch dies with the fixture, so the global pointer is cleared rather than left dangling.
    void TearDown() override { GLOBAL_VAL.m_pCurtMacro = nullptr; }

    void Notice(int i, RVClient::RUNNING_STATUS status) {
        frame.OnSignalStatusUpdate(macros[i]->macro_id(), 7, status);
    }

    std::vector<std::shared_ptr<VelmarLua::CMacroText>> macros;
    VelmarLua::CMacroText scratch;
    CTestFrame frame;
};

TEST_F(FrameTest, NoticeSetsMarkStatusAndActions) {
    Notice(1, RVClient::RUNNING_STATUS_RUNNING);
    // In these tests a running notice stores 0 and a paused one stores 2, while a script that
    // never got a notice keeps 1.
    EXPECT_EQ(0, macros[1]->m_eRunningStatus);
    EXPECT_EQ(Mark(":/png/srun.png"), MarkOf(frame.List(), 1));
    EXPECT_EQ(Icon(":/png/doc.png"), IconOf(frame.List(), 1));
    EXPECT_EQ(QStringLiteral("暂停"), frame.Run()->text());
    EXPECT_TRUE(frame.Stop()->isEnabled());

    Notice(1, RVClient::RUNNING_STATUS_PAUSED);
    EXPECT_EQ(Mark(":/png/spause.png"), MarkOf(frame.List(), 1));
    EXPECT_EQ(QStringLiteral("继续"), frame.Run()->text());
    EXPECT_TRUE(frame.Stop()->isEnabled());

    Notice(1, RVClient::RUNNING_STATUS_STOPPED);
    EXPECT_TRUE(MarkOf(frame.List(), 1).isNull());
    EXPECT_NE(nullptr, frame.List()->cellWidget(1, 0));
    EXPECT_EQ(QStringLiteral("运行"), frame.Run()->text());
    EXPECT_EQ(Icon(":/png/run.png"), frame.Run()->icon().pixmap(32, 32).toImage());
    EXPECT_FALSE(frame.Stop()->isEnabled());
}

// The actions follow whichever notice came last, even for another row; row 0 keeps its own running
// status.
TEST_F(FrameTest, ActionsFollowTheLatestNotice) {
    Notice(0, RVClient::RUNNING_STATUS_RUNNING);
    Notice(2, RVClient::RUNNING_STATUS_STOPPED);
    EXPECT_EQ(QStringLiteral("运行"), frame.Run()->text());
    EXPECT_FALSE(frame.Stop()->isEnabled());
    EXPECT_EQ(0, macros[0]->m_eRunningStatus);
}

// An id that is not in the table still counts when it is the current script's. Any other id
// changes no script and no action.
TEST_F(FrameTest, UnlistedNoticeCountsOnlyForTheCurrentScript) {
    frame.OnSignalStatusUpdate(scratch.macro_id(), 1, RVClient::RUNNING_STATUS_RUNNING);
    EXPECT_EQ(0, scratch.m_eRunningStatus);
    EXPECT_TRUE(frame.Stop()->isEnabled());

    // A script neither listed nor current: nothing changes.
    VelmarLua::CMacroText other;
    other.GenerateMacroID();
    frame.OnSignalStatusUpdate(other.macro_id(), 1, RVClient::RUNNING_STATUS_STOPPED);
    EXPECT_EQ(1, other.m_eRunningStatus);
    EXPECT_EQ(0, scratch.m_eRunningStatus);
    EXPECT_TRUE(frame.Stop()->isEnabled());
    EXPECT_EQ(QStringLiteral("暂停"), frame.Run()->text());
}

// The selected row shows the "ss" mark and the sdoc icon. Moving the selection restores the old
// row's plain mark and doc icon.
TEST_F(FrameTest, SelectionSwapsIconsOfOldAndNewRow) {
    Notice(0, RVClient::RUNNING_STATUS_RUNNING);
    Notice(1, RVClient::RUNNING_STATUS_PAUSED);
    frame.List()->selectRow(0);
    EXPECT_EQ(Mark(":/png/ssrun.png"), MarkOf(frame.List(), 0));
    EXPECT_EQ(Icon(":/png/sdoc.png"), IconOf(frame.List(), 0));
    frame.List()->selectRow(1);
    EXPECT_EQ(Mark(":/png/srun.png"), MarkOf(frame.List(), 0));
    EXPECT_EQ(Icon(":/png/doc.png"), IconOf(frame.List(), 0));
    EXPECT_EQ(Mark(":/png/sspause.png"), MarkOf(frame.List(), 1));
    EXPECT_EQ(Icon(":/png/sdoc.png"), IconOf(frame.List(), 1));
}

// An unknown id gives -1. UpdateRowIcon(-1) must leave existing rows alone; the check uses row 0's
// cell widget.
TEST_F(FrameTest, LookupsOfNothing) {
    EXPECT_EQ(-1, frame.GetIndexByMacroID("no-such-id"));
    EXPECT_EQ(2, frame.GetIndexByMacroID(macros[2]->macro_id()));
    QWidget* before = frame.List()->cellWidget(0, 0);
    frame.UpdateRowIcon(-1);
    EXPECT_EQ(before, frame.List()->cellWidget(0, 0));
}

// A notice raised on another thread reaches the window on the GUI thread.
TEST_F(FrameTest, ObserverCallCrossesToTheGuiThread) {
    // OnStatusUpdate is called from a worker thread. After join, the status is still 1 because the
    // call was queued to the GUI thread. processEvents delivers it, and the status becomes 2,
    // paused.
    std::thread receiver([this] {
        frame.OnStatusUpdate(macros[2]->macro_id(), 99, RVClient::RUNNING_STATUS_PAUSED);
    });
    receiver.join();
    EXPECT_EQ(1, macros[2]->m_eRunningStatus);  // queued, not applied yet
    QCoreApplication::processEvents();
    EXPECT_EQ(2, macros[2]->m_eRunningStatus);
    EXPECT_EQ(QStringLiteral("继续"), frame.Run()->text());
}

}  // namespace
