// Draws the sixteen body pictures (two body styles, eight viewing angles) and
// the program icon from one small 3-D description of the figure.
//
// The figure is a union of rounded solids given as signed distance functions.
// Each picture is an orthographic view of it, turned about the vertical axis
// in 45-degree steps, ray-marched once per pixel centre. Every pixel is one of
// three colours: white background, black body, light grey face, knobs and
// lamp. Where a near black part overlaps a far black part, a one-pixel white
// seam separates them so arms, feet and ears read as their own shapes.
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 133;
constexpr int kHeight = 200;
constexpr double kAxisX = 66.0;  // the body centre column of the picture

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kGrey = qRgb(200, 200, 200);

struct Vec {
    double x, y, z;
    Vec operator+(Vec o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec operator-(Vec o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec operator*(double s) const { return {x * s, y * s, z * s}; }
};
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(Vec a) { return std::sqrt(dot(a, a)); }

// Figure space: x to the figure's left as seen from the front, y down (as in
// the picture), z towards a viewer of the front. Units are pixels.
enum class Shade { Body, Light, Shine };

struct Solid {
    enum class Kind { Ellipsoid, Capsule, Cone } kind;
    Vec a;          // centre, or first end
    Vec b;          // radii (ellipsoid), or second end
    double r1 = 0;  // radius at a
    double r2 = 0;  // radius at b (cone)
    Shade shade = Shade::Body;
    int part = 0;   // solids of one part are not separated by seams

    double distance(Vec p) const
    {
        switch (kind) {
        case Kind::Ellipsoid: {
            // Bound-corrected ellipsoid distance: good enough for marching.
            const Vec q = p - a;
            const Vec n{q.x / b.x, q.y / b.y, q.z / b.z};
            const Vec n2{q.x / (b.x * b.x), q.y / (b.y * b.y), q.z / (b.z * b.z)};
            const double k0 = length(n);
            const double k1 = length(n2);
            return k1 > 0 ? k0 * (k0 - 1.0) / k1 : -std::min({b.x, b.y, b.z});
        }
        case Kind::Capsule:
        case Kind::Cone: {
            const Vec ab = b - a;
            const double h = std::clamp(dot(p - a, ab) / dot(ab, ab), 0.0, 1.0);
            const double r = kind == Kind::Capsule ? r1 : r1 + (r2 - r1) * h;
            return length(p - (a + ab * h)) - r;
        }
        }
        return 1e9;
    }
};

Solid ellipsoid(Vec c, Vec radii, Shade s, int part)
{
    return {Solid::Kind::Ellipsoid, c, radii, 0, 0, s, part};
}
Solid capsule(Vec a, Vec b, double r, Shade s, int part)
{
    return {Solid::Kind::Capsule, a, b, r, r, s, part};
}
Solid cone(Vec a, Vec b, double ra, double rb, Shade s, int part)
{
    return {Solid::Kind::Cone, a, b, ra, rb, s, part};
}

enum Part { kHead = 1, kBody, kArmL, kArmR, kFootL, kFootR, kEarL, kEarR, kTail, kDetail };

std::vector<Solid> figure(bool catEared)
{
    std::vector<Solid> s;
    const Shade B = Shade::Body;
    const Shade L = Shade::Light;
    // Head and the rounded, wider body below it.
    s.push_back(ellipsoid({0, 49, 0}, {27, 26, 25}, B, kHead));
    s.push_back(ellipsoid({0, 126, 0}, {33, 47, 27}, B, kBody));
    s.push_back(ellipsoid({0, 150, 0}, {36, 26, 29}, B, kBody));
    s.push_back(capsule({0, 70, 0}, {0, 86, 0}, 13, B, kBody));  // neck
    // Arms hanging at the sides, hands resting on the belly.
    for (int side : {-1, 1}) {
        const int arm = side < 0 ? kArmL : kArmR;
        s.push_back(capsule({side * 27.0, 92, 4}, {side * 37.0, 117, 12}, 6.5, B, arm));
        s.push_back(capsule({side * 37.0, 117, 12}, {side * 23.0, 131, 27}, 6.0, B, arm));
        s.push_back(ellipsoid({side * 21.0, 132, 28}, {5.5, 5.0, 5.0}, B, arm));  // hand
        const int foot = side < 0 ? kFootL : kFootR;
        s.push_back(ellipsoid({side * 15.0, 176, 8}, {12, 6.5, 15}, B, foot));
    }
    // Face: a light mask on the front of the head, with eyes, cheeks and mouth.
    s.push_back(ellipsoid({0, 53, 9}, {20, 17, 19}, L, kDetail));
    for (int side : {-1, 1}) {
        s.push_back(ellipsoid({side * 8.0, 49, 25.5}, {3.2, 4.6, 3}, B, kDetail));
        s.push_back(ellipsoid({side * 8.0 + 1.2, 47.5, 28.2}, {1.0, 1.0, 0.6}, Shade::Shine, kDetail));
    }
    s.push_back(ellipsoid({0, 63, 25.5}, {4.5, 1.6, 3}, B, kDetail));
    // Back: three knobs and a small lamp (only seen from behind and the sides).
    s.push_back(ellipsoid({13, 135, -26}, {6, 6, 4}, L, kDetail));    // volume
    s.push_back(ellipsoid({-26, 134, -19}, {5, 6, 4}, L, kDetail));   // tuning
    s.push_back(ellipsoid({-27, 153, -19}, {5.5, 5.5, 4}, L, kDetail)); // fine tuning
    s.push_back(ellipsoid({0, 96, -21}, {3.5, 3.5, 3}, L, kDetail));  // lamp
    // Pointer marks on the knobs.
    s.push_back(capsule({13, 131, -30.5}, {13, 135, -30.5}, 0.9, B, kDetail));
    s.push_back(capsule({-26, 130, -23}, {-26, 134, -23}, 0.9, B, kDetail));
    s.push_back(capsule({-27, 149, -23}, {-27, 153, -23}, 0.9, B, kDetail));
    if (catEared) {
        for (int side : {-1, 1}) {
            const int ear = side < 0 ? kEarL : kEarR;
            s.push_back(cone({side * 15.0, 32, 0}, {side * 24.0, 6, 2}, 9, 1.2, B, ear));
            s.push_back(cone({side * 15.5, 29, 6.5}, {side * 22.0, 12, 5}, 4.5, 0.6, L, kDetail));
            // Whiskers from the cheeks, out past the head.
            s.push_back(capsule({side * 11.0, 58, 23}, {side * 40.0, 53, 17}, 0.9, B, kDetail));
            s.push_back(capsule({side * 11.0, 61, 23}, {side * 40.0, 64, 17}, 0.9, B, kDetail));
        }
        // Tail: curls up the middle of the back, between the knobs.
        const std::array<Vec, 5> tail{{{0, 166, -24}, {-1, 174, -38}, {-2, 164, -50}, {-2, 146, -55}, {0, 132, -51}}};
        for (std::size_t i = 0; i + 1 < tail.size(); ++i)
            s.push_back(capsule(tail[i], tail[i + 1], 4.5 - 0.5 * static_cast<double>(i), B, kTail));
    } else {
        // A little antenna with a ball on top of the head.
        s.push_back(capsule({0, 24, 0}, {0, 11, 0}, 1.4, B, kDetail));
        s.push_back(ellipsoid({0, 9, 0}, {4, 4, 4}, B, kEarL));
    }
    return s;
}

struct Hit {
    bool hit = false;
    double depth = 0;  // view z of the surface, larger is nearer
    const Solid* solid = nullptr;
};

// Casts one ray along -z of the view through (vx, vy); the figure is turned
// by theta about the vertical axis.
Hit cast(const std::vector<Solid>& solids, double vx, double vy, double theta)
{
    const double c = std::cos(theta);
    const double sn = std::sin(theta);
    double z = 120.0;
    while (z > -120.0) {
        // View to figure space (inverse turn).
        const Vec p{vx * c - z * sn, vy, vx * sn + z * c};
        double best = 1e9;
        const Solid* nearest = nullptr;
        for (const Solid& s : solids) {
            const double d = s.distance(p);
            if (d < best) {
                best = d;
                nearest = &s;
            }
        }
        if (best < 0.05)
            return {true, z, nearest};
        z -= std::max(best * 0.7, 0.05);
    }
    return {};
}

QImage render(const std::vector<Solid>& solids, int angleIndex, int w, int h, double scale, double originX)
{
    const double theta = angleIndex * M_PI / 4.0;
    std::vector<Hit> hits(static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            hits[static_cast<std::size_t>(y * w + x)] =
                cast(solids, (x + 0.5) / scale - originX, (y + 0.5) / scale, theta);

    QImage img(w, h, QImage::Format_RGB32);
    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(img.rect(), QColor(kWhite));
    painter.end();

    auto at = [&](int x, int y) -> const Hit& { return hits[static_cast<std::size_t>(y * w + x)]; };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Hit& here = at(x, y);
            if (!here.hit)
                continue;
            QRgb colour = here.solid->shade == Shade::Light ? kGrey : here.solid->shade == Shade::Shine ? kWhite : kBlack;
            if (colour == kBlack) {
                // A seam where this far black part meets a nearer black part.
                const int n[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
                for (const auto& d : n) {
                    const int nx = x + d[0];
                    const int ny = y + d[1];
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                        continue;
                    const Hit& o = at(nx, ny);
                    if (o.hit && o.solid->shade == Shade::Body && o.solid->part != here.solid->part &&
                        o.solid->part != kDetail && here.solid->part != kDetail && o.depth > here.depth + 1.5)
                        colour = kWhite;
                }
            }
            img.setPixel(x, y, colour);
        }
    }
    return img;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <app/resources folder> [contact sheet.png]\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(QStringLiteral("bitmaps"));
    // Picture identifiers by angle index.
    const int standardIds[8] = {131, 132, 133, 134, 135, 136, 137, 130};
    const int catIds[8] = {147, 148, 149, 151, 152, 154, 155, 156};
    // Optional: all sixteen doubled on one sheet, to look at them side by side.
    QImage sheet(8 * kWidth * 2, 2 * kHeight * 2, QImage::Format_RGB32);
    sheet.fill(qRgb(128, 128, 128));
    QPainter sheetPainter(&sheet);
    for (bool cat : {false, true}) {
        const std::vector<Solid> solids = figure(cat);
        for (int a = 0; a < 8; ++a) {
            const int id = cat ? catIds[a] : standardIds[a];
            const QImage img = render(solids, a, kWidth, kHeight, 1.0, kAxisX);
            const QString path = out.filePath(QStringLiteral("bitmaps/%1.png").arg(id));
            if (!img.save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            sheetPainter.drawImage(QRect(a * kWidth * 2, (cat ? 1 : 0) * kHeight * 2, kWidth * 2 - 4, kHeight * 2 - 4), img);
        }
    }
    // Below: the two back views at four times, knob areas outlined in red.
    sheetPainter.end();
    QImage backs(2 * kWidth * 4, kHeight * 4, QImage::Format_RGB32);
    QPainter bp(&backs);
    for (int c = 0; c < 2; ++c) {
        QImage b(out.filePath(QStringLiteral("bitmaps/%1.png").arg(c ? 152 : 135)));
        if (std::getenv("ARTWORK_FRONTS"))
            b = QImage(out.filePath(QStringLiteral("bitmaps/%1.png").arg(c ? 147 : 131)));
        bp.drawImage(QRect(c * kWidth * 4, 0, kWidth * 4, kHeight * 4), b);
        bp.setPen(Qt::red);
        for (QRect r : {QRect(46, 128, 15, 15), QRect(86, 126, 13, 17), QRect(86, 146, 15, 15)})
            bp.drawRect(QRect(c * kWidth * 4 + r.x() * 4, r.y() * 4, r.width() * 4, r.height() * 4));
    }
    bp.end();
    if (argc == 3)
        backs.save(QString::fromLocal8Bit(argv[2]).replace(QStringLiteral(".png"), QStringLiteral("-backs.png")));
    if (argc == 3)
        sheet.save(QString::fromLocal8Bit(argv[2]));
    // The icon: the cat-eared head from the front, in the first slot's red.
    const std::vector<Solid> solids = figure(true);
    QImage icon = render(solids, 0, 64, 64, 64.0 / 72.0, 36.0).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            const QRgb p = icon.pixel(x, y);
            if (p == kWhite)
                icon.setPixel(x, y, qRgba(0, 0, 0, 0));
            else if (p == kBlack)
                icon.setPixel(x, y, qRgb(255, 0, 0));
        }
    if (!icon.save(out.filePath(QStringLiteral("icon128.png"))))
        return 1;
    return 0;
}
