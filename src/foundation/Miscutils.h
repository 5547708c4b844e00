#pragma once

// Text, size, path and folder utilities used by every subsystem. None of them
// throws or shows anything: failures are results (a flag, an empty text,
// false, 0 or -1). Paths use PathDelim ('/').

#include "platform/FileTime.h"
#include "platform/PathEntry.h"
#include "platform/Text.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstdint>

// A size typed by the user: a number ('.' or ',' as the decimal separator),
// optional blanks, an optional unit letter g, m or k (any case; the rest of
// the text is ignored). Locale-independent. On failure (no number, more than
// one separator, a result beyond the signed 64-bit range) *error is set and
// 0 returned; on success *error is cleared. error may be null.
int64_t ParseSizeText(QStringView text, bool* error = nullptr);

// "%2u:%02u:%02u": hours (not wrapped at 24), minutes, seconds.
QString DurationText(uint32_t seconds);

// The local time now as "%02u%02u%02u%02u%02u%02u" (year modulo 100, month,
// day, hour, minute, second).
QString TimeStampText();

// A file time as local date and time, with the zone rule in force at that
// date; an invalid QDateTime when it cannot be converted.
QDateTime FileTimeToLocalDateTime(FILETIME time);

// The path with its case kept; when longer than n characters, its first 7,
// "..." and its last n - 10 (n is taken as at least 10).
QString ShortenPath(QStringView path, int n);

// True when the two are equal or the lower-cased first equals the second.
// Only the first is lower-cased: callers put the side that may hold capitals
// first and keep the other side lower-cased.
inline bool CharMatches(char16_t first, char16_t second)
{
    return first == second || LowerCharUnit(first) == second;
}

// Leading positions at which CharMatches(name[i], pattern[i]) holds.
int CommonPrefixLength(QStringView name, QStringView pattern);

// First position where every pattern character passes CharMatches against
// the text's character; -1 when none. An empty pattern is found at 0.
int TextPos(QStringView text, QStringView pattern);

void LowerCaseInPlace(QString& text);

// The path up to and including its last '/'; a path without one is
// returned whole ("/a/b.txt" gives "/a/", "/x" gives "/").
QString ExtractFolder(const QString& path);

// Well-known folders of GetShellFolder; CSIDL_FLAG_CREATE may be added (the
// folders are always created when missing).
constexpr int CSIDL_DESKTOP = 0x0000;       // the user's desktop
constexpr int CSIDL_COMMON_APPDATA = 0x0023; // the settings folder ($XDG_CONFIG_HOME)
constexpr int CSIDL_FLAG_CREATE = 0x8000;

// The well-known folder, created when missing, into path (no trailing '/');
// false, path unchanged, when it cannot be had or is not one of the above.
bool GetShellFolder(int csidl, QString& path);

// The program's folder, with a trailing '/'.
QString GetExeFolder();

// The program's folder under the user's configuration folder
// (".../Tessavine", no trailing '/'), created when missing. When it can be
// neither found nor created, the bare configuration folder is returned (or
// an empty text, and the next call tries again).
QString GetAppDataFolder();

// The account under which the calling thread accesses files (its
// impersonated account, if any), with its case kept; empty on failure.
QString GetCurrentUserName();

// True when an entry of that name exists; out then describes it (see
// QueryPathEntry).
bool FindFirstEntry(SEARCHENTRY& out, const QString& path, const RootFolder* root = nullptr);

// 0: nothing there; 1: an entry of the wanted kind; -1: one of the other kind.
int PathExists(const QString& path, bool wantFolder, const RootFolder* root = nullptr);

// Creates the missing folders above the path, top down. True when every
// folder above it exists afterwards; false (nothing created) when a file
// stands in the way, or when a creation failed. With a root, every folder is
// tested and created beneath it: a link on the way is in the way.
bool VerifyPath(const QString& path, const RootFolder* root = nullptr);

// Copies as much of the UTF-16 text as fits into capacity - 2 bytes, then a
// two-byte terminator; returns the bytes copied plus 2, or 0 (nothing
// written) for a null buffer or a capacity below 2.
int CopyToBuffer(void* buffer, int capacity, QStringView text);
