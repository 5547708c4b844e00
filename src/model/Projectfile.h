#pragma once

// The project file: an ini file with one section per source, in list order,
// written and read by Source::SaveToIni and Source::LoadFromIni (Sources.h).

#include <QString>

class TIniFile;

// "Source-%04u" with the source's 0-based index.
QString SourceSectionName(int index);

// Erases the section of index, so that a longer list saved earlier into the
// same file ends there.
void EraseSourceSection(TIniFile& ini, int index);
