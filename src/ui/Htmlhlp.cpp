#include "ui/Htmlhlp.h"

#include "ui/ProcessSeam.h"

THtmlHelpX::THtmlHelpX(const QString& file, ProcessSeam& seam) : file_(file), seam_(seam)
{
}

int THtmlHelpX::ShowTopic(QWidget*, const QString&)
{
    return 0;
}
