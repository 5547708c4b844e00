#include "ui/Htmlhlp.h"

#include "foundation/Miscutils.h"
#include "ui/ProcessSeam.h"

#include <QFileInfo>
#include <QUrl>

THtmlHelpX::THtmlHelpX(const QString& file, ProcessSeam& seam)
    : file_(file), seam_(seam), loaded_(QFileInfo(file).isDir())
{
}

QString THtmlHelpX::ProgramHelpFolder()
{
    return GetExeFolder() + QStringLiteral("tessavine-help");
}

QString THtmlHelpX::TopicAddress(const QString& topic) const
{
    // A file:// address, not a path: the opener looks a path up as a file
    // name, and "page.htm#anchor" is no file; an address keeps the anchor for
    // the browser. fromLocalFile escapes '#', '%' and blanks in the folder.
    const qsizetype hash = topic.indexOf(u'#');
    QUrl url = QUrl::fromLocalFile(file_ + u'/' + (hash < 0 ? topic : topic.left(hash)));
    if (hash >= 0)
        url.setFragment(topic.mid(hash + 1));
    return url.toString(QUrl::FullyEncoded);
}

int THtmlHelpX::ShowTopic(QWidget*, const QString& topic)
{
    if (!loaded_)
        return 0;
    return seam_.OpenAddress(TopicAddress(topic)) ? 1 : 0;
}
