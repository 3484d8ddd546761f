#include "KeySequenceEditEx.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QStringList>

namespace {

const int kRightHand = Qt::KeypadModifier;
const int kModifierBits = Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::META;

// X keysyms of the right-hand modifier keys, as Qt reports them.
const quint32 kXkShiftR = 0xffe2;
const quint32 kXkAltR = 0xffea;
const quint32 kXkSuperR = 0xffec;

bool IsModifierKey(int key) { return key >= Qt::Key_Shift && key <= Qt::Key_Alt; }

struct SModifierName {
    int nKey;  // key code with the right-hand mark
    const char* pszName;
};

// The engine's key table: CTRL is the Control key, META the Super (Meta) key,
// and its right-hand Control the right Super key; it has no right Control.
const SModifierName kModifierNames[] = {
    {Qt::Key_Shift, "Shift"},
    {Qt::Key_Control, "Ctrl"},
    {Qt::Key_Alt, "Option"},
    {Qt::Key_Meta, "Meta"},
    {Qt::Key_Shift | kRightHand, "RightShift"},
    {Qt::Key_Alt | kRightHand, "RightOption"},
    {Qt::Key_Meta | kRightHand, "RightControl"},
};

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

// Qt's order of the modifiers in a key text.
QString ModifierPrefix(int combo) {
    QString prefix;
    if (combo & Qt::CTRL)
        prefix += QLatin1String("Ctrl+");
    if (combo & Qt::ALT)
        prefix += QLatin1String("Option+");
    if (combo & Qt::SHIFT)
        prefix += QLatin1String("Shift+");
    if (combo & Qt::META)
        prefix += QLatin1String("Meta+");
    return prefix;
}

QString ComboText(int combo) {
    const int key = combo & ~static_cast<int>(Qt::KeyboardModifierMask);
    if (IsModifierKey(key))
        return ModifierPrefix(combo) + KeyText::ModifierName(key | (combo & kRightHand));
    if (!(combo & Qt::ALT))
        return QKeySequence(combo).toString(QKeySequence::PortableText);
    return ModifierPrefix(combo) + QKeySequence(combo & ~kModifierBits).toString(QKeySequence::PortableText);
}

bool HasEngineName(const QKeySequence& seq) {
    for (int i = 0; i < seq.count(); ++i)
        if (IsModifierKey(seq[i] & ~static_cast<int>(Qt::KeyboardModifierMask)))
            return true;
    return false;
}

}  // namespace

QKeySequenceEditEx::QKeySequenceEditEx(bool bSingleKey, QWidget* parent)
    : QKeySequenceEdit(parent), m_bSingleKey(bSingleKey) {
    connect(this, &QKeySequenceEdit::keySequenceChanged, this, &QKeySequenceEditEx::ShowEngineNames);
}

void QKeySequenceEditEx::keyPressEvent(QKeyEvent* event) {
    int key = event->key();
    const int modifiers = static_cast<int>(event->modifiers());
    // The Super keys are the Meta key, AltGr the right Alt.
    if (key == Qt::Key_Super_L || key == Qt::Key_Super_R)
        key = Qt::Key_Meta;
    else if (key == Qt::Key_AltGr)
        key = Qt::Key_Alt | kRightHand;
    const bool bModifierKey = IsModifierKey(key & ~kRightHand);
    int code;
    if (bModifierKey) {
        const quint32 sym = event->nativeVirtualKey();
        if ((key == Qt::Key_Shift && sym == kXkShiftR) || (key == Qt::Key_Alt && sym == kXkAltR) ||
            (key == Qt::Key_Meta && (sym == kXkSuperR || event->key() == Qt::Key_Super_R)))
            key |= kRightHand;
        code = key;
    } else if (m_bSingleKey) {
        code = key | (modifiers & Qt::KeypadModifier);
    } else {
        code = key | modifiers;
    }
    setKeySequence(QKeySequence(code));
}

void QKeySequenceEditEx::ShowEngineNames() {
    const QKeySequence seq = keySequence();
    if (!HasEngineName(seq))
        return;
    if (auto* line = findChild<QLineEdit*>())
        line->setText(KeyText::Shown(seq));
}

namespace KeyText {

QString ModifierName(int nCombo) {
    const int key = nCombo & ~(static_cast<int>(Qt::KeyboardModifierMask) & ~kRightHand);
    for (const SModifierName& row : kModifierNames)
        if (row.nKey == key)
            return QLatin1String(row.pszName);
    return QString();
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
    return HasEngineName(seq) ? GroupText(seq) : seq.toString(QKeySequence::NativeText);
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
