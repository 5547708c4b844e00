#pragma once

#include <QDialog>

#include <cstdint>

class AppServices;
class ErrorList;
class QFileDialog;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The window that ends an analysis or a task: the elapsed time, then either
// a one-line verdict or the errors of the run, one group per error. A
// cancelled run is never shown a verdict: its line saying so comes first,
// then its errors.
class TfrmReport : public QDialog {
    Q_OBJECT

public:
    // Takes every error out of errors (may be null). cancelled: the line of
    // a cancelled run (CancelledText); empty for a run that ended.
    TfrmReport(QWidget* owner, AppServices& services, bool nothingDone, uint32_t elapsedMs, ErrorList* errors,
               const QString& cancelled = QString());

    void btnCloseClick();
    void btnSaveClick();
    // The clicked error's item: its folder opens in the file manager.
    void tvErrorDblClick(QTreeWidgetItem* item);
    // Writes the report text into a file; false (with a message shown) when
    // the file could not be written whole.
    bool SaveToFile(const QString& fileName);

    // Item data of an error's root node.
    static constexpr int FolderRole = Qt::UserRole;    // the error's source folder; empty without a source
    static constexpr int PathRole = Qt::UserRole + 1; // the item's path as stored, relative to the folder

    QLabel* lbTime = nullptr;
    QTreeWidget* tvError = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnClose = nullptr;
    QFileDialog* dlgSave = nullptr;

private:
    bool nothingToReport_ = true;
    AppServices& services_;
};

// Shows the report of a run modally; the list (may be null) is empty
// afterwards. True.
bool ShowReport(QWidget* owner, AppServices& services, ErrorList* errors, uint32_t elapsedMs, bool nothingDone,
                const QString& cancelled = QString());
