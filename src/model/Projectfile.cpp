/*
 * Converts sources to and from project-file sections named Source-NNNN, and resolves project file
 * and folder paths. Saving writes one section per source: its folder (relative when inside the
 * project folder), label, credentials, masks and a packed Flags value. Loading reads sections from
 * index 0 up to the first without a Folder, decodes Flags in either the current or the older digit
 * form, and disables sources that overlap earlier ones or exceed kMaxEnabledSources. The kFlagBits
 * table maps each Flags bit to a source state or option and serves both directions.
 */
#include "model/Projectfile.h"

#include "filesystem/Filematch.h"
#include "filesystem/Password.h"
#include "filesystem/Treescan.h"
#include "foundation/Log.h"
#include "model/Sources.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

// "Flags" bits; bit 31 marks this form of the value.
constexpr uint32_t kFlagDisabled = 1u << 0;
constexpr uint32_t kFlagCreate = 1u << 1;
constexpr uint32_t kFlagRead = 1u << 2;
constexpr uint32_t kFlagWrite = 1u << 3;
constexpr uint32_t kFlagVerInfoUse = 1u << 8;
constexpr uint32_t kFlagVerInfoNull = 1u << 9;
constexpr uint32_t kFlagEmptyDyingFolders = 1u << 10;
constexpr uint32_t kFlagNotifyChanges = 1u << 11;
constexpr uint32_t kFlagDeleteGhosts = 1u << 12;
constexpr uint32_t kFlagVerInfoUseTS = 1u << 13;
constexpr uint32_t kFlagForm = 1u << 31;
// Used when a section has no Flags key: create, read and write on, not disabled.
constexpr uint32_t kFlagsDefault = kFlagForm | kFlagCreate | kFlagRead | kFlagWrite;

// isState tells whether bit names a SourceState or a SourceOptions value.
struct FlagBit {
    uint32_t flag;
    bool isState;
    uint8_t bit;
};

// Both SaveToIni and LoadFromIni walk this table, so a flag without a row is neither written nor
// read.
constexpr FlagBit kFlagBits[] = {
    {kFlagDisabled, true, uint8_t(SourceState::Disabled)},
    {kFlagCreate, true, uint8_t(SourceState::AllowCreate)},
    {kFlagRead, false, uint8_t(SourceOptions::AllowRead)},
    {kFlagWrite, false, uint8_t(SourceOptions::AllowWrite)},
    {kFlagVerInfoUse, false, uint8_t(SourceOptions::VerInfoUse)},
    {kFlagVerInfoNull, false, uint8_t(SourceOptions::VerInfoNull)},
    {kFlagEmptyDyingFolders, false, uint8_t(SourceOptions::EmptyDyingFolders)},
    {kFlagNotifyChanges, false, uint8_t(SourceOptions::NotifyChanges)},
    {kFlagDeleteGhosts, false, uint8_t(SourceOptions::DeleteGhosts)},
    {kFlagVerInfoUseTS, false, uint8_t(SourceOptions::VerInfoUseTS)},
};

bool HasBit(const Source& source, const FlagBit& b)
{
    return b.isState ? source.Has(SourceState(b.bit)) : source.Has(SourceOptions(b.bit));
}

void SetBit(Source& source, const FlagBit& b, bool on)
{
    if (b.isState)
        source.Set(SourceState(b.bit), on);
    else
        source.Set(SourceOptions(b.bit), on);
}

// The older form: one digit per option, '0' meaning off.
uint32_t OldFormFlags(const QString& text)
{
    // Fewer than three characters leave create, read and write off. A fourth character that is
    // missing or not '0' turns on both version-info options. For example, "110" gives create, read
    // and both version-info options, while "1100" gives only create and read. Disabled never comes
    // from this form.
    uint32_t flags = 0;
    if (text.size() >= 3) {
        if (text[0] != u'0')
            flags |= kFlagCreate;
        if (text[1] != u'0')
            flags |= kFlagRead;
        if (text[2] != u'0')
            flags |= kFlagWrite;
    }
    if (!(text.size() >= 4 && text[3] == u'0'))
        flags |= kFlagVerInfoUse | kFlagVerInfoNull;
    return flags;
}

// A stored folder as a path: "." and "./rest" (".\rest" too) lie in the
// project folder, and so does any other relative text.
QString ResolveFolder(const QString& text, const QString& projectFolder)
{
    // With project folder P, "." gives P, "./docs" gives P followed by "docs", and "docs" gives
    // the same result.
    if (text == u".")
        return projectFolder;
    if (text.size() >= 2 && text[0] == u'.' && (text[1] == PathDelim || text[1] == u'\\'))
        return projectFolder + text.mid(2);
    if (text.startsWith(PathDelim))
        return text;
    return projectFolder + text;
}

} // namespace

QString ProjectFilePath(const QString& fileName)
{
    // An empty name stays empty, and a relative name is taken from the current directory. The
    // folder is canonicalised; when it cannot be, for example because it does not exist, the
    // cleaned absolute path is used instead. The root folder gets no second delimiter.
    if (fileName.isEmpty())
        return QString();
    const QFileInfo file(QDir::current().absoluteFilePath(fileName));
    const QString folder = file.dir().canonicalPath();
    return folder.isEmpty() ? QDir::cleanPath(file.absoluteFilePath())
                            : (folder == u"/" ? folder : folder + PathDelim) + file.fileName();
}

QString ProjectFolder(const QString& fileName)
{
    const QString path = ProjectFilePath(fileName);
    // The folder keeps its trailing delimiter: "/p/x.ini" gives "/p/". A path without a delimiter
    // gives an empty result.
    return path.left(path.lastIndexOf(PathDelim) + 1);
}

std::vector<Source*> LoadProjectSources(const TIniFile& ini, const QString& projectFolder, QStringList* messages)
{
    std::vector<Source*> sources;
    // This collects the folder of each source read so far, so each later one is checked against
    // them all.
    SourceFolders loaded = SourceFolders::OfSources(nullptr);
    // Sources past the tree's room wait, disabled, for the user: the file
    // keeps them all when the project is saved again.
    int enabled = EnabledSourceCount();
    int heldBack = 0;
    // Loading ends at the first index without a Folder, so sections 0, 1 and 3 load only 0 and 1.
    for (int i = 0;; ++i) {
        Source* source = Source::LoadFromIni(ini, i, projectFolder, messages, &loaded);
        if (!source)
            break;
        sources.push_back(source);
        if (source->Has(SourceState::Disabled))
            continue;
        if (enabled < kMaxEnabledSources) {
            ++enabled;
        } else {
            source->Set(SourceState::Disabled, true);
            ++heldBack;
        }
    }
    // All held-back sources are reported in one message.
    if (heldBack) {
        const QString message =
            Format(u"%d sources were loaded disabled: at most %d sources can be enabled at once.", heldBack,
                   kMaxEnabledSources);
        LogWrite(3, message);
        if (messages)
            messages->append(message);
    }
    return sources;
}

QString SourceSectionName(int index)
{
    // The index is zero-padded to four digits: 7 gives "Source-0007".
    return Format(u"Source-%04u", uint32_t(index));
}

void EraseSourceSection(TIniFile& ini, int index)
{
    ini.EraseSection(SourceSectionName(index));
    ini.UpdateFile();
}

void Source::SaveToIni(TIniFile& ini, int index, const QString& projectFolder) const
{
    LogFormat(4, u"writing source data #%02i...", index);
    const QString section = SourceSectionName(index);

    // Relative only where the prefix matches exactly: folders differing in
    // case are different folders here.
    QString folder = folder_;
    // Both conditions must hold for the relative form. The result is '.' plus folder_ from the
    // project folder's final delimiter on, with its last character dropped. For example, with
    // project "/p/", folder "/p/a/" gives "./a" and "/p/" gives ".".
    if (projectFolder.endsWith(PathDelim) && folder_.startsWith(projectFolder))
        folder = u'.' + folder_.mid(projectFolder.size() - 1, folder_.size() - projectFolder.size());

    // The form bit is always written, so the loader never takes the older digit path for this
    // value.
    uint32_t flags = kFlagForm;
    for (const FlagBit& b : kFlagBits)
        if (HasBit(*this, b))
            flags |= b.flag;

    ini.WriteString(section, QStringLiteral("Folder"), folder);
    ini.WriteString(section, QStringLiteral("Label"), label_);
    ini.WriteString(section, QStringLiteral("User_Name"), credentials_->GetUser());
    ini.WriteString(section, QStringLiteral("User_Pwd"), credentials_->Export());
    ini.WriteString(section, QStringLiteral("FileMasks"), fileInclude_->GetText());
    ini.WriteString(section, QStringLiteral("FileMasks-"), fileExclude_->GetText());
    ini.WriteString(section, QStringLiteral("FolderMasks"), folderInclude_->GetText());
    ini.WriteString(section, QStringLiteral("FolderMasks-"), folderExclude_->GetText());
    // With bit 31 set, the stored integer is negative; the loader casts it back to unsigned.
    ini.WriteInteger(section, QStringLiteral("Flags"), int32_t(flags));
    ini.WriteInteger(section, QStringLiteral("MaxFolderLevel"), MaxFolderLevel);
    ini.WriteString(section, QStringLiteral("TmpFileMaxSize"), tmpFileMaxSizeText_);
}

Source* Source::LoadFromIni(const TIniFile& ini, int index, const QString& projectFolder, QStringList* messages,
                            SourceFolders* loaded)
{
    // A file that cannot be read is an error, not a project without sources.
    ini.CheckReadable();
    const QString section = SourceSectionName(index);
    const QString folder = ini.ReadString(section, QStringLiteral("Folder"), QString());
    if (folder.isEmpty())
        return nullptr;
    LogFormat(4, u"reading source data #%02i...", index);

    Source* source = Create(ResolveFolder(folder, projectFolder));
    source->label_ = ini.ReadString(section, QStringLiteral("Label"), QString());
    source->credentials_->SetUser(ini.ReadString(section, QStringLiteral("User_Name"), QString()));
    // A password that fails to import still loads the source, marked with bad credentials.
    if (!source->credentials_->Import(ini.ReadString(section, QStringLiteral("User_Pwd"), QString()))) {
        LogWrite(3, QStringLiteral("Cannot import user password"));
        source->Set(SourceState::BadCredentials, true);
    }

    // An empty or missing mask key leaves that mask list of the source unset.
    const auto masks = [&](const char16_t* key, uint8_t kind) -> std::unique_ptr<FileMatch> {
        const QString text = ini.ReadString(section, QString::fromUtf16(key), QString());
        return text.isEmpty() ? nullptr : std::make_unique<FileMatch>(kind, text);
    };
    if (auto list = masks(u"FileMasks", FileMatch::Include))
        source->SetFileIncludeMasks(std::move(list));
    if (auto list = masks(u"FileMasks-", FileMatch::Exclude))
        source->SetFileExcludeMasks(std::move(list));
    if (auto list = masks(u"FolderMasks", FileMatch::Include))
        source->SetFolderIncludeMasks(std::move(list));
    if (auto list = masks(u"FolderMasks-", FileMatch::Exclude))
        source->SetFolderExcludeMasks(std::move(list));

    uint32_t flags = uint32_t(ini.ReadInteger(section, QStringLiteral("Flags"), int32_t(kFlagsDefault)));
    // A value without the form bit is read again as text in the older digit form.
    if (!(flags & kFlagForm))
        flags = OldFormFlags(ini.ReadString(section, QStringLiteral("Flags"), QString()));
    uint8_t options = 0;
    for (const FlagBit& b : kFlagBits)
        if (!b.isState && (flags & b.flag))
            options |= b.bit;
    // The option bits pass through CoupledVerInfoOptions before being applied; state bits are
    // taken from the flags as read.
    options = CoupledVerInfoOptions(options, SourceOptions::VerInfoUse);
    for (const FlagBit& b : kFlagBits)
        SetBit(*source, b, b.isState ? (flags & b.flag) != 0 : (options & b.bit) != 0);

    // 64 is used when the key is missing, and any value read is clamped.
    source->MaxFolderLevel = ClampFolderLevel(ini.ReadInteger(section, QStringLiteral("MaxFolderLevel"), 64));
    source->SetTmpFileMaxSize(ini.ReadString(section, QStringLiteral("TmpFileMaxSize"), QStringLiteral("always")));

    // Sources that overlap would copy one into the other, or delete one as
    // the other's ghost: the later one waits, disabled, for the user.
    const QString& path = source->GetPath(PathRoot::Folder);
    const bool overlaps = loaded ? loaded->Overlaps(path) : SourceFolders::OfSources(source).Overlaps(path);
    // The folder is recorded even when the source is disabled, so a later source overlapping a
    // disabled one is disabled too.
    if (loaded)
        loaded->Add(path);
    // Only a source enabled in the file is disabled and reported for an overlap.
    if (!source->Has(SourceState::Disabled) && overlaps) {
        LogFormat(3, u"ERROR: the inserted path \"%s\" is included in a defined source.", path);
        source->Set(SourceState::Disabled, true);
        const QString message =
            OverlapText(source->GetPath(PathRoot::Folder)) + QStringLiteral("; it was loaded disabled.");
        LogWrite(3, message);
        if (messages)
            messages->append(message);
    }
    return source;
}
