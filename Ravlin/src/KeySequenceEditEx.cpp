#include "KeySequenceEditEx.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QStringList>

namespace {

const int kRightHand = Qt::KeypadModifier;
const int kModifierBits = Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::META;

// X keysyms of the modifier keys: they tell left from right, which Qt's key
// codes do not.
struct SModifierSym {
    quint32 nSym;
    int nKey;  // key code with the right-hand mark
};
const SModifierSym kModifierSyms[] = {
    {0xffe1, Qt::Key_Shift},                 // Shift_L
    {0xffe2, Qt::Key_Shift | kRightHand},    // Shift_R
    {0xffe3, Qt::Key_Control},               // Control_L
    {0xffe4, Qt::Key_Control | kRightHand},  // Control_R
    {0xffe7, Qt::Key_Meta},                  // Meta_L
    {0xffe8, Qt::Key_Meta | kRightHand},     // Meta_R
    {0xffe9, Qt::Key_Alt},                   // Alt_L
    {0xffea, Qt::Key_Alt | kRightHand},      // Alt_R
    {0xffeb, Qt::Key_Meta},                  // Super_L
    {0xffec, Qt::Key_Meta | kRightHand},     // Super_R
    {0xfe03, Qt::Key_Alt | kRightHand},      // ISO_Level3_Shift (AltGr)
};

bool IsModifierKey(int key) { return key >= Qt::Key_Shift && key <= Qt::Key_Alt; }

struct SModifierName {
    int nKey;              // key code with the right-hand mark
    const char* pszName;   // the engine's name, written in script lines
    const char* pszShown;  // the usual Linux name, shown in the key edits
};

// The engine's key table: CTRL is the Control key, OPTION the Alt key, META
// the Super (Meta) key, and its right-hand Control the right Super key; it
// has no right Control, which is written as the Control key. Read, the first
// row of a name wins.
const SModifierName kModifierNames[] = {
    {Qt::Key_Shift, "Shift", "Shift"},
    {Qt::Key_Control, "Ctrl", "Ctrl"},
    {Qt::Key_Alt, "Option", "Alt"},
    {Qt::Key_Meta, "Meta", "Super"},
    {Qt::Key_Shift | kRightHand, "RightShift", "Right Shift"},
    {Qt::Key_Control | kRightHand, "Ctrl", "Right Ctrl"},
    {Qt::Key_Alt | kRightHand, "RightOption", "AltGr"},
    {Qt::Key_Meta | kRightHand, "RightControl", "Right Super"},
};

const SModifierName* ModifierRow(int nCombo) {
    const int key = nCombo & ~(static_cast<int>(Qt::KeyboardModifierMask) & ~kRightHand);
    for (const SModifierName& row : kModifierNames)
        if (row.nKey == key)
            return &row;
    return nullptr;
}

int ModifierBit(const QString& name) {
    if (name.compare(QLatin1String("Ctrl"), Qt::CaseInsensitive) == 0)
        return Qt::CTRL;
    if (name.compare(QLatin1String("Shift"), Qt::CaseInsensitive) == 0)
        return Qt::SHIFT;
    if (name.compare(QLatin1String("Alt"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("Option"), Qt::CaseInsensitive) == 0)
        return Qt::ALT;
    if (name.compare(QLatin1String("Meta"), Qt::CaseInsensitive) == 0)
        return Qt::META;
    if (name.compare(QLatin1String("Num"), Qt::CaseInsensitive) == 0)
        return Qt::KeypadModifier;
    return 0;
}

// Qt's order of the modifiers in a key text; the engine's names or the
// shown ones.
QString ModifierPrefix(int combo, bool bShown) {
    QString prefix;
    if (combo & Qt::CTRL)
        prefix += QLatin1String("Ctrl+");
    if (combo & Qt::ALT)
        prefix += QLatin1String(bShown ? "Alt+" : "Option+");
    if (combo & Qt::SHIFT)
        prefix += QLatin1String("Shift+");
    if (combo & Qt::META)
        prefix += QLatin1String(bShown ? "Super+" : "Meta+");
    return prefix;
}

// One combination as a key edit shows it.
QString ShownCombo(int combo) {
    const int key = combo & ~static_cast<int>(Qt::KeyboardModifierMask);
    if (IsModifierKey(key)) {
        const SModifierName* row = ModifierRow(key | (combo & kRightHand));
        return ModifierPrefix(combo, true) + QLatin1String(row ? row->pszShown : "?");
    }
    if (!(combo & Qt::META))
        return QKeySequence(combo).toString(QKeySequence::NativeText);
    return ModifierPrefix(combo, true) + QKeySequence(combo & ~kModifierBits).toString(QKeySequence::NativeText);
}

QString ComboText(int combo) {
    const int key = combo & ~static_cast<int>(Qt::KeyboardModifierMask);
    if (IsModifierKey(key))
        return ModifierPrefix(combo, false) + KeyText::ModifierName(key | (combo & kRightHand));
    if (!(combo & Qt::ALT))
        return QKeySequence(combo).toString(QKeySequence::PortableText);
    return ModifierPrefix(combo, false) + QKeySequence(combo & ~kModifierBits).toString(QKeySequence::PortableText);
}

// Qt's own text would not name the key as a Linux user knows it: a lone
// modifier, or the Super (Meta) modifier.
bool NeedsOwnText(const QKeySequence& seq) {
    for (int i = 0; i < seq.count(); ++i)
        if (IsModifierKey(seq[i] & ~static_cast<int>(Qt::KeyboardModifierMask)) || (seq[i] & Qt::META))
            return true;
    return false;
}

}  // namespace

QKeySequenceEditEx::QKeySequenceEditEx(bool bSingleKey, QWidget* parent)
    : QKeySequenceEdit(parent), m_bSingleKey(bSingleKey) {
    connect(this, &QKeySequenceEdit::keySequenceChanged, this, &QKeySequenceEditEx::ShowKeyNames);
}

void QKeySequenceEditEx::keyPressEvent(QKeyEvent* event) {
    int key = event->key();
    const int modifiers = static_cast<int>(event->modifiers());
    // A modifier key is known by its X keysym, left or right; else the
    // Super keys are the Meta key and AltGr the right Alt.
    const quint32 sym = event->nativeVirtualKey();
    bool bModifierKey = false;
    for (const SModifierSym& row : kModifierSyms) {
        if (row.nSym == sym) {
            key = row.nKey;
            bModifierKey = true;
        }
    }
    if (!bModifierKey) {
        if (key == Qt::Key_Super_L)
            key = Qt::Key_Meta;
        else if (key == Qt::Key_Super_R)
            key = Qt::Key_Meta | kRightHand;
        else if (key == Qt::Key_AltGr)
            key = Qt::Key_Alt | kRightHand;
        bModifierKey = IsModifierKey(key & ~kRightHand);
    }
    int code;
    if (bModifierKey)
        code = key;
    else if (m_bSingleKey)
        code = key | (modifiers & Qt::KeypadModifier);
    else
        code = key | modifiers;
    setKeySequence(QKeySequence(code));
}

void QKeySequenceEditEx::ShowKeyNames() {
    const QKeySequence seq = keySequence();
    if (!NeedsOwnText(seq))
        return;
    if (auto* line = findChild<QLineEdit*>())
        line->setText(KeyText::Shown(seq));
}

namespace KeyText {

QString ModifierName(int nCombo) {
    const SModifierName* row = ModifierRow(nCombo);
    return row ? QLatin1String(row->pszName) : QString();
}

QString ShownModifierName(int nCombo) {
    const SModifierName* row = ModifierRow(nCombo);
    return row ? QLatin1String(row->pszShown) : QString();
}

int ModifierKey(const QString& strName) {
    if (strName.compare(QLatin1String("Alt"), Qt::CaseInsensitive) == 0)
        return Qt::Key_Alt;
    for (const SModifierName& row : kModifierNames)
        if (strName.compare(QLatin1String(row.pszName), Qt::CaseInsensitive) == 0)
            return row.nKey;
    return 0;
}

QString SingleText(const QKeySequence& seq) {
    if (seq.isEmpty())
        return QString();
    const QString name = ModifierName(seq[0]);
    return name.isEmpty() ? seq.toString(QKeySequence::PortableText) : name;
}

QKeySequence FromSingleText(const QString& strText) {
    if (const int key = ModifierKey(strText))
        return QKeySequence(key);
    return QKeySequence(strText, QKeySequence::NativeText);
}

QString GroupText(const QKeySequence& seq) {
    QStringList combos;
    for (int i = 0; i < seq.count(); ++i)
        combos << ComboText(seq[i]);
    return combos.join(QLatin1String(", "));
}

QString Shown(const QKeySequence& seq) {
    if (!NeedsOwnText(seq))
        return seq.toString(QKeySequence::NativeText);
    QStringList combos;
    for (int i = 0; i < seq.count(); ++i)
        combos << ShownCombo(seq[i]);
    return combos.join(QLatin1String(", "));
}

QKeySequence FromGroupText(const QString& strText) {
    int modifiers = 0;
    QString rest = strText;
    for (;;) {
        // From 1: a leading "+" is the plus key itself.
        const int plus = rest.indexOf(QLatin1Char('+'), 1);
        if (plus < 0)
            break;
        const int bit = ModifierBit(rest.left(plus));
        if (!bit)
            break;
        modifiers |= bit;
        rest = rest.mid(plus + 1);
    }
    if (const int key = ModifierKey(rest))
        return QKeySequence(key | (modifiers & kModifierBits));
    if (modifiers == 0)
        return QKeySequence(strText, QKeySequence::NativeText);
    const QKeySequence tail(rest, QKeySequence::NativeText);
    if (tail.count() != 1 || (tail[0] & ~static_cast<int>(Qt::KeyboardModifierMask)) == Qt::Key_unknown)
        return QKeySequence(strText, QKeySequence::NativeText);
    return QKeySequence(tail[0] | modifiers);
}

}  // namespace KeyText
