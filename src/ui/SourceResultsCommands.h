#pragma once

// The results window's commands over the tree's selected nodes.

#include "ui/SourceResults.h"

class TfrmFileFlags;

// A command over the results tree's selected nodes, in selection order.
class TTVSelected {
public:
    explicit TTVSelected(TfrmSourceResults* form) : Form(form) {}
    ~TTVSelected() = default;
    TTVSelected(const TTVSelected&) = delete;
    TTVSelected& operator=(const TTVSelected&) = delete;

    // The number of collected items.
    int Run();
    // Whether the file list's rows must be rebuilt.
    virtual bool Visit(StructLink*& link);

    TfrmSourceResults* Form;

protected:
    // The copy of the first selected node; null when none.
    StructLink* FirstSelectedLink() const;
};

class TTVSelDelete : public TTVSelected {
public:
    explicit TTVSelDelete(TfrmSourceResults* form);
    bool Visit(StructLink*& link) override;
    bool Mark;
};

class TTVSelGetVersionInfos : public TTVSelected {
public:
    using TTVSelected::TTVSelected;
    bool Visit(StructLink*& link) override;
};

class TTVSelOverwrite : public TTVSelected {
public:
    explicit TTVSelOverwrite(TfrmSourceResults* form);
    bool Visit(StructLink*& link) override;
    bool Mark;
};

class TTVSelRestoreNewest : public TTVSelected {
public:
    using TTVSelected::TTVSelected;
    bool Visit(StructLink*& link) override;
};

class TTVSelSetFlags : public TTVSelected {
public:
    TTVSelSetFlags(TfrmSourceResults* form, TfrmFileFlags* dialog) : TTVSelected(form), Dialog(dialog) {}
    bool Visit(StructLink*& link) override;
    TfrmFileFlags* Dialog;
};

class TTVSelSetNewest : public TTVSelected {
public:
    using TTVSelected::TTVSelected;
    bool Visit(StructLink*& link) override;
    int32_t Answer = -1;
};
