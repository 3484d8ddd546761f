#pragma once
// The about box: logo, product name with version, OK.

#include <QDialog>

class CAbout : public QDialog {
    Q_OBJECT
public:
    explicit CAbout(QWidget* parent);
    void InitWidgets();
};
