#pragma once

// The project file: an ini file with one section per source, in list order,
// written and read by Source::SaveToIni and Source::LoadFromIni (Sources.h).

#include <QString>
#include <QStringList>

#include <vector>

class Source;
class TIniFile;

// The project file's absolute path, whatever form the name was given in
// (bare, relative, with ".."): its folder is resolved when it exists.
QString ProjectFilePath(const QString& fileName);
// The project folder: the folder of ProjectFilePath, ending with '/'.
// Folders in or below it are stored relative to it.
QString ProjectFolder(const QString& fileName);

// Reads the sources of the project file into the global list, in order,
// until the first section without a folder. A source whose folder overlaps
// an earlier one's is loaded disabled (a message for each is appended to
// messages when given), and so is every enabled source past the limit of
// enabled sources (one message for them all). Throws Exception when the
// file cannot be read.
std::vector<Source*> LoadProjectSources(const TIniFile& ini, const QString& projectFolder,
                                        QStringList* messages = nullptr);

// "Source-%04u" with the source's 0-based index.
QString SourceSectionName(int index);

// Erases the section of index, so that a longer list saved earlier into the
// same file ends there.
void EraseSourceSection(TIniFile& ini, int index);
