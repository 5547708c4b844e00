/*
 * Loads the program's SVG icons from the Qt resources into a TImageList by icon id, drawing each
 * one at several pixel sizes so that it is sharp at each screen scale. kIconFiles maps ids to file
 * names, FileOfId looks an id up, and IconFromSvg renders every requested size into one QIcon.
 * MainIconIds lists the ids in kIconFiles' order, so while every file loads, an image's index in
 * the main list is its row in that table. HandlingImage computes such an index from handling
 * flags.
 */
#include "ui/IconList.h"

#include "foundation/Log.h"
#include "model/Sources.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

#include <array>

namespace {

struct IconFile {
    int id;
    const char* name; // resources/icons/<name>.svg
};

// Each icon id's picture. The main window's list takes them in the order of
// MainIconIds(); the comment is the image index there.
constexpr std::array<IconFile, 41> kIconFiles{{
    {11, "source-disabled"},     //  0
    {32, "permission-none"},     //  1
    {33, "permission-r"},        //  2
    {34, "permission-w"},        //  3
    {35, "permission-rw"},       //  4
    {36, "permission-c"},        //  5
    {37, "permission-rc"},       //  6
    {38, "permission-cw"},       //  7
    {39, "permission-rcw"},      //  8
    {12, "source-differences"},  //  9
    {17, "folder-missing"},      // 10
    {18, "folder"},              // 11
    {19, "folder-delete"},       // 12
    {20, "folder-missing-open"}, // 13
    {21, "folder-open"},         // 14
    {22, "folder-delete-open"},  // 15
    {23, "file-create"},         // 16
    {25, "file-delete"},         // 17
    {26, "file-no-action"},      // 18
    {27, "file-placeholder"},    // 19
    {28, "file-overwrite"},      // 20
    {29, "file-newest"},         // 21
    {30, "file-up-to-date"},     // 22
    {31, "file-outdated"},       // 23
    {13, "source-add"},          // 24
    {14, "source-delete"},       // 25
    {15, "analyze"},             // 26
    {16, "synchronize"},         // 27
    {41, "counter-files"},       // 28
    {42, "counter-data"},        // 29
    {43, "move-down"},           // 30
    {44, "move-up"},             // 31
    {40, "source-not-analysed"}, // 32
    {45, "view-results"},        // 33
    {46, "source-in-sync"},      // 34
    {47, "source-unreachable"},  // 35
    {48, "source-changed"},      // 36
    {49, "copy"},                // 37
    {50, "properties"},          // 38
    {51, "source-logon-failed"}, // 39
    {52, "invalidate-all"},      // 40
}};

QString IconPath(const char* name)
{
    // "source-add" gives ":/resources/icons/source-add.svg", a path into the compiled-in
    // resources.
    return QStringLiteral(":/resources/icons/") + QLatin1String(name) + QStringLiteral(".svg");
}

const char* FileOfId(int id)
{
    // A linear scan of the 41 entries; an id that is not in the table yields nullptr.
    for (const IconFile& f : kIconFiles) {
        if (f.id == id)
            return f.name;
    }
    return nullptr;
}

// Drawn by Qt's own SVG renderer at each size, so no image plug-in is needed
// and every scale gets pixels of its own rather than a stretched 16.
QPixmap Render(QSvgRenderer& svg, int pixels)
{
    QPixmap pixmap(pixels, pixels);
    // The pixmap is filled transparent first, because a new QPixmap holds uninitialized pixels and
    // the SVG does not paint its background.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    svg.render(&painter, QRectF(0, 0, pixels, pixels));
    return pixmap;
}

QIcon IconFromSvg(const QString& path, std::initializer_list<int> sizes)
{
    QSvgRenderer svg(path);
    // A missing or unreadable file gives a null icon, which LoadWithIconRes logs and skips.
    if (!svg.isValid())
        return QIcon();
    QIcon icon;
    for (int pixels : sizes)
        icon.addPixmap(Render(svg, pixels));
    return icon;
}

} // namespace

QIcon TImageList::Icon(int index) const
{
    // An index below 0, or at or past Count(), gives a null icon instead of reading the vector.
    return index >= 0 && index < Count() ? icons_[size_t(index)] : QIcon();
}

void LoadWithIconRes(TImageList& list, const std::vector<int>& ids)
{
    for (size_t i = 0; i < ids.size(); ++i) {
        const char* name = FileOfId(ids[i]);
        // 16 at 1x, 24 at 1.5x, 32 at 2x, 48 at 3x.
        const QIcon icon = name ? IconFromSvg(IconPath(name), {16, 24, 32, 48}) : QIcon();
        if (icon.isNull()) {
            LogFormat(3, u"LoadWithIconRes(): cannot load icon[%i] %u.", int(i), unsigned(ids[i]));
            continue;
        }
        list.Add(icon);
    }
}

const std::vector<int>& MainIconIds()
{
    static const std::vector<int> ids{11, 32, 33, 34, 35, 36, 37, 38, 39, 12, 17, 18, 19, 20, 21, 22, 23, 25, 26, 27, 28,
                                      29, 30, 31, 13, 14, 15, 16, 41, 42, 43, 44, 40, 45, 46, 47, 48, 49, 50, 51, 52};
    return ids;
}

int HandlingImage(uint8_t handling)
{
    // Create adds 4, Read adds 1 and Write adds 2 to a base of 1. Create with Read gives 1+4+1 =
    // 6, "permission-rc" in kIconFiles; no flags gives 1, "permission-none".
    return 1 + ((handling & HandlingFlags::Create) ? 4 : 0) + ((handling & HandlingFlags::Read) ? 1 : 0) +
           ((handling & HandlingFlags::Write) ? 2 : 0);
}

QIcon ApplicationIcon()
{
    return IconFromSvg(IconPath("application"), {16, 24, 32, 48, 64, 128, 256});
}

QPixmap AboutPicture()
{
    constexpr int kLogical = 64;
    // Without an application object the ratio falls back to 1.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QSvgRenderer svg(IconPath("application"));
    // At ratio 1.5, 64 logical pixels are drawn as 96 device pixels; the ratio set below makes the
    // pixmap lay out at 64 again.
    QPixmap pixmap = Render(svg, qRound(kLogical * ratio));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}
