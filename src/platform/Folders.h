#pragma once

#include <QString>

#include <compare>
#include <cstdint>
#include <functional>

// The program's folders, each returned without a trailing '/'.
// The user's desktop, created when missing; empty when it cannot be had.
QString DesktopFolder();
// The folder holding the user's configuration ($XDG_CONFIG_HOME, ~/.config),
// created when missing; empty when it cannot be had.
QString ConfigFolder();
// The user's data folder ($XDG_DATA_HOME, ~/.local/share), created when missing.
QString DataFolder();
// The folder of the running program (/proc/self/exe).
QString ExeFolder();
// The user's home folder ($HOME).
QString HomeFolder();

// Which folder a path reaches (links followed): its device and inode.
struct FolderId {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    auto operator<=>(const FolderId&) const = default;
};
struct FolderIdHash {
    size_t operator()(const FolderId& id) const { return std::hash<uint64_t>()(id.Inode * 31 + id.Device); }
};
// False when the path reaches no folder.
bool FolderIdentity(const QString& path, FolderId& id);

// The path separator of item paths and folders.
constexpr char16_t PathDelim = u'/';
