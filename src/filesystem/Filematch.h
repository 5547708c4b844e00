#pragma once

// A list of wildcard patterns ("*" any run, "?" one character) parsed from a
// ";"-separated text, of kind include (an empty list matches every name) or
// exclude (an empty list matches none). Patterns are stored lower-cased and
// only the file-name part of a path is tested, so callers pass paths
// lower-cased. Parsing and matching are iterative: any number of patterns and
// any pattern length are fine.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

class FileMatch {
public:
    enum Kind : uint8_t { Include = 0, Exclude = 1 };

    FileMatch(uint8_t kind, QStringView text);
    // Copies only: a moved-from list would have no first pattern.
    FileMatch(const FileMatch&) = default;
    FileMatch& operator=(const FileMatch&) = default;

    // The patterns joined with ";".
    QString GetText() const;
    // GetText, or "*.*" for an empty include list when withDefault is set.
    QString GetTextOrAll(bool withDefault = true) const;
    bool IsEmpty() const { return patterns_.front().isEmpty(); }
    bool Match(QStringView path) const;
    // Where the file-name part starts: after the last '/', 0 without one,
    // -1 for an empty path.
    static int NameStart(QStringView path);

private:
    uint8_t kind_;
    // Never empty; an empty first pattern is the empty list.
    std::vector<QString> patterns_;
};
