/*
 * Loads the editor's settings from QSettings when CGlobalSet is made and writes them back when it
 * goes; a bad number or key sequence is replaced by its default and a warning is logged. The
 * global run and stop hotkeys live in GLOBAL_VAL. CAutoHotkey drops both for its lifetime and
 * builds them again from the settings when destroyed. CHotkeyPause nests through a counter and
 * drops only the run hotkey until the last pause ends. Each rebuild reports any key held by
 * another program, once per key, in a box shown from the event loop.
 */
#include "GlobalSet.h"

#include "GlobalVal.h"
#include "KeySequenceEditEx.h"
#include "MyScriptList.h"
#include "PromptBox.h"
#include "qxtglobalshortcut.h"

#include <QCoreApplication>
#include <QSet>
#include <QSettings>
#include <QTimer>
#include <QtDebug>

const char* const DEFUALT_HOTKEY_RUN = "F10";
const char* const DEFUALT_HOTKEY_STOP = "F12";

namespace {

const char* const kOrganisation = "Dovrak";
const char* const kApplication = "Ravlin";

// Returns the stored value, or def when the key is missing; a text such as abc fails toUInt and
// also yields def, with a warning.
uint32_t ReadUInt(const QSettings& store, const char* key, uint32_t def) {
    const QVariant v = store.value(key, def);
    bool ok = false;
    const uint32_t value = v.toUInt(&ok);
    if (!ok) {
        qWarning("Ravlin settings: %s/%s is not a number (\"%s\"), using %u",
                 qPrintable(store.group()), key, qPrintable(v.toString()), def);
        return def;
    }
    return value;
}

QKeySequence ReadHotkey(const QSettings& store, const char* key, const char* def) {
    const QString text = store.value(key, QString::fromLatin1(def)).toString();
    QKeySequence seq(text, QKeySequence::NativeText);
    // An empty text stays an empty sequence without a warning; a non-empty text that parses to
    // nothing, or to any unknown key, is bad.
    bool bad = seq.isEmpty() && !text.isEmpty();
    for (int i = 0; i < seq.count(); ++i)
        if ((seq[i] & ~static_cast<int>(Qt::KeyboardModifierMask)) == Qt::Key_unknown)
            bad = true;
    if (bad) {
        qWarning("Ravlin settings: %s/%s is not a key sequence (\"%s\"), using %s",
                 qPrintable(store.group()), key, qPrintable(text), def);
        // The default text is parsed the same way, so the fallback is F10 for the run key and F12
        // for the stop key.
        seq = QKeySequence(QString::fromLatin1(def), QKeySequence::NativeText);
    }
    return seq;
}

}  // namespace

CGlobalSet::CGlobalSet() { Update(true); }

CGlobalSet::~CGlobalSet() { Update(false); }

void CGlobalSet::Update(bool bLoad) {
    QSettings store(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
    if (bLoad) {
        // Each group is read between beginGroup and endGroup, so the keys are stored as
        // Software/Normal, Cycle/Type, Hotkey/Run and so on.
        store.beginGroup("Software");
        m_bNormal = store.value("Normal", true).toBool();
        m_bMiniList = store.value("MiniList", true).toBool();
        m_bEditList = store.value("EditList", true).toBool();
        store.endGroup();

        store.beginGroup("Cycle");
        m_uCycleType = ReadUInt(store, "Type", 0);
        m_uCycleValue = ReadUInt(store, "Value", 1);
        store.endGroup();

        store.beginGroup("Hotkey");
        m_keyRunHotkey = ReadHotkey(store, "Run", DEFUALT_HOTKEY_RUN);
        m_keyStopHotkey = ReadHotkey(store, "Stop", DEFUALT_HOTKEY_STOP);
        store.endGroup();
        return;
    }

    store.beginGroup("Software");
    store.setValue("Normal", m_bNormal);
    store.setValue("MiniList", m_bMiniList);
    store.setValue("EditList", m_bEditList);
    store.endGroup();

    store.beginGroup("Cycle");
    store.setValue("Type", m_uCycleType);
    store.setValue("Value", m_uCycleValue);
    store.endGroup();

    store.beginGroup("Hotkey");
    store.setValue("Run", m_keyRunHotkey.toString(QKeySequence::PortableText));
    store.setValue("Stop", m_keyStopHotkey.toString(QKeySequence::PortableText));
    store.endGroup();
    // sync writes the store out here, at the end of the CGlobalSet object's life.
    store.sync();
}

QString HotkeyHeldText(bool bRun, const QKeySequence& key) {
    const QString shown = KeyText::Shown(key);
    return bRun ? QCoreApplication::translate("CAutoHotkey", "运行快捷键“%1”已被其他程序占用，按下它不会运行脚本。")
                      .arg(shown)
                : QCoreApplication::translate("CAutoHotkey", "停止快捷键“%1”已被其他程序占用，按下它不会停止脚本。")
                      .arg(shown);
}

namespace {

// The run (or stop) hotkey made anew from the settings, connected to the
// mini window.
void MakeHotkey(bool bRun) {
    CGlobalVal& global = GLOBAL_VAL;
    // A reference to the slot in GLOBAL_VAL, so the assignment replaces and releases any previous
    // shortcut.
    std::shared_ptr<QxtGlobalShortcut>& hotkey = bRun ? global.m_pRunHotkey : global.m_pStopHotkey;
    hotkey = std::make_shared<QxtGlobalShortcut>(bRun ? GLOBAL_SET.m_keyRunHotkey : GLOBAL_SET.m_keyStopHotkey);
    // Without the mini window the hotkey still exists but triggers nothing.
    if (global.m_pMiniWnd)
        QObject::connect(hotkey.get(), SIGNAL(activated()), global.m_pMiniWnd, bRun ? SLOT(OnRun()) : SLOT(OnStop()));
}

void ReportHeldHotkeys() {
    // Each key is reported once in the life of the editor, however often the
    // hotkeys are made again.
    static QSet<QString> s_reported;
    const CGlobalVal& global = GLOBAL_VAL;
    QStringList lines;
    for (const bool bRun : {true, false}) {
        const QxtGlobalShortcut* hotkey = (bRun ? global.m_pRunHotkey : global.m_pStopHotkey).get();
        if (!hotkey || !hotkey->isHeldElsewhere())
            continue;
        // The id joins 1 or 0, for run or stop, with the key text, so run F10 becomes 1F10 and
        // stop F12 becomes 0F12; one key used for both run and stop is reported under each.
        const QString id = QString::number(bRun) + hotkey->shortcut().toString(QKeySequence::PortableText);
        if (s_reported.contains(id))
            continue;
        s_reported.insert(id);
        lines << HotkeyHeldText(bRun, hotkey->shortcut());
        qWarning("Ravlin: the %s hotkey %s is held by another program", bRun ? "run" : "stop",
                 qPrintable(hotkey->shortcut().toString(QKeySequence::PortableText)));
    }
    // Nothing is shown when no key is newly held, or when there is no application object to run
    // the timer.
    if (lines.isEmpty() || !QCoreApplication::instance())
        return;
    lines << QCoreApplication::translate("CAutoHotkey", "可以在“属性设置”中换一个快捷键。");
    // Shown from the event loop: the windows are up by then, and no caller
    // is held up inside a box.
    QTimer::singleShot(0, QCoreApplication::instance(), [lines] {
        CPromptBox::Warning(nullptr, QCoreApplication::translate("CAutoHotkey", "快捷键"), lines.join(QLatin1Char('\n')));
    });
}

// The nesting depth of CHotkeyPause objects; only the outermost pause and its end act on the run
// hotkey.
int g_nHotkeyPauses = 0;
// Set only when the outermost pause really dropped a run hotkey, so a pause that began without one
// does not create one at its end.
bool g_bRunHotkeyPaused = false;

}  // namespace

CAutoHotkey::CAutoHotkey() {
    // Both hotkeys are released for the guard's lifetime; the destructor rebuilds them from the
    // current settings.
    GLOBAL_VAL.m_pRunHotkey.reset();
    GLOBAL_VAL.m_pStopHotkey.reset();
}

CAutoHotkey::~CAutoHotkey() {
    MakeHotkey(true);
    MakeHotkey(false);
    ReportHeldHotkeys();
}

CHotkeyPause::CHotkeyPause() {
    CGlobalVal& global = GLOBAL_VAL;
    if (g_nHotkeyPauses++ == 0 && global.m_pRunHotkey) {
        global.m_pRunHotkey.reset();
        g_bRunHotkeyPaused = true;
    }
}

CHotkeyPause::~CHotkeyPause() {
    if (--g_nHotkeyPauses > 0 || !g_bRunHotkeyPaused)
        return;
    g_bRunHotkeyPaused = false;
    // The run hotkey is rebuilt from the settings, which may have changed during the pause.
    MakeHotkey(true);
    ReportHeldHotkeys();
}
