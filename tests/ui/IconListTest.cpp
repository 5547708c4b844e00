/*
 * Checks that LoadWithIconRes appends to a TImageList one drawn picture per id, in the ids' order
 * and each unlike the others, that an id without a picture is logged and skipped so the next id
 * takes its index, and that the application icon and the about picture are drawn.
 */
#include "ui/IconList.h"

#include "LogText.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QScopeGuard>

namespace {

QImage ImageAt(const QIcon& icon, int pixels)
{
    // Converting to ARGB32 lets qAlpha read transparency and makes images from different lists
    // compare pixel by pixel.
    return icon.pixmap(QSize(pixels, pixels)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// True at the first pixel with non-zero alpha; an empty or fully transparent image gives false.
bool HasInk(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}

QImage PictureOf(int id)
{
    TImageList one;
    LoadWithIconRes(one, {id});
    // The picture of one id loaded alone; a null image if it fails to load, which then never
    // equals a loaded one.
    return one.Count() == 1 ? ImageAt(one.Icon(0), 32) : QImage();
}

TEST(IconList, TheMainListHoldsAPictureOfItsOwnForEveryIdInOrder)
{
    TImageList list;
    LoadWithIconRes(list, MainIconIds());
    const std::vector<int>& ids = MainIconIds();
    ASSERT_EQ(list.Count(), int(ids.size()));

    std::vector<QImage> pictures;
    for (int i = 0; i < list.Count(); ++i) {
        SCOPED_TRACE(i);
        const QImage small = ImageAt(list.Icon(i), 16);
        const QImage large = ImageAt(list.Icon(i), 32);
        ASSERT_EQ(small.size(), QSize(16, 16));
        ASSERT_EQ(large.size(), QSize(32, 32));
        EXPECT_TRUE(HasInk(small));
        EXPECT_TRUE(HasInk(large));
        // Index i must hold exactly the picture of ids[i].
        EXPECT_EQ(large, PictureOf(ids[size_t(i)]));
        pictures.push_back(large);
    }
    // No two indexes share a picture.
    for (size_t a = 0; a < pictures.size(); ++a)
        for (size_t b = a + 1; b < pictures.size(); ++b)
            EXPECT_NE(pictures[a], pictures[b]) << a << " and " << b;
    // One past the last index yields a null icon.
    EXPECT_TRUE(list.Icon(int(ids.size())).isNull());
}

TEST(IconList, AnIdWithoutPictureIsLoggedAndTheNextTakesItsIndex)
{
    TLog log;
    AppLog = &log;
    // The guard resets the global log pointer once the local log goes out of scope.
    const auto restore = qScopeGuard([] { AppLog = nullptr; });
    log.SetLevel(3);

    TImageList list;
    LoadWithIconRes(list, {11, 999, 12});
    // Three ids, one without a picture (999): two icons, with 12 moved up to index 1.
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(ImageAt(list.Icon(0), 32), PictureOf(11));
    EXPECT_EQ(ImageAt(list.Icon(1), 32), PictureOf(12));

    const QString text = LogFileText(log);
    // The message gives the id's position in the list (1) and the id itself (999), once.
    EXPECT_EQ(text.count(QStringLiteral("LoadWithIconRes(): cannot load icon[1] 999.")), 1) << qPrintable(text);
    EXPECT_EQ(text.count(QStringLiteral("cannot load")), 1);
}

TEST(IconList, NoIdsAddNothing)
{
    TImageList list;
    LoadWithIconRes(list, {11});
    // An empty id list neither adds nor removes what an earlier call loaded.
    LoadWithIconRes(list, {});
    EXPECT_EQ(list.Count(), 1);
}

TEST(IconList, TheProgramHasItsIconAndAboutPicture)
{
    EXPECT_TRUE(HasInk(ImageAt(ApplicationIcon(), 16)));
    EXPECT_TRUE(HasInk(ImageAt(ApplicationIcon(), 64)));
    const QPixmap about = AboutPicture();
    // Compared in device-independent pixels, so a high-DPI pixmap still counts as 64x64.
    EXPECT_EQ(about.deviceIndependentSize().toSize(), QSize(64, 64));
    EXPECT_TRUE(HasInk(about.toImage()));
}

} // namespace
