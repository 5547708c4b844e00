#pragma once

#include <QString>

#include <cstdint>
#include <memory>

// An ini file read and written key by key, with the private-profile rules:
// - section and key names are compared case-insensitively (the system's
//   lower-case mapping); names and values are trimmed of blanks and tabs;
// - no escaping and no quote stripping: a backslash or a quote is an ordinary
//   character of a value;
// - the first of duplicate sections or keys is the one read and written;
// - a missing file, section or key gives the caller's default;
// - writing a key keeps every other line of the file as it was; a new key
//   goes after the last entry of its section, a new section at the end.
// Text is UTF-8 (a leading byte-order mark is skipped); lines end in "\n"
// ("\r\n" is read too).
//
// Every write reaches the disk at once and whole: the new text goes into a
// temporary file beside the file, which is synced and renamed over it, and
// the folder is synced (WriteFileWhole), so the file on disk is always either
// the old or the new text; a failure of any of these steps fails the write.
// A write that would not change the file is skipped. A write throws
// Exception when the file cannot be written (the step that failed and the
// system's error), when the existing file cannot be read (replacing it would
// lose its other contents), or when a name or value holds a line break (it
// would change the file's structure).
//
// Reads go to the file too; its parsed text is reused while the file on disk
// is unchanged. One thread at a time per object.
//
// A file that must be the account's own (ownRole given: it names programs
// that are run, for instance) is refused when another account owns it or may
// write it: it is neither read (reads give the defaults) nor replaced (writes
// throw), and ReadProblem() says why in the role's words.
class TIniFile {
public:
    // fileMode 0: a rewritten file keeps the permission bits it had (a new one
    // gets 0666 less the umask). Otherwise the file always ends up with exactly
    // these bits (0600 for a file that only its owner may read). Only the
    // permission bits are ever kept or set: never setuid, setgid or sticky.
    // ownRole: empty for a file of any owner; else what the file is to the
    // user ("settings file"), and the file must be the account's own.
    explicit TIniFile(QString fileName, unsigned fileMode = 0, QString ownRole = {});
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const QString& FileName() const { return fileName_; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // A value that is not a decimal 32-bit integer gives def.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    // Removes the section's header and every line up to the next section.
    void EraseSection(const QString& section);
    // From now on writes are held in memory (and seen by reads) until
    // UpdateFile, which writes the file whole once: a run of writes that fails
    // half-way leaves the file as it was. Writes still held when the object
    // goes are dropped. Throws as a write does when the file cannot be read.
    void BeginUpdate();
    // Writes what BeginUpdate held; nothing when no write is held (every
    // other write is already on disk).
    void UpdateFile();

    // Why the file is there but its content is not used: the read error, or
    // the refusal of a file that is not the account's own. Empty when the file
    // was read or does not exist.
    QString ReadProblem() const;
    // The file is there but refused as not the account's own (see above).
    bool Refused() const;
    // Throws Exception with ReadProblem() when there is one, so that a caller
    // can tell an unreadable file from one without the keys it looks for.
    void CheckReadable() const;

private:
    struct Content;

    // The file's current content, read again when the file changed on disk.
    Content& Current() const;
    // The current content, or an exception when the file is there but could
    // not be read.
    const Content& Writable();
    [[noreturn]] void Fail(int err) const;
    // Writes the content whole through a temporary file and renames it over
    // the file.
    void Store(Content& content);
    // Sets the key in content; false when it already held that value.
    bool SetKey(Content& content, const QString& section, const QString& key, const QString& value) const;

    QString fileName_;
    unsigned fileMode_;
    QString ownRole_;
    mutable std::unique_ptr<Content> cache_;
    bool pending_ = false; // cache_ holds writes not yet on disk (BeginUpdate)
};
