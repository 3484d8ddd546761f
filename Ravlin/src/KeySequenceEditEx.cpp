#include "KeySequenceEditEx.h"

#include <QKeyEvent>

QKeySequenceEditEx::QKeySequenceEditEx(bool bSingleKey, QWidget* parent)
    : QKeySequenceEdit(parent), m_bSingleKey(bSingleKey) {}

void QKeySequenceEditEx::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const int modifiers = static_cast<int>(event->modifiers());
    const bool bModifierKey = key >= Qt::Key_Shift && key <= Qt::Key_Alt;
    int code;
    if (m_bSingleKey || bModifierKey)
        code = key | (modifiers & Qt::KeypadModifier);
    else
        code = key | modifiers;
    setKeySequence(QKeySequence(code));
}
