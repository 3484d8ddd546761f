// Draws the editor's pictures into PNG files at build time.
// Usage: RavlinIconPainter <output folder>
// Every picture is plain vector drawing, so the tool needs no fonts and no
// display; the sizes of tips, location and Ravlin are relied on by the
// coordinate picker and the about box.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Shades come from darker and lighter: darker(120) divides a colour's value by 1.2, and
// lighter(160) multiplies it by 1.6, within the colour's range.
const QColor kBlue(45, 125, 210);
const QColor kGreen(46, 160, 90);
const QColor kOrange(235, 150, 20);
const QColor kRed(210, 45, 60);
const QColor kGray(85, 90, 100);
const QColor kLight(245, 247, 250);

using Draw = std::function<void(QPainter&, int, int)>;

// name becomes the file name with ".png" added; width and height set the image size, and the same
// two numbers are passed to draw.
struct SPicture {
    const char* name;
    int width;
    int height;
    Draw draw;
};

// Round caps and joins make thick strokes, such as the 5-wide cross in del, end in round tips
// instead of square ones.
QPen Pen(const QColor& c, qreal w) {
    QPen p(c, w);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// The triangle points right, joining the top-left corner, the middle of the right edge and the
// bottom-left corner. For run, the rect (8,5,19,22) gives the points (8,5), (27,16) and (8,27).
void Triangle(QPainter& p, const QRectF& r, const QColor& fill) {
    QPolygonF tri;
    tri << r.topLeft() << QPointF(r.right(), r.center().y()) << r.bottomLeft();
    p.setPen(Pen(fill.darker(120), 1.5));
    p.setBrush(fill);
    p.drawPolygon(tri);
}

// Each bar is 36% of the rect's width and lies flush with one edge. For pause, the rect
// (7,6,18,20) gives bars 6.48 wide at x 7 and x 18.52, which leaves a gap of about 5 between them.
void Bars(QPainter& p, const QRectF& r, const QColor& fill) {
    const qreal w = r.width() * 0.36;
    p.setPen(Pen(fill.darker(120), 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(r.left(), r.top(), w, r.height()), 1.5, 1.5);
    p.drawRoundedRect(QRectF(r.right() - w, r.top(), w, r.height()), 1.5, 1.5);
}

// A filled disc with a white ring: the "selected" form of a status mark.
void Badge(QPainter& p, int w, int h, const QColor& fill) {
    p.setPen(Pen(Qt::white, 3));
    p.setBrush(fill);
    p.drawEllipse(QRectF(2, 2, w - 4, h - 4));
}

// The head's base is at 48% of the height for up and 52% for down, and the shaft is 10 wide around
// the centre. On 32 pixels the head base is at y 15.36, with the tip at 3 and the shaft ending at
// 29.
void Arrow(QPainter& p, int w, int h, bool up) {
    QPainterPath a;
    const qreal cx = w / 2.0;
    if (up) {
        a.moveTo(cx, 3);
        a.lineTo(w - 4, h * 0.48);
        a.lineTo(cx + 5, h * 0.48);
        a.lineTo(cx + 5, h - 3);
        a.lineTo(cx - 5, h - 3);
        a.lineTo(cx - 5, h * 0.48);
        a.lineTo(4, h * 0.48);
    } else {
        a.moveTo(cx, h - 3);
        a.lineTo(w - 4, h * 0.52);
        a.lineTo(cx + 5, h * 0.52);
        a.lineTo(cx + 5, 3);
        a.lineTo(cx - 5, 3);
        a.lineTo(cx - 5, h * 0.52);
        a.lineTo(4, h * 0.52);
    }
    a.closeSubpath();
    p.setPen(Pen(kBlue.darker(130), 1.5));
    p.setBrush(kBlue);
    p.drawPath(a);
}

// A curved arrow turning left (undo) or right (redo).
void Turn(QPainter& p, int w, int h, bool right) {
    p.save();
    if (right) {
        p.translate(w, 0);
        p.scale(-1, 1);
    }
    QPainterPath arc;
    arc.moveTo(9, 13);
    arc.cubicTo(14, 6, 27, 7, 27, 18);
    arc.cubicTo(27, 25, 21, 28, 15, 28);
    p.setPen(Pen(kBlue, 4));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);
    QPolygonF head;
    head << QPointF(3, 8) << QPointF(14, 6) << QPointF(9, 17);
    p.setPen(Pen(kBlue, 1));
    p.setBrush(kBlue);
    p.drawPolygon(head);
    p.restore();
    Q_UNUSED(h);
}

// The top-right corner of the page is cut by 6 in each direction. Rule lines start at y 9 and
// repeat every 4 while y < h - 4, so a height of 32 gives five lines, at y 9, 13, 17, 21 and 25.
void Document(QPainter& p, int w, int h, bool selected) {
    QPainterPath page;
    page.moveTo(5, 2);
    page.lineTo(w - 10, 2);
    page.lineTo(w - 4, 8);
    page.lineTo(w - 4, h - 2);
    page.lineTo(5, h - 2);
    page.closeSubpath();
    p.setPen(Pen(selected ? kBlue.darker(140) : kGray, 1.5));
    p.setBrush(selected ? QColor(Qt::white) : kLight);
    p.drawPath(page);
    p.setPen(Pen(selected ? kBlue : kGray.lighter(160), 1.5));
    for (int y = 9; y < h - 4; y += 4)
        p.drawLine(QPointF(8, y), QPointF(w - 8, y));
}

// The letter R as a polygon, inside the given square.
QPainterPath LetterR(const QRectF& r) {
    const qreal s = r.width() / 10.0;
    QPainterPath path;
    path.moveTo(r.left() + 2 * s, r.top() + 1.5 * s);
    path.lineTo(r.left() + 6 * s, r.top() + 1.5 * s);
    path.cubicTo(r.left() + 8.6 * s, r.top() + 1.5 * s, r.left() + 8.6 * s, r.top() + 5.6 * s,
                 r.left() + 6 * s, r.top() + 5.6 * s);
    path.lineTo(r.left() + 8.3 * s, r.top() + 8.5 * s);
    path.lineTo(r.left() + 6.6 * s, r.top() + 8.5 * s);
    path.lineTo(r.left() + 4.6 * s, r.top() + 5.8 * s);
    path.lineTo(r.left() + 3.6 * s, r.top() + 5.8 * s);
    path.lineTo(r.left() + 3.6 * s, r.top() + 8.5 * s);
    path.lineTo(r.left() + 2 * s, r.top() + 8.5 * s);
    path.closeSubpath();
    QPainterPath hole;
    hole.moveTo(r.left() + 3.6 * s, r.top() + 2.9 * s);
    hole.lineTo(r.left() + 5.8 * s, r.top() + 2.9 * s);
    hole.cubicTo(r.left() + 7.0 * s, r.top() + 2.9 * s, r.left() + 7.0 * s, r.top() + 4.4 * s,
                 r.left() + 5.8 * s, r.top() + 4.4 * s);
    hole.lineTo(r.left() + 3.6 * s, r.top() + 4.4 * s);
    hole.closeSubpath();
    return path.subtracted(hole);
}

// The gradient runs from a lighter blue at the top to a darker blue at the bottom. A default
// QColor is invalid, so Ravlin has no badge, while istop and irun get a disc 38% of the size at
// the bottom right; on 64 pixels that disc is at (37.12,37.12) and 24.32 wide.
void Logo(QPainter& p, int w, int h, const QColor& badge) {
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, kBlue.lighter(125));
    g.setColorAt(1, kBlue.darker(125));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(w * 0.04, h * 0.04, w * 0.92, h * 0.92), w * 0.2, h * 0.2);
    p.setBrush(Qt::white);
    p.drawPath(LetterR(QRectF(w * 0.08, h * 0.06, w * 0.84, h * 0.84)));
    if (badge.isValid()) {
        p.setPen(Pen(Qt::white, w * 0.04));
        p.setBrush(badge);
        p.drawEllipse(QRectF(w * 0.58, h * 0.58, w * 0.38, h * 0.38));
    }
}

// main writes these pictures in this order. srun and spause draw the same as run and pause, while
// the ssrun and sspause forms sit on a Badge.
const SPicture kPictures[] = {
    {"run", 32, 32, [](QPainter& p, int w, int h) { Triangle(p, QRectF(8, 5, w - 13, h - 10), kGreen); }},
    {"pause", 32, 32, [](QPainter& p, int w, int h) { Bars(p, QRectF(7, 6, w - 14, h - 12), kOrange); }},
    {"continue", 32, 32, [](QPainter& p, int w, int h) {
         // A 5-wide bar from x 5 to 10 is followed by a triangle starting at x 13.
         p.setPen(Pen(kGreen.darker(120), 1.5));
         p.setBrush(kGreen);
         p.drawRoundedRect(QRectF(5, 6, 5, h - 12), 1.5, 1.5);
         Triangle(p, QRectF(13, 6, w - 17, h - 12), kGreen);
     }},
    {"stop", 32, 32, [](QPainter& p, int w, int h) {
         p.setPen(Pen(kRed.darker(120), 1.5));
         p.setBrush(kRed);
         p.drawRoundedRect(QRectF(7, 7, w - 14, h - 14), 3, 3);
     }},
    {"srun", 32, 32, [](QPainter& p, int w, int h) { Triangle(p, QRectF(8, 5, w - 13, h - 10), kGreen); }},
    {"ssrun", 32, 32, [](QPainter& p, int w, int h) {
         // A white triangle with points (12,9), (24,16) and (12,23) sits on the green badge.
         Badge(p, w, h, kGreen);
         QPolygonF tri;
         tri << QPointF(12, 9) << QPointF(w - 8, h / 2.0) << QPointF(12, h - 9);
         p.setPen(Qt::NoPen);
         p.setBrush(Qt::white);
         p.drawPolygon(tri);
     }},
    {"spause", 32, 32, [](QPainter& p, int w, int h) { Bars(p, QRectF(7, 6, w - 14, h - 12), kOrange); }},
    {"sspause", 32, 32, [](QPainter& p, int w, int h) {
         Badge(p, w, h, kOrange);
         p.setPen(Qt::NoPen);
         p.setBrush(Qt::white);
         p.drawRect(QRectF(10, 9, 4, h - 18));
         p.drawRect(QRectF(w - 14, 9, 4, h - 18));
     }},
    {"doc", 32, 32, [](QPainter& p, int w, int h) { Document(p, w, h, false); }},
    {"sdoc", 32, 32, [](QPainter& p, int w, int h) { Document(p, w, h, true); }},
    {"save", 32, 32, [](QPainter& p, int w, int h) {
         // A blue body has a white strip across the top and a light plate across the bottom.
         p.setPen(Pen(kBlue.darker(140), 1.5));
         p.setBrush(kBlue);
         p.drawRoundedRect(QRectF(3, 3, w - 6, h - 6), 3, 3);
         p.setBrush(Qt::white);
         p.drawRect(QRectF(8, 3, w - 16, 9));
         p.setBrush(kLight);
         p.drawRect(QRectF(7, h - 13, w - 14, 10));
     }},
    {"alter", 32, 32, [](QPainter& p, int w, int h) {
         // The pencil is rotated 45 degrees about the centre; its body runs from -13 to 7 and its
         // tip reaches 13.
         p.save();
         p.translate(w / 2.0, h / 2.0);
         p.rotate(45);
         p.setPen(Pen(kGray, 1.5));
         p.setBrush(kOrange);
         p.drawRect(QRectF(-4, -13, 8, 20));
         QPolygonF tip;
         tip << QPointF(-4, 7) << QPointF(4, 7) << QPointF(0, 13);
         p.setBrush(kLight);
         p.drawPolygon(tip);
         p.restore();
     }},
    {"new", 48, 21, [](QPainter& p, int w, int h) {
         // The plus has arms that reach 6 from the centre of the 48 by 21 button.
         p.setPen(Pen(kGreen.darker(130), 1.5));
         p.setBrush(kGreen);
         p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 5, 5);
         p.setPen(Pen(Qt::white, 3));
         p.drawLine(QPointF(w / 2.0 - 6, h / 2.0), QPointF(w / 2.0 + 6, h / 2.0));
         p.drawLine(QPointF(w / 2.0, h / 2.0 - 6), QPointF(w / 2.0, h / 2.0 + 6));
     }},
    {"record", 32, 32, [](QPainter& p, int w, int h) {
         p.setPen(Pen(kRed.darker(130), 1.5));
         p.setBrush(kRed);
         p.drawEllipse(QRectF(6, 6, w - 12, h - 12));
     }},
    {"attr", 32, 32, [](QPainter& p, int w, int h) {
         // Eight teeth, one every 45 degrees, run from radius 6 to 14. The hub of radius 10 covers
         // their inner ends, and a white hole of radius 4 is drawn last.
         const QPointF c(w / 2.0, h / 2.0);
         p.setPen(Qt::NoPen);
         p.setBrush(kGray);
         for (int i = 0; i < 8; ++i) {
             p.save();
             p.translate(c);
             p.rotate(i * 45.0);
             p.drawRect(QRectF(-3, -14, 6, 8));
             p.restore();
         }
         p.drawEllipse(c, 10, 10);
         p.setBrush(Qt::white);
         p.drawEllipse(c, 4, 4);
     }},
    {"del", 32, 32, [](QPainter& p, int w, int h) {
         p.setPen(Pen(kRed, 5));
         p.drawLine(QPointF(8, 8), QPointF(w - 8, h - 8));
         p.drawLine(QPointF(w - 8, 8), QPointF(8, h - 8));
     }},
    {"up", 32, 32, [](QPainter& p, int w, int h) { Arrow(p, w, h, true); }},
    {"down", 32, 32, [](QPainter& p, int w, int h) { Arrow(p, w, h, false); }},
    {"undo", 32, 32, [](QPainter& p, int w, int h) { Turn(p, w, h, false); }},
    {"redo", 32, 32, [](QPainter& p, int w, int h) { Turn(p, w, h, true); }},
    {"mini", 32, 32, [](QPainter& p, int w, int h) {
         p.setPen(Pen(kGray, 2));
         p.setBrush(kLight);
         p.drawRoundedRect(QRectF(3, 4, w - 6, h - 8), 3, 3);
         p.setBrush(kBlue);
         p.drawRoundedRect(QRectF(w / 2.0, h / 2.0 - 1, w / 2.0 - 6, h / 2.0 - 6), 2, 2);
     }},
    {"side", 32, 32, [](QPainter& p, int w, int h) {
         p.setPen(Pen(kGray, 2));
         p.setBrush(kLight);
         p.drawRoundedRect(QRectF(3, 4, w - 6, h - 8), 3, 3);
         p.setBrush(kBlue);
         p.drawRect(QRectF(4, 5, 9, h - 10));
     }},
    {"istop", 64, 64, [](QPainter& p, int w, int h) { Logo(p, w, h, kRed); }},
    {"irun", 64, 64, [](QPainter& p, int w, int h) { Logo(p, w, h, kGreen); }},
    {"list", 32, 32, [](QPainter& p, int w, int h) {
         // Three rows at y 9, 16 and 23 each have a dot at x 7 and a line from x 12.
         p.setPen(Pen(kGray, 3));
         for (int i = 0; i < 3; ++i) {
             const qreal y = 9 + i * 7;
             p.drawPoint(QPointF(7, y));
             p.drawLine(QPointF(12, y), QPointF(w - 6, y));
         }
         Q_UNUSED(h);
     }},
    {"edit", 32, 32, [](QPainter& p, int w, int h) {
         // The page is drawn 6 narrower than the image to leave room for the pencil at the bottom
         // right.
         Document(p, w - 6, h, false);
         p.save();
         p.translate(w - 9, h - 12);
         p.rotate(45);
         p.setPen(Pen(kGray, 1));
         p.setBrush(kOrange);
         p.drawRect(QRectF(-3, -11, 6, 14));
         p.restore();
     }},
    {"location", 39, 48, [](QPainter& p, int w, int h) {
         // The point of the pin is the bottom centre of the picture.
         QPainterPath pin;
         // The path runs from the point at (cx, h - 1) up the left side to y 18. It then arcs
         // clockwise over the top of a circle 35 wide centred near (19.5,18.5) and comes back down
         // the right side; the white dot of radius 7 sits at that circle's centre.
         const qreal cx = w / 2.0;
         pin.moveTo(cx, h - 1);
         pin.cubicTo(cx - 6, h - 14, 2, h - 22, 2, 18);
         pin.arcTo(QRectF(2, 1, w - 4, w - 4), 180, -180);
         pin.cubicTo(w - 2, h - 22, cx + 6, h - 14, cx, h - 1);
         p.setPen(Pen(kRed.darker(140), 1.5));
         p.setBrush(kRed);
         p.drawPath(pin);
         p.setPen(Qt::NoPen);
         p.setBrush(Qt::white);
         p.drawEllipse(QPointF(cx, 18), 7, 7);
     }},
    {"panehide", 32, 32, [](QPainter& p, int w, int h) {
         // The chevron points up, with points (8,20), (16,12) and (24,20); paneshow draws the same
         // chevron pointing down.
         p.setPen(Pen(kGray, 3));
         p.drawLine(QPointF(8, h / 2.0 + 4), QPointF(w / 2.0, h / 2.0 - 4));
         p.drawLine(QPointF(w / 2.0, h / 2.0 - 4), QPointF(w - 8, h / 2.0 + 4));
     }},
    {"paneshow", 32, 32, [](QPainter& p, int w, int h) {
         p.setPen(Pen(kGray, 3));
         p.drawLine(QPointF(8, h / 2.0 - 4), QPointF(w / 2.0, h / 2.0 + 4));
         p.drawLine(QPointF(w / 2.0, h / 2.0 + 4), QPointF(w - 8, h / 2.0 - 4));
     }},
    {"tips", 149, 62, [](QPainter& p, int w, int h) {
         // An alpha of 225 out of 255 makes the dark box slightly see-through.
         p.setPen(Pen(QColor(20, 30, 45), 1));
         p.setBrush(QColor(30, 40, 60, 225));
         p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 8, 8);
     }},
    {"Ravlin", 96, 96, [](QPainter& p, int w, int h) { Logo(p, w, h, QColor()); }},
};

}  // namespace

// The program exits with 2 on wrong usage and 1 when the folder cannot be made or a file cannot be
// written. mkpath(".") also succeeds when the folder already exists.
int main(int argc, char** argv) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);  // nowhere else to say it
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(".")) {
        (void)std::fprintf(stderr, "cannot make %s\n", argv[1]);  // nowhere else to say it
        return 1;
    }
    for (const SPicture& pic : kPictures) {
        // Each image starts fully transparent, so only what is drawn is opaque.
        QImage img(pic.width, pic.height, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            // The painter lives in an inner block so it has finished with the image before save is
            // called.
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            pic.draw(p, pic.width, pic.height);
        }
        const QString file = out.filePath(QString::fromLatin1(pic.name) + ".png");
        // The first failed write stops the run, and files already written stay in the folder.
        if (!img.save(file, "PNG")) {
            (void)std::fprintf(stderr, "cannot write %s\n", qPrintable(file));  // nowhere else to say it
            return 1;
        }
    }
    return 0;
}
