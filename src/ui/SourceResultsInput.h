#pragma once

// The results window's input: the keys and the mouse of the tree and of the
// copies list. The window lends the input what it acts on (the tree with its
// selection, the copies list, the commands a key or click starts) through a
// Site; the input knows nothing else of it, and the window forwards it the
// events of those views.

#include <QPoint>
#include <Qt>

#include <functional>

class QEvent;
class QObject;
class TResultsTree;
class TTreeListViewTree;

// The keys whose meaning the window judges over a press and its release: a
// lone Alt (pressed and let go with no other key between) opens the tree's
// menu, while Alt with another key is that combination (the window manager's,
// a button's mnemonic); a Space moves the focus between the tree and the
// copies list only when it went down with no modifier, whichever key is let
// go first.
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

class TResultsInput {
public:
    // What the window lends its input.
    struct Site {
        // The tree, its view and the order of its selection.
        TResultsTree* tree = nullptr;
        // The copies list.
        TTreeListViewTree* list = nullptr;
        // Opens the tree's menu at a point of the screen.
        std::function<void(QPoint globalPos)> openTreeMenu;
        // Select Files.
        std::function<void()> selectFiles;
        // Turns the selection's order by one place (upward: the last first).
        std::function<void(bool upward)> nextSelection;
        // A pending refresh of the copies list runs now; returns whether one
        // was pending.
        std::function<bool()> showListNow;
    };

    explicit TResultsInput(Site site);
    TResultsInput(const TResultsInput&) = delete;
    TResultsInput& operator=(const TResultsInput&) = delete;

    // An event of the tree, the list or their viewports (any other object's
    // is let through); true when it goes no further.
    bool Filter(QObject* watched, QEvent* event);

private:
    void tvFilesDblClick();
    // Returns whether the key was taken.
    bool tvFilesKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // A key let go in the tree, and what it completes (a lone Alt opens the
    // tree's menu).
    void tvFilesKeyUp(TResultsKeys::Completed completed);
    void tvFilesMouseDown(Qt::MouseButton button);
    void tvFilesMouseUp(Qt::MouseButton button, QPoint pos, QPoint globalPos);
    void lvFilesKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void lvFilesKeyUp(TResultsKeys::Completed completed);
    // The mouse on the copies list; true when the event goes no further.
    bool lvFilesMouse(const QEvent& event);

    const Site site_;
    TResultsKeys keys_;
    // A right button went down on the tree: its release selects the row
    // under it before the menu opens.
    bool rightButtonDown_ = false;
    // A click came while the list still showed the copies of the row before
    // the current one: it and the rest of its click (release, menu, double
    // click) act on nothing.
    bool staleListClick_ = false;
};
