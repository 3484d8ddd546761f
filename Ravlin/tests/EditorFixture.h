/*
 * Drives the real editor window and the mini script list in this process over script files written
 * into the library folder of the test home, with no engine: a hook answers every engine request
 * with 0. SetUp empties the library and installs a prompt hook that records each box and answers
 * it from nAnswer, fnAnswer and strName. A test writes its files, then calls Open to load the
 * library and build both windows. TearDown clears the hooks and global window pointers before the
 * windows are destroyed. The other helpers read the script table, the command table and the pane
 * editors straight from the window's ui.
 */
#pragma once
// The editor window and the mini window over a library of hand-made script
// files, in the temporary home of TestMain; the engine is played by the
// client's request hook, boxes are answered and recorded through the seam.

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

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CEditorFixture : public ::testing::Test {
public:
    static QString Folder() { return TestHome() + QStringLiteral("/Documents/Ravlin/Script/"); }
    static QString PathOf(const char* name) { return Folder() + QString::fromUtf8(name) + QStringLiteral(".RVS"); }

protected:
    // Removing the whole Documents tree gives each test an empty library, so files left by an
    // earlier test never reach the list.
    void SetUp() override {
        QDir(TestHome() + QStringLiteral("/Documents")).removeRecursively();
        QDir().mkpath(Folder());
        RVClient::CRVRunHelper::GetInstance().SetRequestHook(
            [](unsigned char, const google::protobuf::Message&, google::protobuf::Message*) { return 0; });
        GLOBAL_SET.Update(true);
        // Every box is recorded; questions get the answer set here.
        CPromptBox::SetHook([this](const SPrompt& prompt) {
            prompts.push_back(prompt);
            SPromptAnswer answer;
            // Input boxes are always confirmed with Ok, so the text they return is strName. Every
            // other box gets fnAnswer's result when it is set, else nAnswer; with the defaults a
            // question is answered Yes.
            answer.nResult = prompt.eKind == SPrompt::KIND_INPUT ? QMessageBox::Ok
                             : fnAnswer                          ? fnAnswer(prompt)
                                                                 : nAnswer;
            answer.strText = strName;
            return answer;
        });
    }
    // The hooks and global window pointers are cleared before the windows are destroyed, so
    // nothing run during destruction reaches a window through them; the mini window goes before
    // the main one.
    void TearDown() override {
        CPromptBox::SetHook(nullptr);
        MACRO_MGR.SetDeleteListener(nullptr);
        GLOBAL_VAL.m_pMainWnd = nullptr;
        GLOBAL_VAL.m_pMiniWnd = nullptr;
        mini.reset();
        main.reset();
        RVClient::CRVRunHelper::GetInstance().SetRequestHook(nullptr);
    }

    // A script file written as a person would write it, byte for byte.
    static void HandWritten(const char* name, const std::string& script) {
        // The MacroID is the name plus a fixed suffix, so a given name always gives the same ID;
        // name a gives a-0000-4000-8000-000000000000.
        const std::string xml = "<RVScript SyntaxVersion=\"3\">\n<General><MacroID>" + std::string(name) +
                                "-0000-4000-8000-000000000000</MacroID><MacroName>" + name +
                                "</MacroName></General>\n<Repeat><Number>1</Number><Type>0</Type></Repeat>\n"
                                "<Script><![CDATA[" +
                                script + "]]></Script>\n</RVScript>\n";
        QFile file(PathOf(name));
        // A failing ASSERT here returns only from this helper, not from the test, so a caller that
        // must stop has to check HasFatalFailure.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(static_cast<qint64>(xml.size()), file.write(xml.data(), static_cast<qint64>(xml.size())));
    }
    // A script file as the editor writes it: a save of the same text writes
    // the same bytes.
    static void EditorWritten(const char* name, const std::string& script) {
        VelmarLua::CMacroText text;
        text.GenerateMacroID();
        text.set_macro_name(name);
        text.m_strScript = script;
        // WriteFile reports success as 1; the ID is freshly generated, so unlike HandWritten it
        // differs on each call.
        ASSERT_EQ(1, text.WriteFile(QFile::encodeName(PathOf(name)).toStdString()));
    }
    static QByteArray Bytes(const char* name) {
        QFile file(PathOf(name));
        // An absent or unreadable file gives an empty array.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static std::string StoredScript(const char* name) {
        VelmarLua::CMacroText text;
        // A failed read gives "?", which is never mistaken for an empty script.
        return text.ReadFile(QFile::encodeName(PathOf(name)).toStdString()) ? text.m_strScript : std::string("?");
    }

    void Open() {
        MACRO_MGR.Load();
        main = std::make_unique<MainWindow>(nullptr);
        mini = std::make_unique<CMyScriptList>(nullptr);
        GLOBAL_VAL.m_pMainWnd = main.get();
        GLOBAL_VAL.m_pMiniWnd = mini.get();
        MainWindow* m = main.get();
        CMyScriptList* n = mini.get();
        // When the manager deletes a macro, both windows are told to forget that pointer. The raw
        // window pointers captured here stay valid because TearDown clears the listener before
        // resetting the windows.
        MACRO_MGR.SetDeleteListener([m, n](VelmarLua::CMacro* p) {
            n->ForgetMacro(p);
            m->ForgetMacro(p);
        });
        emit main->signalActive();
    }

    // Makes the named script current through the list, as a click does.
    void Choose(const char* name) {
        // Names are matched in column 1, and every matching row is selected in turn, so with
        // duplicate names the last one is the one selected.
        QTableWidget* list = main->ui->tableWidgetScript;
        for (int row = 0; row < list->rowCount(); ++row)
            if (list->item(row, 1)->text() == QString::fromUtf8(name))
                list->selectRow(row);
    }
    int RowOf(const char* name) const {
        QTableWidget* list = main->ui->tableWidgetScript;
        for (int row = 0; row < list->rowCount(); ++row)
            if (list->item(row, 1)->text() == QString::fromUtf8(name))
                return row;
        // -1 when no row carries the name.
        return -1;
    }
    QString Mark(const char* name) const {
        const int row = RowOf(name);
        // Column 2 holds the mark; "?" when the script is not listed.
        return row < 0 ? QStringLiteral("?") : main->ui->tableWidgetScript->item(row, 2)->text();
    }
    std::string CurrentName() const {
        return GLOBAL_VAL.m_pCurtMacro ? GLOBAL_VAL.m_pCurtMacro->macro_name() : std::string();
    }

    QTableWidget* Table() const { return main->ui->tableWidgetCmdList; }
    std::string Lines() const {
        std::vector<CCmdWidget*> cmds;
        // Every command row but the last is turned back into script text by the cell editors'
        // generator.
        for (int r = 0; r + 1 < Table()->rowCount(); ++r)
            cmds.push_back(main->CmdAt(r));
        return CCmdWidget::GenerateScript(cmds);
    }
    template <class T>
    T* PaneEditor() const {
        return main->ui->widgetCmdPane->findChild<T*>();
    }
    // The pane editor's Insert, with no current row: the line goes last.
    template <class T>
    void Insert() {
        // With no current cell, Insert appends the line at the end of the command table.
        Table()->setCurrentCell(-1, -1);
        PaneEditor<T>()->GetInsertButton()->click();
        main->OnUpdateCmdUI();
    }

    std::vector<SPrompt::KIND> Kinds() const {
        std::vector<SPrompt::KIND> kinds;
        for (const SPrompt& p : prompts)
            kinds.push_back(p.eKind);
        return kinds;
    }

    // The answer to every non-input box while fnAnswer is unset.
    int nAnswer = QMessageBox::Yes;
    std::function<int(const SPrompt&)> fnAnswer;  // when set, instead of nAnswer
    // Returned as the text of every answer, input boxes included.
    QString strName = QStringLiteral("named");
    // Each box, in the order it was shown.
    std::vector<SPrompt> prompts;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<CMyScriptList> mini;
};
