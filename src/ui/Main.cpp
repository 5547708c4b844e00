#include "ui/Main.h"

#include "foundation/Log.h"
#include "model/Config_data.h"
#include "ui/Htmlhlp.h"
#include "ui/ProcessSeam.h"

#include <QMessageBox>

TfrmMain* frmMain = nullptr;

TfrmMain::TfrmMain(std::unique_ptr<ProcessSeam> seam, QWidget* parent) : QMainWindow(parent), seam_(std::move(seam))
{
    frmMain = this;
    AppLog = new TLog;
    pConfig = new CFGDATA;
    pHelp = new THtmlHelpX(THtmlHelpX::ProgramHelpFolder(), *seam_);
}

TfrmMain::~TfrmMain()
{
    delete pHelp;
    pHelp = nullptr;
    delete pConfig;
    pConfig = nullptr;
    delete AppLog;
    AppLog = nullptr;
    if (frmMain == this)
        frmMain = nullptr;
}

int TfrmMain::ShowMsg(const QString& text, uint8_t)
{
    QMessageBox::critical(nullptr, QString(), text);
    return 1;
}

int TfrmMain::ShowHelpTopic(QWidget* form, const QString& topic)
{
    return pHelp ? pHelp->ShowTopic(form, topic) : 0;
}

bool TfrmMain::OpenExplorer(const QString& folder)
{
    return seam_->OpenAddress(folder);
}

bool ApplyMainFormLook(QWidget* form)
{
    if (frmMain && form)
        form->setFont(frmMain->font());
    return true;
}
