/*
 * Builds the about dialog: a logo spanning three rows and columns, the product name at 16 points,
 * and an OK button that accepts the dialog.
 */
#include "About.h"

#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

CAbout::CAbout(QWidget* parent) : QDialog(parent) {
    InitWidgets();
    setWindowTitle(tr("关于 Ravlin"));
}

void CAbout::InitWidgets() {
    auto* grid = new QGridLayout(this);
    auto* logo = new QLabel(this);
    logo->setPixmap(QPixmap(QStringLiteral(":/png/Ravlin.png")));
    grid->addWidget(logo, 0, 0, 3, 3);
    auto* name = new QLabel(tr("Ravlin V1.1.0版"), this);
    QFont font = name->font();
    font.setPointSize(16);
    name->setFont(font);
    grid->addWidget(name, 0, 3);
    auto* ok = new QPushButton(tr("确定"), this);
    // The string-based SIGNAL/SLOT connection is checked only at run time, so a misspelt name
    // silently fails to connect.
    connect(ok, SIGNAL(clicked()), this, SLOT(accept()));
    grid->addWidget(ok, 3, 4);
}
