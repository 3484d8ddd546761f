#pragma once
// The coordinate picker: a nearly transparent full-screen dialog that takes
// every click, and a small tip window that marks the point with a pin, shows
// its coordinates and offers Add.

#include <QDialog>
#include <QPainter>
#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include <memory>

class QPushButton;

class CLocation : public QWidget {
    Q_OBJECT
public:
    explicit CLocation(QWidget* parent);

    void SetLocation(const QPoint& pt);
    QPoint GetLoction() const { return m_ptLocation; }
    // Places the window's top-left corner and moves the point with it.
    void Move(const QPoint& topLeft);
    void DrawIcon();
    void DrawTips();

    QPushButton* AddButton() const { return m_pBtnAdd; }
    bool IsBelow() const { return m_bBelow; }
    bool IsRight() const { return m_bRight; }

signals:
    void rejected();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_bBelow = false;
    bool m_bRight = false;
    int m_nWidth = 180;
    int m_nHeight = 120;
    int m_nOffsetX = 0;
    int m_nOffsetY = 6;
    int m_nScreenWidth = 0;
    int m_nScreenHeight = 0;
    QPixmap m_pixTips;
    QPixmap m_pixIcon;
    QPoint m_ptAnchor;
    QPoint m_ptLocation;
    QPainter m_painter;
    QPushButton* m_pBtnAdd;
};

class CGetLocation : public QDialog {
    Q_OBJECT
public:
    explicit CGetLocation(QWidget* parent);
    ~CGetLocation() override;

    void SetLocation(const QPoint& pt);
    QPoint GetLocation() const;
    CLocation* Tip() const { return m_pLocation.get(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<CLocation> m_pLocation;
};
