#pragma once

#include <QString>
#include <QStringList>

class TPassword;

// Everything the windows hand to another program goes through here: help
// pages, a folder in the file manager, external viewers, web and mail
// addresses. The real form starts programs detached and never through a
// shell (each file name is one argument, whatever it holds); tests use a form
// that records the calls instead.
class ProcessSeam {
public:
    virtual ~ProcessSeam() = default;

    // Starts program with arguments, detached; true when it started.
    virtual bool StartDetached(const QString& program, const QStringList& arguments) = 0;
    // Hands a file, folder, mail or web address to the desktop (xdg-open,
    // the address one argument); true when the opener started.
    virtual bool OpenAddress(const QString& address) = 0;
    // Starts program with arguments under account: its alternate account
    // when it has one, else the program's own; never the program's own in
    // place of an account whose logon failed. True when it started.
    virtual bool StartAs(const QString& program, const QStringList& arguments, TPassword& account) = 0;
};

// Opens the file manager on a folder; false, starting nothing, for a text
// that is no absolute path (an absolute path is never read as an option or
// an address by the opener).
bool OpenFolderView(ProcessSeam& seam, const QString& folder);

// The seam of a running program.
class RealProcessSeam : public ProcessSeam {
public:
    bool StartDetached(const QString& program, const QStringList& arguments) override;
    bool OpenAddress(const QString& address) override;
    bool StartAs(const QString& program, const QStringList& arguments, TPassword& account) override;
};

// A seam that starts nothing and reports success: for the screenshot tool
// and the benchmarks, where nothing may leave the process.
class SilentProcessSeam : public ProcessSeam {
public:
    bool StartDetached(const QString&, const QStringList&) override { return true; }
    bool OpenAddress(const QString&) override { return true; }
    bool StartAs(const QString&, const QStringList&, TPassword&) override { return true; }
};
