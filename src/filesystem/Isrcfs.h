#pragma once

#include "filesystem/Ifilesys.h"

class Source;

// The IFILESYS of one source, created and freed by its Source.
class ISRCFS : public IFILESYS {
public:
    explicit ISRCFS(Source* source) : source_(source) {}

    // The owning source; not owned, and never used by the operations.
    Source* GetSource() const { return source_; }

private:
    Source* source_;
};
