#pragma once

#include "filesystem/Ifilesys.h"

// The IFILESYS of one source, created and freed by its Source.
class ISRCFS : public IFILESYS {};
