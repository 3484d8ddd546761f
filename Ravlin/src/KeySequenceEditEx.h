#pragma once
// A key edit that takes one key combination per press: every press replaces
// the whole sequence. In single-key mode the modifiers are dropped.

#include <QKeySequenceEdit>

class QKeySequenceEditEx : public QKeySequenceEdit {
    Q_OBJECT
public:
    explicit QKeySequenceEditEx(bool bSingleKey, QWidget* parent = nullptr);
    // For forms, which make their widgets from a parent alone.
    explicit QKeySequenceEditEx(QWidget* parent) : QKeySequenceEditEx(false, parent) {}

    bool m_bSingleKey;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
