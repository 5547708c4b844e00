#pragma once

// The keys whose meaning the results window judges over a press and its
// release: a lone Alt (pressed and let go with no other key between) opens
// the tree's menu, while Alt with another key is that combination (the
// window manager's, a button's mnemonic); a Space moves the focus between
// the tree and the copies list only when it went down with no modifier,
// whichever key is let go first. The window's input handlers, which act on
// what these keys complete, are in SourceResultsInput.cpp too.

#include <Qt>

class QObject;

class TResultsKeys {
public:
    // What a key's release completes.
    enum class Completed { Nothing, LoneAlt, PlainSpace };

    // A key went down in the widget (also as a shortcut is looked for).
    void Pressed(const QObject* in, int key, Qt::KeyboardModifiers modifiers, bool autoRepeat);
    // A key went up in the widget.
    Completed Released(const QObject* in, int key, bool autoRepeat);
    // The focus left (also as the window lost its activation), a mouse
    // button went down or the wheel turned: a key held now completes nothing.
    void Interrupted();

private:
    // The widget a lone Alt went down in; null when none.
    const QObject* altIn_ = nullptr;
    // The widget a Space with no modifier went down in; null when none.
    const QObject* spaceIn_ = nullptr;
};
