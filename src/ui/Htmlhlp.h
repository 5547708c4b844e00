#pragma once

#include <QString>

class ProcessSeam;
class QWidget;

// Context help: a folder of HTML pages beside the program ("tessavine-help/")
// in place of the compiled help file. A topic ("log.htm",
// "icons.htm#sources") is the page of that name, handed to the desktop
// through the process seam as a file:// address with its anchor. Without the
// folder there is no help: every call shows nothing and returns 0.
class THtmlHelpX {
public:
    // file: the help folder's path; seam: not owned, outlives this object.
    THtmlHelpX(const QString& file, ProcessSeam& seam);

    // The help folder beside the running program.
    static QString ProgramHelpFolder();

    // 1 when the page was handed on, else 0.
    int ShowTopic(QWidget* window, const QString& topic);
    // The address ShowTopic hands on for a topic.
    QString TopicAddress(const QString& topic) const;

    bool Loaded() const { return loaded_; }
    const QString& File() const { return file_; }

private:
    QString file_;
    ProcessSeam& seam_;
    bool loaded_ = false;
};
