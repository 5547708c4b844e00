#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <vector>

// The program's image list: images of 16 by 16 logical pixels by index,
// drawn crisp at every scale.
class TImageList {
public:
    int Count() const { return int(icons_.size()); }
    // A null icon for an index outside the list.
    QIcon Icon(int index) const;
    void Add(const QIcon& icon) { icons_.push_back(icon); }
    void Clear() { icons_.clear(); }

private:
    std::vector<QIcon> icons_;
};

// Appends one image per icon id, in the order of the ids. An id without an
// image adds nothing and logs "LoadWithIconRes(): cannot load icon[%i] %u."
// (position, id) at level 3; the images after it take indexes one lower.
void LoadWithIconRes(TImageList& list, const std::vector<int>& ids);

// The 41 icon ids of the main window's list; an image's index is its
// position here.
const std::vector<int>& MainIconIds();

// The state image of a set of HandlingFlags: 1 none .. 8 create, read and
// write.
int HandlingImage(uint8_t handling);

// The program's own icon and the about box's picture.
QIcon ApplicationIcon();
QPixmap AboutPicture();
