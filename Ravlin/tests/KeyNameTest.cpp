// Modifier keys in the key editors: what the edits show, the lines written
// and read back, and that the engine presses the named key through XTest on
// an Xvfb of the test's own.

#include "CmdWidget.h"
#include "EmuBackend.h"
#include "Emulate.h"
#include "KeyNameTable.h"
#include "KeySequenceEditEx.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

// X's event name would shadow Qt's.
const int kXKeyPress = KeyPress;
#undef KeyPress

#include <poll.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

// Reads the text of the first QLineEdit inside the key edit, which the test takes as what the user
// sees; it assumes the edit has such a child.
QString Shown(const QKeySequenceEditEx* edit) { return edit->findChild<QLineEdit*>()->text(); }

// Builds a press with scan code 0 and the X keysym passed as the native virtual key, so the edit
// can tell left from right the way Qt on X does. It delivers the press synchronously, so the edit
// has handled it before Press returns.
void Press(QKeySequenceEditEx* edit, int key, Qt::KeyboardModifiers modifiers, quint32 keysym) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, 0, keysym, 0);
    QCoreApplication::sendEvent(edit, &press);
}

// One row per modifier press: the Qt key and modifier state, the X keysym, the name each editor
// must show, the name written into the line, and the name shown when that line is parsed again.
struct SPressCase {
    int nKey;
    // The modifier state the event carries with the key itself. Some rows share a keysym with and
    // without it, such as the two Right Ctrl rows, so both states must give the same result.
    Qt::KeyboardModifiers modifiers;
    quint32 nKeysym;       // as the X server reports the key
    const char* pszShown;  // the name a Linux user knows
    const char* pszName;   // the engine's name, written
    const char* pszRead;   // shown when the line is read back
};

// Every modifier key, left and right, as Qt on X reports it.
const SPressCase kPresses[] = {
    {Qt::Key_Shift, Qt::NoModifier, XK_Shift_L, "Shift", "Shift", "Shift"},
    {Qt::Key_Shift, Qt::ShiftModifier, XK_Shift_R, "Right Shift", "RightShift", "Right Shift"},
    {Qt::Key_Control, Qt::NoModifier, XK_Control_L, "Ctrl", "Ctrl", "Ctrl"},
    {Qt::Key_Control, Qt::ControlModifier, XK_Control_R, "Right Ctrl", "Ctrl", "Ctrl"},
    {Qt::Key_Control, Qt::NoModifier, XK_Control_R, "Right Ctrl", "Ctrl", "Ctrl"},
    {Qt::Key_Alt, Qt::NoModifier, XK_Alt_L, "Alt", "Option", "Alt"},
    {Qt::Key_Alt, Qt::ShiftModifier, XK_Alt_R, "AltGr", "RightOption", "AltGr"},
    {Qt::Key_AltGr, Qt::NoModifier, XK_ISO_Level3_Shift, "AltGr", "RightOption", "AltGr"},
    {Qt::Key_Meta, Qt::NoModifier, XK_Meta_L, "Super", "Meta", "Super"},
    {Qt::Key_Super_L, Qt::NoModifier, XK_Super_L, "Super", "Meta", "Super"},
    {Qt::Key_Super_R, Qt::MetaModifier, XK_Super_R, "Right Super", "RightControl", "Right Super"},
};

// For each row, the same press goes to four editors and must show one name. The written line must
// carry the engine name, and reading it back must show pszRead. For example, the Alt row shows
// "Alt", writes "Option" and reads back "Alt".
TEST(ModifierKeyTest, LoneModifiersShowLinuxNamesAndSaveTheEngineNamesInEveryKeyEditor) {
    for (const SPressCase& c : kPresses) {
        // Key press editor (single key), key group editor, settings edit,
        // and the alter dialog of a key press line.
        CCmdKeyPressWidget key(nullptr, CCmdWidget::VIEW_DIALOG);
        CCmdKeyGroupWidget group(nullptr, CCmdWidget::VIEW_DIALOG);
        CCmdKeyPressWidget pane(nullptr, CCmdWidget::VIEW_PANE);
        QKeySequenceEditEx hotkey(false);
        // The expected output below is a KeyDown line, so this test relies on index 1 of the
        // action box selecting KeyDown.
        key.m_pAction->setCurrentIndex(1);
        for (QKeySequenceEditEx* edit : {key.m_pKey, group.m_pKey, pane.m_pKey, &hotkey}) {
            // A plain A goes in first, so the check below also proves that a lone modifier
            // replaces the earlier key instead of being added to it.
            Press(edit, Qt::Key_A, Qt::NoModifier, XK_a);
            Press(edit, c.nKey, c.modifiers, c.nKeysym);
            EXPECT_EQ(QLatin1String(c.pszShown), Shown(edit)) << c.pszShown;
        }
        // For the Right Shift row this gives KeyDown "RightShift", 1 and KeyGroup "RightShift".
        const QString down = QStringLiteral("KeyDown \"%1\", 1").arg(QLatin1String(c.pszName));
        const QString grouped = QStringLiteral("KeyGroup \"%1\"").arg(QLatin1String(c.pszName));
        EXPECT_EQ(down, key.GenerateCmd());
        EXPECT_EQ(grouped, group.GenerateCmd());
        // The settings edit has no line of its own, so its sequence is turned straight into the
        // single-key engine name.
        EXPECT_EQ(QLatin1String(c.pszName), KeyText::SingleText(hotkey.keySequence()));

        // Read back: the key under the engine's name, written the same.
        for (const QString& line : {down, grouped}) {
            // Parses the written line back into a widget, then writes it again; the text must come
            // out unchanged. The unique_ptr owns the parsed widget.
            std::unique_ptr<CCmdWidget> cmd(CCmdWidget::ParserCmd(line.toStdString()));
            ASSERT_NE(nullptr, cmd);
            EXPECT_EQ(line, cmd->GenerateCmd());
            auto* edit = cmd->findChild<QKeySequenceEditEx*>();
            ASSERT_NE(nullptr, edit);
            // The read-back name can differ from the one first shown: Right Ctrl is written as
            // "Ctrl", so it comes back as plain "Ctrl".
            EXPECT_EQ(QLatin1String(c.pszRead), Shown(edit)) << qPrintable(line);
            // A dialog clone of the parsed widget must show the same read-back name as the parsed
            // widget itself.
            std::unique_ptr<CCmdWidget> dialog(cmd->Clone(CCmdWidget::VIEW_DIALOG));
            EXPECT_EQ(QLatin1String(c.pszRead), Shown(dialog->findChild<QKeySequenceEditEx*>())) << qPrintable(line);
        }
        // Cloning the group editor into the cell view must keep its written line.
        std::unique_ptr<CCmdWidget> clone(group.Clone(CCmdWidget::VIEW_CELL));
        EXPECT_EQ(grouped, clone->GenerateCmd());
    }

    // Modifiers with a key, and a modifier with another.
    QKeySequenceEditEx edit(false);
    // This press replaces any earlier sequence. The edit shows "Alt+F4", while the group text uses
    // the engine name "Option+F4".
    Press(&edit, Qt::Key_F4, Qt::AltModifier, XK_F4);
    EXPECT_EQ(QStringLiteral("Alt+F4"), Shown(&edit));
    EXPECT_EQ(QStringLiteral("Option+F4"), KeyText::GroupText(edit.keySequence()));
    Press(&edit, Qt::Key_Return, Qt::MetaModifier, XK_Return);
    EXPECT_EQ(QStringLiteral("Super+Return"), Shown(&edit));
    EXPECT_EQ(QStringLiteral("Meta+Return"), KeyText::GroupText(edit.keySequence()));
    // FromGroupText accepts an engine name for a right-hand key inside a combination, and the edit
    // shows it under the Linux name.
    edit.setKeySequence(KeyText::FromGroupText(QStringLiteral("Ctrl+RightShift")));
    EXPECT_EQ(QStringLiteral("Ctrl+Right Shift"), Shown(&edit));
}

struct SLineCase {
    const char* pszLine;
    const char* pszWritten;
};

// Each line is parsed and written again. Old names become engine names ("Alt" to "Option"), case
// is normalized ("SHIFT" to "Shift", "rightoption" to "RightOption"), and a chord list and the
// empty group pass through unchanged.
TEST(ModifierKeyTest, KeyLinesReadEngineAndOldNamesAndWriteTheEngineOnes) {
    const SLineCase cases[] = {
        {"KeyDown \"Shift\", 1", "KeyDown \"Shift\", 1"},
        {"KeyDown \"Alt\", 2", "KeyDown \"Option\", 2"},
        {"KeyUp \"SHIFT\", 1", "KeyUp \"Shift\", 1"},
        {"KeyPress \"rightoption\", 1", "KeyPress \"RightOption\", 1"},
        {"KeyPress \"RightControl\", 3", "KeyPress \"RightControl\", 3"},
        {"KeyPress \"Space\", 1", "KeyPress \"Space\", 1"},
        {"KeyGroup \"Ctrl\"", "KeyGroup \"Ctrl\""},
        {"KeyGroup \"Ctrl+Shift\"", "KeyGroup \"Ctrl+Shift\""},
        {"KeyGroup \"Alt+F4\"", "KeyGroup \"Option+F4\""},
        {"KeyGroup \"Ctrl+Option+Del\"", "KeyGroup \"Ctrl+Option+Del\""},
        {"KeyGroup \"Option+RightShift\"", "KeyGroup \"Option+RightShift\""},
        {"KeyGroup \"Ctrl+Shift+A\"", "KeyGroup \"Ctrl+Shift+A\""},
        {"KeyGroup \"Ctrl++\"", "KeyGroup \"Ctrl++\""},
        {"KeyGroup \"Num+5\"", "KeyGroup \"Num+5\""},
        {"KeyGroup \"Meta+Return\"", "KeyGroup \"Meta+Return\""},
        {"KeyGroup \"Ctrl+A, Ctrl+B\"", "KeyGroup \"Ctrl+A, Ctrl+B\""},
        {"KeyGroup \"\"", "KeyGroup \"\""},
    };
    for (const SLineCase& c : cases) {
        std::unique_ptr<CCmdWidget> cmd(CCmdWidget::ParserCmd(c.pszLine));
        ASSERT_NE(nullptr, cmd) << c.pszLine;
        EXPECT_EQ(QString::fromUtf8(c.pszWritten), cmd->GenerateCmd()) << c.pszLine;
    }
}

// A combination without Alt must give exactly Qt's portable text and parse back to the same
// sequence. Alt is written as "Option", and both "Option" and "Alt" are read back as Alt.
TEST(ModifierKeyTest, GroupsWithoutAltOrALoneModifierKeepQtsPortableText) {
    const int combos[] = {
        Qt::Key_A,
        Qt::CTRL | Qt::SHIFT | Qt::Key_A,
        Qt::META | Qt::Key_F5,
        Qt::CTRL | Qt::KeypadModifier | Qt::Key_5,
        Qt::SHIFT | Qt::Key_Percent,
        Qt::CTRL | Qt::SHIFT | Qt::META | Qt::Key_Delete,
        Qt::Key_Plus,
    };
    for (int combo : combos) {
        const QKeySequence seq(combo);
        EXPECT_EQ(seq.toString(QKeySequence::PortableText), KeyText::GroupText(seq));
        EXPECT_EQ(seq, KeyText::FromGroupText(KeyText::GroupText(seq))) << qPrintable(KeyText::GroupText(seq));
    }
    const QKeySequence alt(Qt::ALT | Qt::CTRL | Qt::Key_Delete);
    EXPECT_EQ(QStringLiteral("Ctrl+Option+Del"), KeyText::GroupText(alt));
    EXPECT_EQ(alt, KeyText::FromGroupText(QStringLiteral("Ctrl+Option+Del")));
    EXPECT_EQ(alt, KeyText::FromGroupText(QStringLiteral("Ctrl+Alt+Del")));
}

// Key presses that reach a window of the test.
class CKeyWindow {
public:
    // Opens a separate connection to the given display. If that fails, the constructor returns
    // early, m_window stays 0 and IsOpen reports false.
    explicit CKeyWindow(const std::string& strDisplay) : m_display(XOpenDisplay(strDisplay.c_str())) {
        if (!m_display)
            return;
        const int screen = DefaultScreen(m_display);
        XSetWindowAttributes attrs;
        // Override-redirect keeps any window manager from handling the window. StructureNotifyMask
        // is what delivers the MapNotify waited for below.
        attrs.override_redirect = True;
        attrs.event_mask = KeyPressMask | StructureNotifyMask;
        m_window = XCreateWindow(m_display, RootWindow(m_display, screen), 0, 0, 100, 100, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        XMapRaised(m_display, m_window);
        XEvent event;
        // Input focus can only go to a viewable window, so focus is set only after the map has
        // completed.
        do
            XNextEvent(m_display, &event);
        while (event.type != MapNotify);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        // Flushes the focus request and waits for the server to handle it before any key is sent.
        XSync(m_display, False);
    }
    ~CKeyWindow() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool IsOpen() const { return m_display != nullptr; }

    // The keysyms of the next count key presses, waiting at most five seconds.
    std::vector<KeySym> Presses(size_t count) {
        std::vector<KeySym> syms;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Returns early with fewer keysyms if the five seconds run out. The caller's comparison
        // then fails instead of hanging.
        while (syms.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (!XPending(m_display)) {
                pollfd p = {ConnectionNumber(m_display), POLLIN, 0};
                // Waits at most 20 ms for data when nothing is queued, so the deadline is checked
                // often.
                poll(&p, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
            if (event.type != kXKeyPress)
                continue;
            // Index 0 is the keysym of the pressed keycode without shift, so for example Shift_R
            // is reported as is.
            syms.push_back(XLookupKeysym(&event.xkey, 0));
        }
        return syms;
    }

private:
    Display* m_display;
    Window m_window = 0;
};

TEST(ModifierKeyTest, TheEnginePressesTheNamedModifierThroughXTest) {
    CXvfb server;
    // An empty display name means Xvfb did not start; Why() gives the reason.
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start: " << server.Why();
    CKeyWindow window(server.Display());
    ASSERT_TRUE(window.IsOpen());
    // Sends the engine's key presses through XTest to the test's own server.
    ASSERT_TRUE(CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_XTEST, server.Display()));

    // The names the editors write, as a KeyDown line hands them to the engine.
    struct {
        int nKey;
        const char* pszName;
        KeySym nKeysym;
    } const cases[] = {
        {Qt::Key_Shift, "Shift", XK_Shift_L},
        {Qt::Key_Control, "Ctrl", XK_Control_L},
        {Qt::Key_Alt, "Option", XK_Alt_L},
        {Qt::Key_Meta, "Meta", XK_Super_L},
        {Qt::Key_Shift | Qt::KeypadModifier, "RightShift", XK_Shift_R},
        {Qt::Key_Alt | Qt::KeypadModifier, "RightOption", XK_Alt_R},
        {Qt::Key_Meta | Qt::KeypadModifier, "RightControl", XK_Super_R},
    };
    CEmulate* emulate = CEmulateFactory::GetInstance(CEmulateFactory::SIMULATION_TYPE_NORMAL);
    std::vector<KeySym> expected;
    for (const auto& c : cases) {
        const QString name = KeyText::SingleText(QKeySequence(c.nKey));
        EXPECT_EQ(QLatin1String(c.pszName), name);
        // Looks up the engine's key code for the name; 0 is treated as an unknown name.
        const unsigned short code = String2KeyCode(name.toStdString());
        EXPECT_NE(0, code) << c.pszName;
        // Each key is released before the next press, so no modifier stays held. Only the presses
        // are counted.
        emulate->EmulateKey(EMULATE_ACTION_KEY_DOWN, code);
        emulate->EmulateKey(EMULATE_ACTION_KEY_UP, code);
        expected.push_back(c.nKeysym);
    }
    // Order matters: the window must see the keysyms in the same order as the cases.
    EXPECT_EQ(expected, window.Presses(expected.size()));
    CEmuBackend::Shutdown();
}

}  // namespace
