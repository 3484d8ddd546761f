// The script line format: lines in, editor fields out, and the lines written
// back.

#include "CmdWidget.h"
#include "KeySequenceEditEx.h"
#include "LineFormat.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <memory>

namespace {

// A line that is not recognised has an empty kind, and then no written line is checked.
struct SLineCase {
    const char* pszLine;     // one line, without its "\n"
    const char* pszKind;     // class of the editor made, or "" for none
    const char* pszWritten;  // the line the editor writes back
};

// Edge cases shown by the table: a leading space, lower case, a doubled space or an unknown word
// gives no editor. Out-of-range numbers are clamped, so Delay 5000000 becomes 1000000 and MoveTo
// 20000, -7 becomes 10000, -1. Numbers beyond int, such as 2147483648, read as 0. A trailing "\r"
// is ignored.
TEST(CmdCodecTest, EveryLineKindInAndOut) {
    const SLineCase cases[] = {
        {"Delay 1500", "CCmdDelayWidget", "Delay 1500"},
        {"Delayed", "CCmdDelayWidget", "Delay 0"},
        {"Delay 4294967295", "CCmdDelayWidget", "Delay 0"},
        {"Delay 2147483648", "CCmdDelayWidget", "Delay 0"},
        {"Delay 5000000", "CCmdDelayWidget", "Delay 1000000"},
        {"Delay 7\r", "CCmdDelayWidget", "Delay 7"},
        {" Delay 5", "", ""},
        {"delay 5", "", ""},
        {"", "", ""},
        {"MoveTo 20000, -7", "CCmdMouseMoveWidget", "MoveTo 10000, -1"},
        {"MoveTo 3,4", "CCmdMouseMoveWidget", "MoveTo 3, 4"},
        {"MoveTo 3 , 4", "CCmdMouseMoveWidget", "MoveTo 3, 0"},
        {"MoveTo -1, 2", "CCmdMouseMoveWidget", "MoveTo -1, 2"},
        {"LeftClick", "CCmdMouseClickWidget", "LeftClick 1"},
        {"RightClick 250", "CCmdMouseClickWidget", "RightClick 100"},
        {"LeftDoubleClick 3", "CCmdMouseClickWidget", "LeftDoubleClick 3"},
        {"RightUp 2", "CCmdMouseClickWidget", "RightUp 2"},
        {"KeyPress \"A\", 100", "CCmdKeyPressWidget", "KeyPress \"A\", 100"},
        {"KeyPress \"A\",7", "CCmdKeyPressWidget", "KeyPress \"A\", 7"},
        {"KeyPress \"A\" , 7", "CCmdKeyPressWidget", "KeyPress \"A\", 1"},
        {"KeyPress \"%\", 4", "CCmdKeyPressWidget", "KeyPress \"%\", 4"},
        {"KeyDown \"Shift\", 1", "CCmdKeyPressWidget", "KeyDown \"Shift\", 1"},
        {"KeyUp \"Ctrl\", 2", "CCmdKeyPressWidget", "KeyUp \"Ctrl\", 2"},
        {"KeyPress \"F10\", 0", "CCmdKeyPressWidget", "KeyPress \"F10\", 1"},
        {"KeyGroup \"Ctrl+Shift+A\"", "CCmdKeyGroupWidget", "KeyGroup \"Ctrl+Shift+A\""},
        {"SayString \"say \"hi\" now\"", "CCmdSayStringWidget", "SayString \"say \"\"hi\"\" now\""},
        {"SayString \"open", "CCmdSayStringWidget", "SayString \"open\""},
        {"SayString bare", "CCmdSayStringWidget", "SayString \"SayString bare\""},
        {"SayString \"中文 \\n%1\"", "CCmdSayStringWidget", "SayString \"中文 \\\\n%1\""},
        {"MessageBox \"done\"", "CCmdMessageBoxWidget", "MessageBox \"done\""},
        {"For i = 1 To 0", "CCmdLoopWidget", "For i = 1 To 0"},
        {"For i = 1 To 12", "CCmdLoopWidget", "For i = 1 To 12"},
        {"For i = 1 To 2000000", "CCmdLoopWidget", "For i = 1 To 1000000"},
        {"For  i = 1 To 3", "", ""},
        {"Next", "CCmdLoopWidget", "Next"},
        {"Next i", "CCmdLoopWidget", "Next"},
        {"Call Foo()", "", ""},
    };
    for (const SLineCase& c : cases) {
        std::unique_ptr<CCmdWidget> cmd(CCmdWidget::ParserCmd(c.pszLine));
        // An empty kind expects ParserCmd to return null.
        if (!*c.pszKind) {
            EXPECT_EQ(nullptr, cmd) << c.pszLine;
            continue;
        }
        ASSERT_NE(nullptr, cmd) << c.pszLine;
        EXPECT_STREQ(c.pszKind, cmd->metaObject()->className()) << c.pszLine;
        // Every parsed editor starts in the cell view.
        EXPECT_EQ(CCmdWidget::VIEW_CELL, cmd->GetView());
        EXPECT_EQ(QString::fromUtf8(c.pszWritten), cmd->GenerateCmd()) << c.pszLine;
    }
}

TEST(CmdCodecTest, FieldsOfKeyLines) {
    std::unique_ptr<CCmdWidget> shift(CCmdWidget::ParserCmd("KeyDown \"Shift\", 3"));
    auto* key = qobject_cast<CCmdKeyPressWidget*>(shift.get());
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(QKeySequence(Qt::Key_Shift), key->m_pKey->keySequence());
    // The action combo's index 1 is the one "KeyDown" selects.
    EXPECT_EQ(1, key->m_pAction->currentIndex());
    EXPECT_EQ(3, key->m_pCount->value());
    // Key lines take one key only, while KeyGroup lines take a combination.
    EXPECT_TRUE(key->m_pKey->m_bSingleKey);

    std::unique_ptr<CCmdWidget> group(CCmdWidget::ParserCmd("KeyGroup \"Ctrl+Alt+Del\""));
    auto* keys = qobject_cast<CCmdKeyGroupWidget*>(group.get());
    ASSERT_NE(nullptr, keys);
    EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Delete), keys->m_pKey->keySequence());
    EXPECT_FALSE(keys->m_pKey->m_bSingleKey);

    // An empty key name is kept as written, and the count stays 2.
    std::unique_ptr<CCmdWidget> empty(CCmdWidget::ParserCmd("KeyPress \"\", 2"));
    EXPECT_EQ(QStringLiteral("KeyPress \"\", 2"), empty->GenerateCmd());
}

TEST(CmdCodecTest, ScriptsAreCutAtLineEnds) {
    // Only lines ending in "\n" are parsed: "bogus" and the empty line are dropped, and so is the
    // final "Delay 2", which has no newline.
    std::vector<CCmdWidget*> cmds = CCmdWidget::ParserScript("Delay 1\nbogus\n\nDelay 2");
    ASSERT_EQ(1u, cmds.size());
    EXPECT_EQ(QStringLiteral("Delay 1"), cmds[0]->GenerateCmd());
    // ParserScript also lays out each editor it makes.
    EXPECT_NE(nullptr, cmds[0]->layout());  // laid out
    qDeleteAll(cmds);

    EXPECT_TRUE(CCmdWidget::ParserScript("").empty());
    EXPECT_TRUE(CCmdWidget::ParserScript("Delay 1").empty());
    EXPECT_EQ("", CCmdWidget::GenerateScript({}));

    const std::string script = "KeyPress \"A\", 2\nFor i = 1 To 3\nMoveTo -1, 5\nNext\nSayString \"x\"\n";
    cmds = CCmdWidget::ParserScript(script);
    EXPECT_EQ(5u, cmds.size());
    // With every line ending in "\n", writing the editors back reproduces the script exactly.
    EXPECT_EQ(script, CCmdWidget::GenerateScript(cmds));
    qDeleteAll(cmds);
}

TEST(CmdCodecTest, ScanPatterns) {
    using LineFormat::Scan;
    // A space in the pattern matches a tab, and spaces around the comma in the pattern allow the
    // ",-3" spacing.
    EXPECT_EQ((std::vector<int32_t>{5, -3}), Scan("MoveTo\t5 ,-3", "MoveTo %d , %d"));
    // Once a field fails to read, every field comes back 0.
    EXPECT_EQ((std::vector<int32_t>{0, 0}), Scan("MoveTo x, 3", "MoveTo %d, %d"));
    // %u still yields a negative value, because the fields are int32.
    EXPECT_EQ((std::vector<int32_t>{-5}), Scan("Delay -5", "Delay %u"));
    // Given the quoted text as its last argument, Scan reads past the inner quote and finds the 9.
    EXPECT_EQ((std::vector<int32_t>{9}), Scan("K \"a\"b\", 9", "K \"%q\", %u", "a\"b"));
    // The inner quote stays part of the quoted text.
    EXPECT_EQ("a\"b", LineFormat::Quoted("K \"a\"b\", 9"));
}

// Lines whose backslashes a run reads as escapes, and the doubled form that
// reads as the row shows them.
TEST(CmdCodecTest, LoneBackslashesAreFoundAndDoubled) {
    // A lone backslash is one that is neither half of a doubled pair nor part of an escaped quote,
    // as the cases show.
    struct SCase {
        const char* pszLine;
        const char* pszDoubled;  // null: nothing lone, the line stays
    };
    const SCase cases[] = {
        {R"(SayString "C:\temp\new")", R"(SayString "C:\\temp\\new")"},
        {R"(SayString "p\q")", R"(SayString "p\\q")"},
        {R"(MessageBox "a\\\b")", R"(MessageBox "a\\\\b")"},
        {R"(SayString "C:\")", R"(SayString "C:\\")"},
        {R"(KeyPress "\", 1)", R"(KeyPress "\\", 1)"},
        {R"(KeyGroup "Ctrl+\")", R"(KeyGroup "Ctrl+\\")"},
        {R"(SayString "C:\\temp\\new")", nullptr},
        {R"(KeyPress "\\", 1)", nullptr},
        {R"(SayString "a\"b")", nullptr},
        {R"(SayString "say ""hi""")", nullptr},
    };
    // Each case is checked both through LineFormat and through the editor built from the line.
    for (const SCase& c : cases) {
        const std::string doubled = LineFormat::DoubleLoneBackslashes(c.pszLine);
        EXPECT_EQ(c.pszDoubled != nullptr, LineFormat::HasLoneBackslash(c.pszLine)) << c.pszLine;
        EXPECT_EQ(c.pszDoubled ? c.pszDoubled : c.pszLine, doubled) << c.pszLine;
        // Doubling is complete: nothing lone is left afterwards.
        EXPECT_FALSE(LineFormat::HasLoneBackslash(doubled)) << c.pszLine;
        // The unquoted text is the same before and after doubling.
        EXPECT_EQ(LineFormat::UnquoteText(c.pszLine), LineFormat::UnquoteText(doubled)) << c.pszLine;

        std::unique_ptr<CCmdWidget> cmd(CCmdWidget::ParserCmd(c.pszLine));
        ASSERT_NE(nullptr, cmd) << c.pszLine;
        // The editor marks the line exactly when it has a lone backslash.
        EXPECT_EQ(c.pszDoubled != nullptr, cmd->IsMarkedLoneBackslash()) << c.pszLine;
        std::unique_ptr<CCmdWidget> clone(cmd->Clone(CCmdWidget::VIEW_CELL));
        // Clone keeps the mark.
        EXPECT_EQ(cmd->IsMarkedLoneBackslash(), clone->IsMarkedLoneBackslash()) << c.pszLine;
    }
}

}  // namespace
