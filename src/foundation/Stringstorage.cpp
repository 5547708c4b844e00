#include "foundation/Stringstorage.h"

#include "foundation/Log.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

// Loads a history from its ini section at construction, keeps it in memory most recent first, and
// writes it back at destruction only when dirty_ is set. keepCase_ is fixed once from the name and
// decides whether Add and GetItems lower-case.
TStringStorage::TStringStorage(TIniFile& ini, QString name)
    : name_(std::move(name)), ini_(&ini),
      keepCase_(name_ == QLatin1String("SourceUsername") || name_ == QLatin1String("SourceFolderInclude") ||
                name_ == QLatin1String("SourceFolderExclude"))
{
    const QString section = SectionName();
    for (int32_t i = 0;; ++i) {
        QString item = ini_->ReadString(section, ItemKey(i), QString());
        if (item.isEmpty())
            break;
        items_.append(std::move(item));
    }
    // An empty list counts as changed, so destruction writes at least the terminating empty
    // Item-00.
    dirty_ = items_.isEmpty();
}

TStringStorage::~TStringStorage()
{
    if (!dirty_)
        return;
    const QString section = SectionName();
    const int32_t n = std::min<int32_t>(int32_t(items_.size()), kMaxSaved);
    try {
        for (int32_t i = 0; i < n; ++i)
            ini_->WriteString(section, ItemKey(i), items_[i]);
        // An empty value ends the list for the next reader.
        ini_->WriteString(section, ItemKey(n), QString());
    } catch (const Exception& e) {
        LogWrite(2, e.Message());
    }
}

QString TStringStorage::SectionName() const
{
    return QStringLiteral("Bulk.") + name_;
}

QString TStringStorage::ItemKey(int32_t index)
{
    return Format("Item-%02u", uint32_t(index));
}

void TStringStorage::Add(const QString& text)
{
    if (text.isEmpty() || text == QLatin1String("*"))
        return;
    const QString item = keepCase_ ? text : LowerText(text);
    const qsizetype at = items_.indexOf(item);
    if (at < 0)
        items_.prepend(item);
    else if (at > 0)
        items_.move(at, 0);
    // Set even when the text was already first, so any Add causes a rewrite.
    dirty_ = true;
}

int32_t TStringStorage::GetItems(QStringList& target) const
{
    target.clear();
    // Lower-cased again here because items read from the file were not lower-cased when loaded.
    for (const QString& item : items_)
        target.append(keepCase_ ? item : LowerText(item));
    return int32_t(items_.size());
}
