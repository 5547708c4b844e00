#include "ui/IconList.h"

QIcon TImageList::Icon(int index) const
{
    return index >= 0 && index < Count() ? icons_[size_t(index)] : QIcon();
}

void LoadWithIconRes(TImageList&, const std::vector<int>&)
{
}

const std::vector<int>& MainIconIds()
{
    static const std::vector<int> ids{11, 32, 33, 34, 35, 36, 37, 38, 39, 12, 17, 18, 19, 20, 21, 22, 23, 25, 26, 27, 28,
                                      29, 30, 31, 13, 14, 15, 16, 41, 42, 43, 44, 40, 45, 46, 47, 48, 49, 50, 51, 52};
    return ids;
}

QIcon ApplicationIcon()
{
    return QIcon();
}

QPixmap AboutPicture()
{
    return QPixmap();
}
