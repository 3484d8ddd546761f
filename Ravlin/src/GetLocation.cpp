/*
 * Picks a screen point. CGetLocation is a full-screen, nearly transparent dialog that catches
 * clicks and passes each left click to CLocation, a frameless, always-on-top tip window. The tip
 * clamps the point to a desktop size taken once per process. It flips itself above or below, and
 * left or right of, the point, and paints a pin and the coordinates. Dragging the tip moves the
 * point with it; a right click or Escape rejects the dialog and the Add button accepts it.
 */
#include "GetLocation.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTransform>

namespace {

// The desktop's size, taken once per process by the first tip window.
struct SScreenSize {
    // Set by the first CLocation, so later tips reuse the stored size without asking the desktop
    // again.
    bool bTaken = false;
    int nWidth = 0;
    int nHeight = 0;
};

SScreenSize& ScreenSize() {
    static SScreenSize size;
    return size;
}

}  // namespace

CLocation::CLocation(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_pixTips = QPixmap(QStringLiteral(":/png/tips.png"));
    m_pixIcon = QPixmap(QStringLiteral(":/png/location.png"));
    resize(m_nWidth, m_nHeight);
    m_nOffsetY = 6;
    // Half the pin's width, so the point lands under the middle of the icon.
    m_nOffsetX = m_pixIcon.width() / 2;
    SScreenSize& screen = ScreenSize();
    if (!screen.bTaken) {
        const QRect desk = QApplication::desktop()->geometry();
        // right - left + 1 gives the width in pixels because QRect's right edge is inclusive; a
        // desk from 0 to 1919 gives 1920.
        screen.nWidth = desk.right() - desk.left() + 1;
        screen.nHeight = desk.bottom() - desk.top() + 1;
        screen.bTaken = true;
    }
    m_nScreenWidth = screen.nWidth;
    m_nScreenHeight = screen.nHeight;
    m_pBtnAdd = new QPushButton(tr("添加"), this);
    m_pBtnAdd->setDefault(true);
}

void CLocation::SetLocation(const QPoint& pt) {
    int x = pt.x();
    int y = pt.y();
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    // The point is clamped into 0 through the screen size, both ends included.
    if (x > m_nScreenWidth)
        x = m_nScreenWidth;
    if (y > m_nScreenHeight)
        y = m_nScreenHeight;
    m_ptLocation = QPoint(x, y);

    // The tip hangs below the point when there is no room for it above: with a height of 120 and
    // an offset of 6, any y up to 114 puts it below.
    const bool below = y <= m_nHeight - m_nOffsetY;
    if (below != m_bBelow) {
        m_bBelow = below;
        resize(m_nWidth, m_nHeight - 1);
        resize(m_nWidth, m_nHeight);
    }
    // Likewise, the tip sits to the right of the point when x is within the window width, less the
    // pin offset, of the screen's left edge.
    const bool right = x <= m_nWidth - m_nOffsetX;
    if (right != m_bRight) {
        m_bRight = right;
        resize(m_nWidth, m_nHeight - 1);
        resize(m_nWidth, m_nHeight);
    }
    // The window is placed so the pin's tip meets the point; below, with y at 100, the top is 94.
    const int left = m_bRight ? x - m_nOffsetX : x - m_nWidth + m_nOffsetX;
    const int top = m_bBelow ? y - m_nOffsetY : y - m_nHeight + m_nOffsetY;
    // The Add button sits inside the tips picture, which DrawTips puts at the corner away from the
    // pin.
    m_pBtnAdd->move(m_bRight ? m_nWidth + 40 - m_pixTips.width() : 40,
                    m_bBelow ? m_nHeight + 30 - m_pixTips.height() : 30);
    update();
    move(left, top);
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

void CLocation::Move(const QPoint& topLeft) {
    int left = topLeft.x();
    if (topLeft.x() + m_nWidth - m_nOffsetX > m_nScreenWidth)
        left = m_nScreenWidth - m_nWidth + m_nOffsetX;
    else if (topLeft.x() + m_nOffsetX < 0)
        left = -m_nOffsetX;
    int top = topLeft.y();
    if (topLeft.y() + m_nHeight - m_nOffsetY > m_nScreenHeight)
        top = m_nScreenHeight - m_nHeight + m_nOffsetY;
    else if (topLeft.y() + m_nOffsetY < 0)
        top = -m_nOffsetY;
    SetLocation(QPoint(m_bRight ? left + m_nOffsetX : left + m_nWidth - m_nOffsetX,
                       m_bBelow ? top + m_nOffsetY : top + m_nHeight - m_nOffsetY));
}

void CLocation::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton)
        emit rejected();
    // Every press, right or left, starts a drag from this global position.
    m_ptAnchor = event->globalPos();
}

void CLocation::mouseMoveEvent(QMouseEvent* event) {
    // A null anchor means no drag is in progress; a release sets it back to null.
    if (m_ptAnchor.isNull())
        return;
    // The tip follows the drag by the distance moved since the last event, and Move clamps it and
    // sets the point anew.
    Move(pos() + event->globalPos() - m_ptAnchor);
    m_ptAnchor = event->globalPos();
}

void CLocation::mouseReleaseEvent(QMouseEvent*) { m_ptAnchor = QPoint(0, 0); }

void CLocation::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        emit rejected();
}

void CLocation::paintEvent(QPaintEvent*) {
    m_painter.begin(this);
    DrawIcon();
    DrawTips();
    m_painter.end();
}

void CLocation::DrawIcon() {
    QPixmap pin = m_pixIcon;
    // Below the point, the pin is turned upside down so it still points at it.
    if (m_bBelow)
        pin = m_pixIcon.transformed(QTransform().rotate(180), Qt::SmoothTransformation);
    m_painter.drawPixmap(m_bRight ? 0 : m_nWidth - m_pixIcon.width(), m_bBelow ? 0 : m_nHeight - m_pixIcon.height(),
                         pin);
}

void CLocation::DrawTips() {
    const int x = m_bRight ? m_nWidth - m_pixTips.width() : 0;
    const int y = m_bBelow ? m_nHeight - m_pixTips.height() : 0;
    m_painter.drawPixmap(x, y, m_pixTips);
    m_painter.setPen(Qt::white);
    m_painter.drawText(x + 10, y + 20, tr("坐标 X：%1 Y：%2").arg(m_ptLocation.x()).arg(m_ptLocation.y()));
}

CGetLocation::CGetLocation(QWidget* parent) : QDialog(parent) {
    // Almost invisible, yet full-screen, so every click lands on the dialog.
    setWindowOpacity(0.01);
    setWindowState(Qt::WindowFullScreen | Qt::WindowActive);
    // The tip has no parent, so it is a window of its own; the destructor hides it before
    // releasing it.
    m_pLocation = std::make_shared<CLocation>(nullptr);
    m_pLocation->show();
    setFocusPolicy(Qt::NoFocus);
    connect(m_pLocation.get(), SIGNAL(rejected()), this, SLOT(reject()));
    connect(m_pLocation->AddButton(), SIGNAL(clicked()), this, SLOT(accept()));
}

CGetLocation::~CGetLocation() {
    m_pLocation->hide();
    m_pLocation.reset();
}

void CGetLocation::SetLocation(const QPoint& pt) { m_pLocation->SetLocation(pt); }

QPoint CGetLocation::GetLocation() const { return m_pLocation->GetLoction(); }

void CGetLocation::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton)
        reject();
    else if (event->button() == Qt::LeftButton)
        m_pLocation->SetLocation(event->localPos().toPoint());
}
