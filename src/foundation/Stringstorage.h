#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class TIniFile;

// A most-recently-used list of strings kept in the settings file: the
// drop-down history of a combo box. Section "Bulk." + name, keys "Item-%02u"
// from 0; the list ends at the first empty or missing value. Read when
// created, written back (at most 32 items) when destroyed if it changed.
//
// Texts are lower-cased when added and shown, except in the histories of user
// names ("SourceUsername") and of folders ("SourceFolderInclude",
// "SourceFolderExclude"): account and folder names are case-sensitive, so
// those keep what the user typed.
//
// The ini object must outlive the history (the settings outlive the histories).
class TStringStorage {
public:
    TStringStorage(TIniFile& ini, QString name);
    ~TStringStorage();
    TStringStorage(const TStringStorage&) = delete;
    TStringStorage& operator=(const TStringStorage&) = delete;

    QString SectionName() const;
    static QString ItemKey(int32_t index);

    // Moves the text to the front (inserting it when new); "*" and an empty
    // text are ignored.
    void Add(const QString& text);
    // Replaces target's contents with the items, most recent first; returns
    // their number.
    int32_t GetItems(QStringList& target) const;

private:
    static constexpr int32_t kMaxSaved = 32;

    bool dirty_ = false;
    QStringList items_;
    QString name_;
    TIniFile* ini_;
    bool keepCase_;
};
