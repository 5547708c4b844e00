#pragma once

#include <QString>

// The name of the account whose ids the calling thread uses for file access
// (its file-system uid, so an impersonated account when one is in force),
// exactly as the system spells it; empty when it cannot be found.
QString FileSystemUserName();
