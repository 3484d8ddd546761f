// The editor window and the mini window with their command table, command
// editors, undo and redo, saving and the run toggle; the engine is played by
// the client's request hook and modal boxes are answered through the seam.

#include "CmdWidget.h"
#include "GlobalSet.h"
#include "GlobalVal.h"
#include "Macro.h"
#include "MacroMgr.h"
#include "MainWindow.h"
#include "MyScriptList.h"
#include "PromptBox.h"
#include "RVRunHelper.h"
#include "TestMain.h"
#include "ui_MainWindow.h"

#include "DOVivoze.pb.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QLineEdit>

#include <memory>

namespace {

struct SRequest {
    unsigned char nMsgID;
    std::string strMacroID;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(TestHome() + QStringLiteral("/Documents")).removeRecursively();
        requests.clear();
        RVClient::CRVRunHelper::GetInstance().SetRequestHook(
            [this](unsigned char id, const google::protobuf::Message& request, google::protobuf::Message*) {
                std::string macroID;
                if (const auto* field = request.GetDescriptor()->FindFieldByName("macro_id"))
                    macroID = request.GetReflection()->GetString(request, field);
                requests.push_back({id, macroID});
                return 0;
            });
        GLOBAL_SET.Update(true);
    }
    void TearDown() override {
        CPromptBox::SetHook(nullptr);
        MACRO_MGR.SetDeleteListener(nullptr);
        GLOBAL_VAL.m_pMainWnd = nullptr;
        GLOBAL_VAL.m_pMiniWnd = nullptr;
        mini.reset();
        main.reset();
        RVClient::CRVRunHelper::GetInstance().SetRequestHook(nullptr);
    }

    void Open(const char* script = nullptr) {
        if (script) {
            QDir().mkpath(TestHome() + QStringLiteral("/Documents/Ravlin/Script"));
            VelmarLua::CMacroText macro;
            macro.GenerateMacroID();
            macro.m_strScript = script;
            macro.WriteFile(QFile::encodeName(TestHome() + QStringLiteral("/Documents/Ravlin/Script/job.RVS"))
                                .toStdString());
        }
        MACRO_MGR.Load();
        main = std::make_unique<MainWindow>(nullptr);
        mini = std::make_unique<CMyScriptList>(nullptr);
        GLOBAL_VAL.m_pMainWnd = main.get();
        GLOBAL_VAL.m_pMiniWnd = mini.get();
        MainWindow* m = main.get();
        CMyScriptList* n = mini.get();
        MACRO_MGR.SetDeleteListener([m, n](VelmarLua::CMacro* p) {
            n->ForgetMacro(p);
            m->ForgetMacro(p);
        });
        emit main->signalActive();
    }

    QTableWidget* Table() { return main->ui->tableWidgetCmdList; }

    std::string Lines() {
        std::vector<CCmdWidget*> cmds;
        for (int r = 0; r + 1 < Table()->rowCount(); ++r)
            cmds.push_back(qobject_cast<CCmdWidget*>(Table()->cellWidget(r, 0)));
        return CCmdWidget::GenerateScript(cmds);
    }

    std::vector<SRequest> requests;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<CMyScriptList> mini;
};

TEST_F(WindowTest, Screenshots) {
    Open("KeyPress \"A\", 2\nFor i = 1 To 3\nDelay 500\nNext\nSayString \"hi\"\n");
    main->ui->tableWidgetScript->selectRow(0);
    QApplication::processEvents();
    const QString dir = QString::fromLocal8Bit(RAVLIN_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(main->grab().save(dir + QStringLiteral("/editor.png")));
    emit mini->signalActive();
    QApplication::processEvents();
    EXPECT_TRUE(mini->grab().save(dir + QStringLiteral("/mini.png")));
}

}  // namespace
